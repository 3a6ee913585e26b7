/*
 * Covers both ends of a live connection's life: the address it is opened at, and the meaning of
 * its failure. A refused connection is described from its HTTP answer, a closed one from its close
 * code, and a ConnectionFailure is then turned into an analytics name, a slug or a status line.
 * Which group a failure belongs to depends on its kind alone, so a new kind has to be placed in
 * the switches here. Nothing is kept between calls.
 */
#include "voice/live/VoiceAddress.h"

#include "backend/ApiBase.h"
#include "base/Text.h"
#include "base/Url.h"
#include "platform/Environment.h"
#include "store/ChatStore.h"

#include <fmt/format.h>

#include <array>

namespace lumo::voice::live {

namespace {

constexpr std::size_t kLabelLimit = 120;
// Only the first 8192 bytes of the body are searched, which bounds the work on a large page.
constexpr std::size_t kBodyLook = 8192;

struct Vendor {
  std::string_view needle;
  std::string_view id;
};
// Searched in order, and the first needle found decides. Needles must be lower case because the
// searched text is folded. The size must match the number of rows: a row left over would have an
// empty needle, which is found in every text.
constexpr std::array<Vendor, 30> kVendors{{
    {"zscaler", "zscaler"},       {"netskope", "netskope"},     {"umbrella", "umbrella"},
    {"opendns", "umbrella"},      {"fortiguard", "fortinet"},   {"fortinet", "fortinet"},
    {"fortigate", "fortinet"},    {"palo alto", "paloalto"},    {"paloalto", "paloalto"},
    {"pan-os", "paloalto"},       {"sophos", "sophos"},         {"forcepoint", "forcepoint"},
    {"websense", "forcepoint"},   {"checkpoint", "checkpoint"}, {"check point", "checkpoint"},
    {"barracuda", "barracuda"},   {"skyhigh", "skyhigh"},       {"mcafee", "skyhigh"},
    {"bluecoat", "symantec"},     {"symantec", "symantec"},     {"squid", "squid"},
    {"cloudflare gateway", "cloudflare"}, {"cisco", "cisco"},   {"kaspersky", "kaspersky"},
    {"eset", "eset"},             {"bitdefender", "bitdefender"}, {"avast", "avast"},
    {"nordvpn", "nordvpn"},       {"lightspeed", "lightspeed"}, {"iboss", "iboss"},
}};

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// HTTP header names do not depend on letter case.
bool names_equal_folded(std::string_view a, std::string_view b) {
  return base::ascii_lower(a) == base::ascii_lower(b);
}

}  // namespace

std::string live_socket_url(const platform::DataFolder& data, std::string_view key, std::string_view folder,
                            const std::optional<std::string>& sid) {
  // A set, non-empty variable replaces the whole address, so neither `conn` nor `label` is added
  // to it.
  if (std::optional<std::string> set = platform::env_value("LUMO_LIVE_WS"); set && !set->empty()) return *set;
  std::string url = backend::api_base_url();
  // Only the scheme changes, so a secure base stays secure. Trailing slashes are dropped
  // afterwards because the path brings its own.
  if (url.starts_with("https://"))
    url = "wss://" + url.substr(8);
  else if (url.starts_with("http://"))
    url = "ws://" + url.substr(7);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/v1/live?conn=";
  url += base::percent_encode_segment(key);
  if (sid) {
    // The label is optional: a chat that can't be loaded or has a blank title still gets an
    // address.
    if (std::optional<records::Session> session = store::load_session(data, folder, *sid)) {
      std::string_view title = base::trim(session->title);
      if (!title.empty()) {
        url += "&label=";
        // Shortened before encoding; cutting the encoded text could split a percent escape.
        url += base::percent_encode_segment(base::truncate_ellipsis(title, kLabelLimit));
      }
    }
  }
  return url;
}

NetworkBlockInfo network_block_words(std::uint16_t status,
                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                     std::string_view body) {
  NetworkBlockInfo info;
  info.status = status;
  bool server_seen = false;
  std::string all;
  for (const auto& [name, value] : headers) {
    if (names_equal_folded(name, "x-lumo") && base::trim(value) == "1") info.ours = true;
    // Only the first `Server` header counts, even if it turns out to be blank.
    if (!server_seen && names_equal_folded(name, "server")) {
      server_seen = true;
      std::string_view product = value;
      // Drops the version: "Example-Proxy/2.1" becomes "example-proxy" and ends up as
      // "example_proxy".
      if (std::size_t slash = product.find('/'); slash != std::string_view::npos) product = product.substr(0, slash);
      std::string lowered = base::ascii_lower(base::trim(product));
      std::string word;
      // One "_" for each character that is not an ASCII letter or digit (continuation bytes of
      // a character beyond ASCII add none).
      for (unsigned char c : base::first_scalars(lowered, 30)) {
        if ((c & 0xC0) == 0x80) continue;
        word += ascii_alnum(static_cast<char>(c)) ? static_cast<char>(c) : '_';
      }
      if (!word.empty()) info.server = std::move(word);
    }
    all += name;
    all += ": ";
    all += value;
    all += '\n';
  }
  all = base::ascii_lower(all);
  // The cut at the limit may fall inside a UTF-8 character, so the piece is made valid before it
  // is folded. It joins the header lines, and one search covers both.
  all += base::ascii_lower(base::to_valid_utf8(body.substr(0, std::min(body.size(), kBodyLook))));
  for (const Vendor& vendor : kVendors) {
    if (all.find(vendor.needle) != std::string::npos) {
      info.gateway = std::string(vendor.id);
      break;
    }
  }
  return info;
}

ConnectionFailure connection_failure(ConnectionFailureKind kind, std::string message,
                                     std::optional<std::uint16_t> status, std::string reason) {
  ConnectionFailure failure;
  failure.kind = kind;
  failure.message = std::move(message);
  failure.status = status;
  failure.reason = std::move(reason);
  return failure;
}

// Lists every kind without a default, so a compiler can warn when a new one is not placed. The
// final return covers values outside the enumeration.
bool connect_phase_failure(ConnectionFailureKind kind) {
  switch (kind) {
    case ConnectionFailureKind::Offline:
    case ConnectionFailureKind::Blocked:
    case ConnectionFailureKind::NoAnswer:
    case ConnectionFailureKind::Answered:
    case ConnectionFailureKind::BadToken:
    case ConnectionFailureKind::Connect:
      return true;
    case ConnectionFailureKind::Send:
    case ConnectionFailureKind::Read:
    case ConnectionFailureKind::Closed:
    case ConnectionFailureKind::Unavailable:
    case ConnectionFailureKind::NoReply:
      return false;
  }
  return false;
}

// Sorts a close into a normal end, a refusal or an error. The checks run from specific codes to
// the general case, so each code not named here becomes a `Closed` failure that keeps its code and
// reason.
CloseOutcome classify_close_frame(std::uint16_t code, std::string_view reason) {
  if (code == 1000 || code == 1001) return {CloseOutcome::Kind::Clean, {}, {}};
  // 1008 is the policy code, and it counts as a normal end only when the reason contains "goaway"
  // in any letter case.
  if (code == 1008 && base::ascii_lower(reason).find("goaway") != std::string::npos)
    return {CloseOutcome::Kind::Clean, {}, {}};
  // A refusal carries the server's reason as its text and an empty failure.
  if (code == 4400) return {CloseOutcome::Kind::Refusal, std::string(reason), {}};
  if (code == 4503)
    return {CloseOutcome::Kind::Error, {},
            connection_failure(ConnectionFailureKind::Unavailable, std::string(kVoiceUnavailable), code)};
  // Trimming removes the space left by an empty reason: code 1006 without one reads "closed:
  // 1006".
  return {CloseOutcome::Kind::Error, {},
          connection_failure(ConnectionFailureKind::Closed,
                             std::string(base::trim(fmt::format("closed: {} {}", code, reason))), code,
                             std::string(reason))};
}

// Gives the name and, for the two kinds that stem from an HTTP answer, its status as a separate
// value.
VoiceFailure voice_failure_kind(const ConnectionFailure& failure) {
  switch (failure.kind) {
    case ConnectionFailureKind::Blocked:
      return {"blocked", failure.status};
    case ConnectionFailureKind::NoAnswer:
      return {"connect_timeout", std::nullopt};
    case ConnectionFailureKind::Answered:
      return {"http_status", failure.status};
    case ConnectionFailureKind::BadToken:
      return {"token_bad", std::nullopt};
    case ConnectionFailureKind::Offline:
    case ConnectionFailureKind::Connect:
      return {"connect_failed", std::nullopt};
    case ConnectionFailureKind::Send:
      return {"send_failed", std::nullopt};
    case ConnectionFailureKind::NoReply:
      return {"watchdog", std::nullopt};
    case ConnectionFailureKind::Unavailable:
      return {"google_unavailable", std::nullopt};
    case ConnectionFailureKind::Closed:
      // The code becomes part of the name, as in "close_1011". Without a code the switch is left
      // and the result is "other".
      if (failure.status) return {fmt::format("close_{}", *failure.status), std::nullopt};
      break;
    case ConnectionFailureKind::Read:
      return {"read_error", std::nullopt};
  }
  return {"other", std::nullopt};
}

// Takes the first four runs of ASCII letters and digits: "Quota exceeded: try again later" gives
// "quota_exceeded_try_again". A reason without any such run gives none.
std::optional<std::string> close_reason_slug(const ConnectionFailure& failure) {
  if (failure.kind != ConnectionFailureKind::Closed) return std::nullopt;
  std::string_view reason = failure.reason;
  std::string slug;
  int pieces = 0;
  std::size_t i = 0;
  while (i < reason.size() && pieces < 4) {
    while (i < reason.size() && !ascii_alnum(reason[i])) ++i;
    if (i >= reason.size()) break;
    std::size_t start = i;
    while (i < reason.size() && ascii_alnum(reason[i])) ++i;
    if (pieces > 0) slug += '_';
    slug += base::ascii_lower(reason.substr(start, i - start));
    ++pieces;
  }
  if (pieces == 0) return std::nullopt;
  // Every character in the slug is ASCII, so the cut can't split one, though it may end inside a
  // word.
  if (slug.size() > 40) slug.resize(40);
  return slug;
}

// Kinds from the connecting phase are settled first and share one text; what remains after the two
// named kinds is a connection that had been open.
std::string_view voice_status_text(const ConnectionFailure& failure) {
  if (connect_phase_failure(failure.kind)) return "Voice can't reach Lumo — retrying…";
  if (failure.kind == ConnectionFailureKind::NoReply) return "Voice didn't answer — reconnecting…";
  if (failure.kind == ConnectionFailureKind::Unavailable) return "Voice is unavailable right now — retrying…";
  return "Voice dropped — reconnecting…";
}

}  // namespace lumo::voice::live
