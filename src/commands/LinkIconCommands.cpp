#include "commands/LinkIconCommands.h"

#include "backend/HttpClient.h"
#include "backend/PublicAddress.h"
#include "base/Base64.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "base/Text.h"
#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "records/LinkIcon.h"
#include "shell/Shell.h"
#include "surfaces/LinkIconCache.h"
#include "surfaces/LinkIconPage.h"
#include "surfaces/PublicHost.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace lumo::commands {

namespace {

constexpr std::size_t kPageCap = 524'288;
constexpr std::size_t kIconCap = 204'800;
constexpr int kMaxRedirects = 4;
constexpr std::size_t kPageCandidates = 4;
constexpr std::string_view kIconUserAgent = "User-Agent: Lumo/0.4.178 (icon for a link you opened)";

bool is_web_address(std::string_view address) {
  std::string lower = base::ascii_lower(address.substr(0, 8));
  return lower.starts_with("https://") || lower.starts_with("http://");
}

// The body of a successful GET of `address`, redirects followed (each one checked again); nullopt
// for a failure, a status outside 2xx, a body over `cap` or a request slower than the limit.
std::optional<std::string> fetch_bounded(backend::HttpClient& http, const LinkIconSource& source,
                                         std::string address, std::size_t cap) {
  for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
    if (!is_web_address(address)) return std::nullopt;
    backend::HttpRequest request;
    request.url = address;
    request.headers = {std::string(kIconUserAgent)};
    request.timeout = source.timeout;
    request.max_answer_bytes = cap;
    request.allow_address = source.address_allowed;
    backend::HttpOutcome outcome = http.perform(std::move(request));
    if (!outcome) return std::nullopt;
    if (outcome->status >= 300 && outcome->status < 400 && !outcome->redirect.empty()) {
      address = std::move(outcome->redirect);
      continue;
    }
    if (outcome->status < 200 || outcome->status > 299) return std::nullopt;
    return std::move(outcome->body);
  }
  return std::nullopt;
}

struct FoundIcon {
  std::string mime;
  std::string bytes;
};

std::optional<FoundIcon> find_icon(backend::HttpClient& http, const LinkIconSource& source, std::string_view host) {
  const std::string home = source.home_page(host);
  std::string page = base::to_valid_utf8(fetch_bounded(http, source, home, kPageCap).value_or(""));
  std::vector<std::string> candidates = surfaces::pick_icon_links(page, home);
  if (candidates.size() > kPageCandidates) candidates.resize(kPageCandidates);
  std::string_view home_view = home;
  if (!home_view.ends_with('/')) home_view = home_view.substr(0, home_view.rfind('/') + 1);
  candidates.push_back(std::string(home_view) + "favicon.ico");
  for (const std::string& candidate : candidates) {
    auto bytes = fetch_bounded(http, source, candidate, kIconCap);
    if (!bytes) continue;
    if (auto mime = surfaces::image_mime_for(*bytes)) return FoundIcon{std::move(*mime), std::move(*bytes)};
  }
  return std::nullopt;
}

Result<JsonText> learn_link_icon(CommandContext& context, const std::string& url) {
  auto host = surfaces::site_host(url);
  if (!host || !surfaces::is_public_host(*host)) return JsonText{"null"};
  const std::uint64_t now = context.clock.now_unix_ms() / 1000;
  if (auto cached = surfaces::read_link_icon_entry(context.data, *host); cached && records::is_fresh(*cached, now)) {
    auto data_url = records::icon_data_url(*cached);
    return JsonText{data_url ? nlohmann::json(*data_url).dump() : "null"};
  }

  const std::optional<FoundIcon> found = find_icon(context.backend.http, context.app.link_icons, *host);
  const std::uint64_t written = context.clock.now_unix_ms() / 1000;
  records::link_icon::Entry entry =
      found ? records::found_icon_entry(found->mime, found->bytes, written) : records::no_icon_entry(written);
  surfaces::write_link_icon_entry(context.data, *host, entry);
  context.log.line("[lumo] link icon for " + *host + (found ? ": found" : ": none"));
  if (!found) return JsonText{"null"};

  std::string data_url = records::icon_data_url(entry).value_or("");
  nlohmann::json payload{{"host", *host}, {"data", data_url}};
  context.shell.emit("lumo://favicon", JsonText{payload.dump()});
  return JsonText{nlohmann::json(data_url).dump()};
}

}  // namespace

LinkIconSource LinkIconSource::standard() {
  return LinkIconSource{
      .home_page = [](std::string_view host) { return "https://" + std::string(host) + "/"; },
      .address_allowed = [](std::string_view address) { return backend::is_public_address(address); },
  };
}

void add_link_icon_commands(CommandRegistry& registry) {
  registry.add_blocking("favicon_learn", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto url = TRY(args.get<std::string>("url"));
    return BlockingJob([&context, url = std::move(url)]() -> Result<JsonText> { return learn_link_icon(context, url); });
  });
}

}  // namespace lumo::commands
