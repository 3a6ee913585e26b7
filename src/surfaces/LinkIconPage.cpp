/*
 * Does the text work of the icon lookup, without network or files. site_host reduces a link to the
 * host, pick_icon_links scans a page for link tags and returns their addresses with the best
 * first, and image_mime_for tells from its first bytes whether a download is an image. The page is
 * searched as plain text, not parsed as HTML, so comments and scripts are scanned like the rest.
 */
#include "surfaces/LinkIconPage.h"

#include "base/Text.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace lumo::surfaces {

namespace {

bool is_word_char(char c) {
  // The cast matters: std::isalnum is undefined for negative values, which bytes above 127 have
  // where char is signed.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Gives text.size() when only white space is left, so callers must check the end before reading a
// character.
std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The value after `name` when an "=" follows it at `at`; nullopt when the text there is not one.
std::optional<std::string> attr_value_at(std::string_view tag, std::size_t at) {
  at = skip_space(tag, at);
  if (at >= tag.size() || tag[at] != '=') return std::nullopt;
  at = skip_space(tag, at + 1);
  if (at >= tag.size()) return std::nullopt;
  char quote = tag[at];
  if (quote == '"' || quote == '\'') {
    std::size_t end = tag.find(quote, at + 1);
    // An unclosed quote is taken with the value as a bare one.
    if (end != std::string_view::npos) return std::string(tag.substr(at + 1, end - at - 1));
  }
  // A bare value ends at white space or at the tag's ">": href=/a.png> gives "/a.png". An empty
  // one counts as no value.
  std::size_t end = at;
  while (end < tag.size() && !is_space(tag[end]) && tag[end] != '>') ++end;
  if (end == at) return std::nullopt;
  return std::string(tag.substr(at, end - at));
}

std::vector<std::string_view> split_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while (true) {
    at = skip_space(text, at);
    if (at >= text.size()) break;
    std::size_t end = at;
    while (end < text.size() && !is_space(text[end])) ++end;
    tokens.push_back(text.substr(at, end - at));
    at = end;
  }
  return tokens;
}

// The largest width named in a "sizes" value ("16x16 32x32", "any"); 0 when none.
long long largest_size(std::string_view sizes) {
  long long largest = 0;
  for (std::string_view token : split_space(sizes)) {
    // Only the part before the "x" is read, so "16x16 32x32" gives 32. A token without an "x" is
    // tried whole, and "any" adds nothing as it is no number.
    std::size_t x = token.find_first_of("xX");
    if (auto value = base::parse_signed_decimal(token.substr(0, x))) largest = std::max<long long>(largest, *value);
  }
  return largest;
}

// Ranks a link before anything is downloaded: SVG first, then declared sizes from 32 up, touch
// icons, icons without a size, and small ones last.
int icon_score(std::string_view href, const std::optional<std::string>& type, const std::optional<std::string>& sizes,
               bool touch) {
  std::string lower = base::ascii_lower(href);
  // The query and fragment are cut off first, so "/icon.svg?v=2" still counts as SVG.
  lower = lower.substr(0, lower.find_first_of("#?"));
  if (lower.ends_with(".svg") || (type && type->find("svg") != std::string::npos)) return 100;
  long long size = sizes ? largest_size(*sizes) : 0;
  // A size of 32 scores 64, 180 scores 82, and 256 or more scores 92, which keeps every sized icon
  // below SVG and above the unsized ones.
  if (size >= 32) return 60 + static_cast<int>(std::min<long long>(size, 256) / 8);
  if (touch) return 50;
  return size == 0 ? 40 : 20;
}

std::optional<std::string> resolve_href(std::string_view href, std::string_view page) {
  std::string lower = base::ascii_lower(href);
  if (lower.starts_with("https://") || lower.starts_with("http://")) return std::string(href);
  std::size_t scheme_end = page.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view scheme = page.substr(0, scheme_end);
  if (href.starts_with("//")) return std::string(scheme) + ":" + std::string(href);
  // A colon in a link that doesn't start with a slash is taken as the end of some other scheme,
  // and the link is dropped.
  if (href.find(':') != std::string_view::npos && !href.starts_with("/")) return std::nullopt;
  std::string_view rest = page.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (href.starts_with("/")) return std::string(scheme) + "://" + std::string(authority) + std::string(href);
  std::string_view directory = rest.substr(0, rest.find_first_of("?#"));
  std::size_t slash = directory.rfind('/');
  directory = slash == std::string_view::npos ? directory : directory.substr(0, slash);
  if (directory.size() < authority.size()) directory = authority;
  return std::string(scheme) + "://" + std::string(directory) + "/" + std::string(href);
}

struct Candidate {
  std::string address;
  int score = 0;
};

}  // namespace

std::optional<std::string> site_host(std::string_view link) {
  link = base::trim(link);
  std::string_view rest;
  if (link.starts_with("https://"))
    rest = link.substr(8);
  else if (link.starts_with("http://"))
    rest = link.substr(7);
  else
    return std::nullopt;
  std::string host = base::ascii_lower(rest.substr(0, rest.find_first_of("/?#")));
  if (std::size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (host.starts_with("www.")) host.erase(0, 4);
  if (host.empty()) return std::nullopt;
  return host;
}

std::optional<std::string> html_attr(std::string_view tag, std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string lower_name = base::ascii_lower(name);
  std::size_t from = 0;
  while (true) {
    std::size_t at = base::find_ascii_folded(tag, lower_name, from);
    if (at == std::string_view::npos) return std::nullopt;
    // Moves on by one character, so every retry makes progress.
    from = at + 1;
    // A word boundary before the name, as the name begins with a word character.
    if (at > 0 && is_word_char(tag[at - 1]) == is_word_char(lower_name.front())) continue;
    // A match without "=" and a value is passed over: in title="my type" type="image/png" the
    // first "type" is followed by a quote, and the search goes on to the second.
    if (auto value = attr_value_at(tag, at + lower_name.size())) return value;
  }
}

std::vector<std::string> pick_icon_links(std::string_view page, std::string_view page_address) {
  std::vector<Candidate> found;
  std::size_t from = 0;
  while (true) {
    std::size_t at = base::find_ascii_folded(page, "<link", from);
    if (at == std::string_view::npos) break;
    from = at + 1;
    std::size_t after = at + 5;
    // Passes over longer tag names that merely begin with "link".
    if (after < page.size() && is_word_char(page[after])) continue;
    std::size_t end = page.find('>', after);
    // With no ">" left in the page, no later tag can be complete either, so the scan ends.
    if (end == std::string_view::npos) break;
    std::string_view tag = page.substr(at, end + 1 - at);
    from = end + 1;

    std::string rel = base::ascii_lower(html_attr(tag, "rel").value_or(""));
    bool touch = false, icon = false, mask = false;
    // The rel value is compared word by word, so "shortcut icon" counts as an icon, while
    // "mask-icon" rules the link out even beside "icon".
    for (std::string_view token : split_space(rel)) {
      touch = touch || token.starts_with("apple-touch-icon");
      icon = icon || token == "icon";
      mask = mask || token == "mask-icon";
    }
    if ((!touch && !icon) || mask) continue;
    auto href = html_attr(tag, "href");
    // Inline data can't be requested, so such a link is no candidate.
    if (!href || href->empty() || href->starts_with("data:")) continue;
    auto address = resolve_href(*href, page_address);
    if (!address) continue;
    found.push_back(
        {std::move(*address), icon_score(*href, html_attr(tag, "type"), html_attr(tag, "sizes"), touch)});
  }
  // A stable sort keeps links with equal scores in page order. Removing duplicates afterwards
  // leaves an address at its best-scored place.
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  std::vector<std::string> addresses;
  for (Candidate& candidate : found)
    if (std::find(addresses.begin(), addresses.end(), candidate.address) == addresses.end())
      addresses.push_back(std::move(candidate.address));
  return addresses;
}

std::optional<std::string> image_mime_for(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.size() > 7 && bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (bytes == "\xff\xd8\xff"sv) return "image/jpeg";
  // The sv suffix is needed here: a plain literal would end at its first zero byte, and the empty
  // prefix would match everything.
  if (bytes.starts_with("\x00\x00\x01\x00"sv) || bytes.starts_with("\x00\x00\x02\x00"sv)) return "image/x-icon";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.starts_with("\xff\xd8\xff"sv)) return "image/jpeg";
  // Bytes 4 to 7 hold the RIFF length and are skipped; other RIFF files, such as WAV audio, differ
  // in the four bytes after it.
  if (bytes.size() > 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  // Only the first 512 bytes are searched for SVG, so after an XML declaration the "<svg" must
  // begin and end within them. Lower case makes the test accept any spelling.
  std::string text = base::ascii_lower(base::to_valid_utf8(bytes.substr(0, 512)));
  std::string_view head = text;
  while (head.starts_with("\xef\xbb\xbf")) head.remove_prefix(3);
  head = base::trim_start(head);
  if (head.starts_with("<svg") || (head.starts_with("<?xml") && head.find("<svg") != std::string_view::npos))
    return "image/svg+xml";
  return std::nullopt;
}

}  // namespace lumo::surfaces
