// Learning the icon of a link's site: the cached answer while it is fresh, else the site's home
// page is read for its icon links and the first one that really is an image is kept in the cache,
// announced and answered. Every request, redirects and icon links included, must pass the
// public-host rule by its name and, once the name is resolved, by the address it connects to.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::backend {
class HttpClient;
}

namespace lumo::surfaces {

// Where a host's icon is looked for.
struct LinkIconSource {
  // The address of the host's home page.
  std::function<std::string(std::string_view host)> home_page;
  // Lets the requests reach this computer too (the host "127.0.0.1" or "localhost", a loopback
  // address): for a test's own local site only, never anything else that is not public.
  bool loopback_allowed = false;
  // Each request, redirects counted apart.
  std::chrono::milliseconds timeout{5000};

  // "https://<host>/", public hosts and addresses only.
  static LinkIconSource standard();
};

// Whether a request for `url` may be made: an http or https address whose host passes
// is_public_host (its port aside), or is this computer when the source allows that.
bool link_icon_request_allowed(std::string_view url, const LinkIconSource& source);

// The body of a successful GET of `url` of at most `limit` bytes (announced or read), following
// up to 4 redirects, each checked again; none for a refused or failed request, a status outside
// 2xx or a body over the limit. A connection that breaks off mid-body gives the bytes received.
std::optional<std::string> fetch_bounded(backend::HttpClient& http, const LinkIconSource& source,
                                         std::string url, std::size_t limit);

struct LinkIconLearning {
  const platform::DataFolder& data;
  backend::HttpClient& http;
  const LinkIconSource& source;
  base::Clock& clock;
  base::Logger& log;
  // "lumo://favicon" {host, data} to every window, for a newly learned icon.
  std::function<void(std::string_view host, std::string_view data_url)> announce;
};

// The icon of the link's site as a data URL, or none: a link of no public host is never looked
// up; a fresh cache entry answers without a request; otherwise the lookup's outcome, icon or
// none, is cached and logged.
std::optional<std::string> learn_link_icon(const LinkIconLearning& parts, std::string_view link);

}  // namespace lumo::surfaces
