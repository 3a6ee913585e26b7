// Reading a web site for its icon: the site's host from a link, the icon links of its home page
// in the order worth trying, and whether fetched bytes are an image.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::surfaces {

// The lower-case host of an "http://" or "https://" link, without user information and a leading
// "www."; a port stays part of it. Nullopt for any other link or an empty host.
std::optional<std::string> site_host(std::string_view link);

// The value of attribute `name` in one tag's text (double-quoted, single-quoted or bare), the
// first occurrence, letter case ignored; no character references are decoded.
std::optional<std::string> html_attr(std::string_view tag, std::string_view name);

// The page's icon links ("icon" and touch icons; mask icons and data: links left out), resolved
// against `page_address`, best first (vector images, then larger sizes), each address once.
std::vector<std::string> pick_icon_links(std::string_view page, std::string_view page_address);

// "image/png", "image/jpeg", "image/x-icon", "image/gif", "image/webp" or "image/svg+xml" when the
// bytes begin as such an image; nullopt otherwise.
std::optional<std::string> image_mime_for(std::string_view bytes);

}  // namespace lumo::surfaces
