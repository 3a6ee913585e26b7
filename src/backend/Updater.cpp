/*
 * Finds a newer release and fetches it. Updater::create fixes the address and checks the key once,
 * check asks that address and fills an UpdateFound, and download takes that result and gives out
 * the bytes only after their signature has been verified. Both requests leave the Updater
 * unchanged, so what passes from one to the other is only the UpdateFound the caller holds.
 */
#include "backend/Updater.h"

#include "backend/HttpClient.h"
#include "backend/PercentCoding.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/SystemKind.h"
#include "platform/UpdaterSignature.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>

namespace lumo::backend {

namespace {

// What makes an address one the updater may ask: http or https with a host.
std::optional<std::string> address_fault(std::string_view address) {
  // Gives the reason an address is refused, or nothing when it can be used.
  std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return "relative URL without a base";
  std::string scheme = base::ascii_lower(address.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return fmt::format("the scheme {} isn't http or https", scheme);
  std::string_view rest = address.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.front() == ':') return "empty host";
  for (char c : address)
    if (static_cast<unsigned char>(c) <= ' ') return "invalid character in the address";
  return std::nullopt;
}

// Other 3xx answers, such as 304, are not followed and fail later as a status outside 200 to 299.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr int kMaxDownloadRedirects = 5;

}  // namespace

std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text) {
  text = base::trim(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  std::array<std::uint64_t, 3> numbers{};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    // Asks for a digit first, so an empty part like the one in "1..2" is refused.
    if (at == end || *at < '0' || *at > '9') return std::nullopt;
    auto [next, error] = std::from_chars(at, end, numbers[i]);
    // A number too large for 64 bits is refused here, not wrapped.
    if (error != std::errc()) return std::nullopt;
    at = next;
  }
  if (at != end && *at != '-' && *at != '+') return std::nullopt;
  return numbers;
}

// Compares number by number, so 1.10.0 is above 1.9.0. A text that isn't a version ranks below
// every one that is, and two such texts are equal. Since suffixes are ignored, 1.4.0-rc1 equals
// 1.4.0.
int compare_versions(std::string_view a, std::string_view b) {
  auto left = parse_version(a);
  auto right = parse_version(b);
  if (!left && !right) return 0;
  if (!right) return 1;
  if (!left) return -1;
  for (std::size_t i = 0; i < 3; ++i)
    if ((*left)[i] != (*right)[i]) return (*left)[i] < (*right)[i] ? -1 : 1;
  return 0;
}

Result<Updater> Updater::create(UpdaterOptions options) {
  std::string address =
      base::replace_all(options.endpoint, "{{target}}", percent_encode_component(platform::system_kind()));
  address = base::replace_all(address, "{{arch}}", percent_encode_component(platform::system_arch()));
  address =
      base::replace_all(address, "{{current_version}}", percent_encode_component(options.current_version));
  // Checked after the placeholders are filled in, as they may stand anywhere in the address.
  if (auto fault = address_fault(address)) return Error(fmt::format("update address: {}", *fault));
  // A bad key shows up at creation and not at the end of a whole download.
  TRY(platform::check_minisign_public_key(options.public_key));
  return Updater(std::move(options), std::move(address));
}

// An empty optional means there is nothing newer; an Error means that couldn't be found out.
Result<std::optional<UpdateFound>> Updater::check(HttpClient& http) const {
  HttpOutcome outcome = http.perform(HttpRequest{.method = HttpMethod::Get,
                                                 .url = m_address,
                                                 .headers = {"Accept: application/json"},
                                                 .timeout = m_options.check_timeout});
  if (!outcome) return Error(outcome.error());
  // 204 has no body, so it must be handled before the parsing, which would fail on it.
  if (outcome->status == 204) return std::nullopt;
  if (outcome->status < 200 || outcome->status > 299)
    return Error(fmt::format("the server answered {}", outcome->status));
  auto document = base::parse_json(outcome->body);
  if (!document || !document->is_object()) return Error("the release document isn't a JSON object");
  std::optional<std::string> version = base::non_empty_string_or_none(*document, "version");
  if (!version || !parse_version(*version)) return Error("the release document has no version");
  // The same or an older version is no update, so a server that offers 1.3.0 to a running 1.4.0
  // changes nothing.
  if (compare_versions(*version, m_options.current_version) <= 0) return std::nullopt;

  UpdateFound found{.version = *version,
                    .notes = base::non_empty_string_or_none(*document, "notes"),
                    .pub_date = base::non_empty_string_or_none(*document, "pub_date"),
                    .url = {},
                    .signature = {}};
  std::string platform_key = fmt::format("{}-{}", platform::system_kind(), platform::system_arch());
  const nlohmann::ordered_json* entry = base::find_member_at(*document, {"platforms", platform_key});
  // Takes the entry for this system when there is one, else the document's top level. The address
  // and the signature come from the same object: an entry that lacks one of them is an error, not
  // filled from the top level.
  const nlohmann::ordered_json& source = entry && entry->is_object() ? *entry : *document;
  std::optional<std::string> url = base::non_empty_string_or_none(source, "url");
  std::optional<std::string> signature = base::non_empty_string_or_none(source, "signature");
  if (!url || !signature) return Error(fmt::format("the release document has no download for {}", platform_key));
  if (auto fault = address_fault(*url)) return Error(fmt::format("the download address is not valid: {}", *fault));
  found.url = std::move(*url);
  found.signature = std::move(*signature);
  return found;
}

Result<std::string> Updater::download(HttpClient& http, const UpdateFound& update) const {
  std::string url = update.url;
  // Only a starting value, as HttpOutcome has to hold something; the loop's first turn overwrites
  // it.
  HttpOutcome outcome = std::unexpected(std::string());
  // Release files are often served from another host than the one named (a CDN, a release host's
  // storage): a few redirects are followed. What they lead to is verified like any download.
  for (int hops = 0;; ++hops) {
    outcome = http.perform(HttpRequest{.method = HttpMethod::Get,
                                       .url = url,
                                       .headers = {},
                                       .timeout = m_options.download_timeout,
                                       .max_answer_bytes = m_options.max_download_bytes});
    // A redirect without a target also ends the loop and is reported below by its status.
    if (!outcome || !is_redirect(outcome->status) || outcome->redirect.empty()) break;
    // `hops` counts the redirects already followed: five are allowed, so at most six requests go
    // out, and a redirect in the sixth answer is the error.
    if (hops == kMaxDownloadRedirects) return Error("the download was sent on too many times");
    // Each new address passes the same check as the first, so a relative target is refused too.
    if (auto fault = address_fault(outcome->redirect))
      return Error(fmt::format("the download was sent to an address that is not valid: {}", *fault));
    url = std::move(outcome->redirect);
  }
  if (!outcome) return Error(outcome.error());
  if (outcome->status < 200 || outcome->status > 299)
    return Error(fmt::format("the server answered {}", outcome->status));
  // Runs on the complete body after the last hop. The signature comes from the release document,
  // but the key comes from the options, so neither the document nor a redirect can choose the key.
  TRY(platform::verify_minisign(outcome->body, update.signature, m_options.public_key));
  return std::move(outcome->body);
}

}  // namespace lumo::backend
