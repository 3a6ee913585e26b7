// Where a live voice connects, and how its failures read: the socket address, the facts of an
// upgrade that something on the network refused, what a close frame means, and the short kinds,
// reasons and sentences the lifecycle reports and shows for a failure.
#pragma once

#include "base/KindedError.h"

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

// Why a voice connection failed; each kind's text (what the log shows) is given beside it.
enum class ConnectionFailureKind : std::uint8_t {
  Offline,      // "connect: offline: <the HTTP layer's words>": no access token for want of a network
  Blocked,      // "connect: blocked: <status>": the upgrade was refused without Lumo's mark
  NoAnswer,     // "connect: no answer in <n> s"
  Answered,     // "connect: Lumo's server answered <status>"
  BadToken,     // "connect: bad token": the token can't go in a header
  Connect,      // any other "connect: <why>": the socket's own words, a bad address, a server error
  Send,         // "send setup: <why>", "send history: <why>"
  Read,         // "read: <why>"
  Closed,       // "closed: <code> <reason>", the close frame of an error
  Unavailable,  // kVoiceUnavailable, the relay's close frame 4503
  NoReply,      // "no reply in 30 s — reconnecting", the reply watchdog
};

struct ConnectionFailure : base::KindedError<ConnectionFailureKind> {
  // Blocked and Answered: the upgrade's HTTP status; Closed and Unavailable: the close code.
  std::optional<std::uint16_t> status;
  // Closed: the close frame's reason as the relay sent it.
  std::string reason;

  bool operator==(const ConnectionFailure&) const = default;
};

ConnectionFailure connection_failure(ConnectionFailureKind kind, std::string message,
                                     std::optional<std::uint16_t> status = std::nullopt, std::string reason = {});

// Whether the failure came before the socket opened (its text begins "connect: ").
bool connect_phase_failure(ConnectionFailureKind kind);

// What a close frame from the relay means: a clean end, a refusal of the set-up (its reason in
// `text`), or an error that becomes the connection's failure.
struct CloseOutcome {
  enum class Kind : std::uint8_t { Clean, Refusal, Error };
  Kind kind = Kind::Clean;
  std::string text;
  // Error: the connection's failure.
  std::optional<ConnectionFailure> failure;

  bool operator==(const CloseOutcome&) const = default;
};

inline constexpr std::string_view kVoiceUnavailable = "Voice is unavailable right now";

CloseOutcome classify_close_frame(std::uint16_t code, std::string_view reason);

// The failure's kind for analytics ("blocked", "connect_timeout", "http_status", "token_bad",
// "connect_failed", "send_failed", "watchdog", "google_unavailable", "close_<code>",
// "read_error") and the HTTP status it names, if any.
struct VoiceFailure {
  std::string kind;
  std::optional<std::uint16_t> status;

  bool operator==(const VoiceFailure&) const = default;
};

VoiceFailure voice_failure_kind(const ConnectionFailure& failure);

// The reason of a close frame's failure as a slug: its first four runs of ASCII letters and
// digits, lower case, joined by "_", at most 40 characters; none for any other failure or a
// reason without such a run.
std::optional<std::string> close_reason_slug(const ConnectionFailure& failure);

// The sentence shown while the voice recovers from `failure`.
std::string_view voice_status_text(const ConnectionFailure& failure);

}  // namespace lumo::voice::live
