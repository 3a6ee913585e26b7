/*
 * Finds a site's icon over HTTP and remembers the outcome. learn_link_icon reduces the link to a
 * host and asks the cache first; only without a fresh entry does find_icon read the home page, try
 * its icon links and then favicon.ico. Each of these downloads goes through fetch_bounded, which
 * checks the address again at every redirect and limits the size. The outcome is written to the
 * cache before a found icon is announced.
 */
#include "surfaces/LinkIconLearning.h"

#include "backend/HttpClient.h"
#include "backend/PublicAddress.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "base/Text.h"
#include "config/BuiltinConfig.h"
#include "records/LinkIcon.h"
#include "surfaces/LinkIconCache.h"
#include "surfaces/LinkIconPage.h"
#include "surfaces/PublicHost.h"

#include <utility>
#include <vector>

namespace lumo::surfaces {

namespace {

constexpr std::size_t kPageCap = 524'288;
constexpr std::size_t kIconCap = 204'800;
constexpr int kMaxRedirects = 4;
constexpr std::size_t kPageCandidates = 4;

std::string user_agent_line() {
  return "User-Agent: Lumo/" + std::string(config::kVersion) + " (icon for a link you opened)";
}

// The host a request for `url` goes to, in small letters, without user information and port
// (an IPv6 literal keeps its brackets); none for anything but an http or https address.
std::optional<std::string> request_host(std::string_view url) {
  // Eight characters are enough to recognise either scheme in any letter case.
  const std::string lower = base::ascii_lower(url.substr(0, 8));
  std::string_view rest;
  if (lower.starts_with("https://"))
    rest = url.substr(8);
  else if (lower.starts_with("http://"))
    rest = url.substr(7);
  else
    return std::nullopt;
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return base::ascii_lower(host);
}

bool is_this_computer(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

struct FoundIcon {
  std::string mime;
  std::string bytes;
};

std::optional<FoundIcon> find_icon(backend::HttpClient& http, const LinkIconSource& source, std::string_view host) {
  const std::string home = source.home_page(host);
  // A home page that can't be fetched counts as an empty one, which leaves favicon.ico as the only
  // candidate.
  const std::string page = base::to_valid_utf8(fetch_bounded(http, source, home, kPageCap).value_or(""));
  std::vector<std::string> candidates = pick_icon_links(page, home);
  // Cut before favicon.ico is added, so a lookup makes at most six fetches: the home page, four
  // links and favicon.ico.
  if (candidates.size() > kPageCandidates) candidates.resize(kPageCandidates);
  // The site's own favicon.ico last, beside the home page (even when a link named it already).
  std::string_view folder = home;
  folder = folder.substr(0, folder.rfind('/') + 1);
  candidates.push_back(std::string(folder) + "favicon.ico");
  for (const std::string& candidate : candidates) {
    auto bytes = fetch_bounded(http, source, candidate, kIconCap);
    if (!bytes) continue;
    // The bytes decide, not what the link or the server claims, so an error page sent in place of
    // an icon is passed over and the next candidate is tried.
    if (auto mime = image_mime_for(*bytes)) return FoundIcon{std::move(*mime), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace

LinkIconSource LinkIconSource::standard() {
  return LinkIconSource{.home_page = [](std::string_view host) { return "https://" + std::string(host) + "/"; }};
}

bool link_icon_request_allowed(std::string_view url, const LinkIconSource& source) {
  const std::optional<std::string> host = request_host(url);
  if (!host || host->empty()) return false;
  return is_public_host(*host) || (source.loopback_allowed && is_this_computer(*host));
}

std::optional<std::string> fetch_bounded(backend::HttpClient& http, const LinkIconSource& source,
                                         std::string url, std::size_t limit) {
  const bool loopback = source.loopback_allowed;
  // Five requests at most, the first and four redirects; a fifth redirect ends the loop without a
  // result. The timeout applies to each request, so a whole fetch can take several times as long.
  for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
    if (!link_icon_request_allowed(url, source)) return std::nullopt;
    backend::HttpRequest request;
    request.url = url;
    request.headers = {user_agent_line()};
    request.timeout = source.timeout;
    request.max_answer_bytes = limit;
    // The name passed; the address it resolves to must pass too, at every connection.
    request.allow_address = [loopback](std::string_view address) {
      return backend::is_public_address(address) || (loopback && backend::is_loopback_address(address));
    };
    request.keep_broken_body = true;
    backend::HttpOutcome outcome = http.perform(std::move(request));
    if (!outcome) return std::nullopt;
    // A 3xx answer without a target is not followed and fails the status check below.
    if (outcome->status >= 300 && outcome->status < 400 && !outcome->redirect.empty()) {
      url = std::move(outcome->redirect);
      continue;
    }
    if (outcome->status < 200 || outcome->status > 299) return std::nullopt;
    return std::move(outcome->body);
  }
  return std::nullopt;
}

std::optional<std::string> learn_link_icon(const LinkIconLearning& parts, std::string_view link) {
  const std::optional<std::string> host = site_host(link);
  if (!host || !is_public_host(*host)) return std::nullopt;
  const std::uint64_t now = parts.clock.now_unix_ms() / 1000;
  // A fresh entry that records no icon ends the lookup too, so a site without one is not asked
  // again until the entry goes stale. Cached answers are not announced.
  if (auto cached = read_icon_cache(parts.data, *host); cached && records::is_fresh(*cached, now))
    return records::icon_data_url(*cached);

  const std::optional<FoundIcon> found = find_icon(parts.http, parts.source, *host);
  // A lookup that failed because the site could not be reached is stored as "no icon" as well. The
  // time is the one taken before the requests.
  const records::link_icon::IconCacheEntry entry =
      found ? records::found_icon_entry(found->mime, found->bytes, now) : records::no_icon_entry(now);
  write_icon_cache(parts.data, *host, entry);
  parts.log.line("[lumo] link icon for " + *host + (found ? ": found" : ": none"));
  if (!found) return std::nullopt;
  std::optional<std::string> data_url = records::icon_data_url(entry);
  if (data_url && parts.announce) parts.announce(*host, *data_url);
  return data_url;
}

}  // namespace lumo::surfaces
