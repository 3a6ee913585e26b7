#include "voice/live/VoiceAddress.h"

#include "backend/ApiBase.h"
#include "base/Text.h"
#include "base/Url.h"
#include "platform/Environment.h"
#include "store/ChatStore.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace lumo::voice::live {

namespace {

constexpr std::size_t kLabelLimit = 120;
constexpr std::size_t kBodyLook = 8192;

struct Vendor {
  std::string_view needle;
  std::string_view id;
};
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

bool names_equal_folded(std::string_view a, std::string_view b) {
  return base::ascii_lower(a) == base::ascii_lower(b);
}

// An unsigned decimal number that fits 16 bits, with an optional leading "+" and nothing else.
std::optional<std::uint16_t> read_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!base::is_ascii_digit(c)) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The first piece of the text between runs of Unicode white space.
std::string first_word(std::string_view text) {
  std::string collapsed = base::collapse_white_space(text);
  std::size_t space = collapsed.find(' ');
  return space == std::string::npos ? collapsed : collapsed.substr(0, space);
}

std::optional<std::uint16_t> answered_status(std::string_view failure) {
  constexpr std::string_view kAnswered = "answered ";
  std::size_t at = failure.find(kAnswered);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = failure.substr(at + kAnswered.size());
  if (std::size_t next = rest.find(kAnswered); next != std::string_view::npos) rest = rest.substr(0, next);
  return read_number(first_word(rest));
}

}  // namespace

std::string live_socket_url(const platform::DataFolder& data, std::string_view key, std::string_view folder,
                            const std::optional<std::string>& sid) {
  if (std::optional<std::string> set = platform::env_value("LUMO_LIVE_WS"); set && !set->empty()) return *set;
  std::string url = backend::api_base_url();
  if (url.starts_with("https://"))
    url = "wss://" + url.substr(8);
  else if (url.starts_with("http://"))
    url = "ws://" + url.substr(7);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/v1/live?conn=";
  url += base::percent_encode_segment(key);
  if (sid) {
    if (std::optional<records::Session> session = store::load_session(data, folder, *sid)) {
      std::string_view title = base::trim(session->title);
      if (!title.empty()) {
        url += "&label=";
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
    if (!server_seen && names_equal_folded(name, "server")) {
      server_seen = true;
      std::string_view product = value;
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
  all += base::ascii_lower(base::to_valid_utf8(body.substr(0, std::min(body.size(), kBodyLook))));
  for (const Vendor& vendor : kVendors) {
    if (all.find(vendor.needle) != std::string::npos) {
      info.gateway = std::string(vendor.id);
      break;
    }
  }
  return info;
}

CloseOutcome classify_close_frame(std::uint16_t code, std::string_view reason) {
  if (code == 1000 || code == 1001) return {CloseOutcome::Kind::Clean, {}};
  if (code == 1008 && base::ascii_lower(reason).find("goaway") != std::string::npos)
    return {CloseOutcome::Kind::Clean, {}};
  if (code == 4400) return {CloseOutcome::Kind::Refusal, std::string(reason)};
  if (code == 4503) return {CloseOutcome::Kind::Error, std::string(kVoiceUnavailable)};
  return {CloseOutcome::Kind::Error, std::string(base::trim(fmt::format("closed: {} {}", code, reason)))};
}

VoiceFailure voice_failure_kind(std::string_view failure) {
  std::optional<std::uint16_t> answered = answered_status(failure);
  if (failure.starts_with("connect: blocked:")) {
    std::optional<std::uint16_t> status = answered;
    constexpr std::string_view kBlocked = "connect: blocked: ";
    if (!status && failure.starts_with(kBlocked)) status = read_number(first_word(failure.substr(kBlocked.size())));
    return {"blocked", status};
  }
  if (failure.starts_with("connect: no answer")) return {"connect_timeout", answered};
  if (answered) return {"http_status", answered};
  if (failure.starts_with("connect: bad token")) return {"token_bad", std::nullopt};
  if (failure.starts_with("connect:")) return {"connect_failed", std::nullopt};
  if (failure.starts_with("send ")) return {"send_failed", std::nullopt};
  if (failure.starts_with("no reply in")) return {"watchdog", std::nullopt};
  if (failure == kVoiceUnavailable) return {"google_unavailable", std::nullopt};
  if (failure.starts_with("closed: ")) {
    if (std::optional<std::uint16_t> code = read_number(first_word(failure.substr(8))))
      return {fmt::format("close_{}", *code), std::nullopt};
  }
  if (failure.starts_with("read:")) return {"read_error", std::nullopt};
  return {"other", std::nullopt};
}

std::optional<std::string> close_reason_slug(std::string_view failure) {
  if (!failure.starts_with("closed: ")) return std::nullopt;
  std::string_view rest = failure.substr(8);
  std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view reason = rest.substr(space + 1);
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
  if (slug.size() > 40) slug.resize(40);
  return slug;
}

std::string_view voice_status_text(std::string_view failure) {
  if (failure.starts_with("connect:")) return "Voice can't reach Lumo — retrying…";
  if (failure.starts_with("no reply in")) return "Voice didn't answer — reconnecting…";
  if (failure == kVoiceUnavailable) return "Voice is unavailable right now — retrying…";
  return "Voice dropped — reconnecting…";
}

}  // namespace lumo::voice::live
