// Where a live voice connects, and how its failures read: the socket address, the facts of an
// upgrade that something on the network refused, what a close frame means, and the short kinds,
// reasons and sentences the lifecycle reports and shows for a failure text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::voice::live {

// The address a voice's connection opens: LUMO_LIVE_WS when it is set and not empty; else the
// API base with "https://" turned into "wss://" (or "http://" into "ws://"), trailing "/"
// removed, then "/v1/live?conn=" and the chat key, and for a chat with a title "&label=" and the
// title (trimmed, at most 120 characters), both percent-encoded.
std::string live_socket_url(const platform::DataFolder& data, std::string_view key, std::string_view folder,
                            const std::optional<std::string>& sid);

// What a refused upgrade tells about who refused it.
struct NetworkBlockInfo {
  // The Server header's product word: before any "/", trimmed, lower case, at most 30
  // characters, anything but letters and digits as "_".
  std::optional<std::string> server;
  // The web filter or gateway that the headers or the body's first 8192 bytes name.
  std::optional<std::string> gateway;
  std::uint16_t status = 0;
  // The answer carries Lumo's mark ("x-lumo: 1"): it came from Lumo's server itself.
  bool ours = false;

  bool operator==(const NetworkBlockInfo&) const = default;
};

NetworkBlockInfo network_block_words(std::uint16_t status,
                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                     std::string_view body);

// What a close frame from the relay means: a clean end, a refusal of the set-up (its reason), or
// an error text that becomes the connection's failure.
struct CloseOutcome {
  enum class Kind : std::uint8_t { Clean, Refusal, Error };
  Kind kind = Kind::Clean;
  std::string text;

  bool operator==(const CloseOutcome&) const = default;
};

inline constexpr std::string_view kVoiceUnavailable = "Voice is unavailable right now";

CloseOutcome classify_close_frame(std::uint16_t code, std::string_view reason);

// The failure's kind for analytics ("blocked", "connect_timeout", "http_status", "token_bad",
// "connect_failed", "send_failed", "watchdog", "google_unavailable", "close_<code>",
// "read_error", "other") and the HTTP status it names, if any.
struct VoiceFailure {
  std::string kind;
  std::optional<std::uint16_t> status;

  bool operator==(const VoiceFailure&) const = default;
};

VoiceFailure voice_failure_kind(std::string_view failure);

// The reason of a "closed: <code> <reason>" failure as a slug: its first four runs of ASCII
// letters and digits, lower case, joined by "_", at most 40 characters; none otherwise.
std::optional<std::string> close_reason_slug(std::string_view failure);

// The sentence shown while the voice recovers from `failure`.
std::string_view voice_status_text(std::string_view failure);

}  // namespace lumo::voice::live
