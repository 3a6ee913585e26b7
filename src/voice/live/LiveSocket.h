// The live voice's WebSocket as its connection uses it: opening one (TCP, TLS with the peer's
// certificate and name checked, the upgrade with an authorization header) under a time limit, a
// reader that takes frames one at a time with a deadline, and a sending half for the one writer.
// The calls block: they are made from the voice's own blocking tasks, never from a runtime worker.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumo::base {
class Runtime;
}

namespace lumo::voice::live {

// The largest message read from the relay. Its messages are a few kB of audio or text; a larger
// one ends the connection with a read error instead of taking memory without bound.
inline constexpr std::size_t kMaxLiveFrame = 8 * 1024 * 1024;
// The longest an opening may take: connecting, TLS and the upgrade's answer.
inline constexpr std::chrono::milliseconds kLiveConnectLimit{8000};

// One thing read from the socket.
struct LiveFrame {
  enum class Kind : std::uint8_t {
    Text,
    Binary,
    Ping,
    Pong,
    // The peer's close frame: `code` (1000 when the frame carries none) and `reason`.
    Close,
    // Reading failed: `bytes` holds the error's description.
    Failed,
    // The stream ended (the socket was closed on this side).
    Ended,
  };
  Kind kind = Kind::Text;
  std::string bytes;
  std::uint16_t code = 1000;
  std::string reason;
};

// The sending half. Its one user (the voice's writer) sends one frame at a time.
class LiveSocketWriter {
 public:
  virtual ~LiveSocketWriter() = default;
  // Writes `frame` as one text frame and returns once it is on the socket; fails once the
  // connection has ended or closed.
  virtual Result<void> send_text(std::string frame) = 0;
};

class LiveSocket {
 public:
  virtual ~LiveSocket() = default;
  virtual std::shared_ptr<LiveSocketWriter> writer() = 0;
  // The next frame, waiting at most until the monotonic `deadline` of the socket's clock; none
  // when nothing came by then. After a Close, Failed or Ended frame only Ended follows.
  virtual std::optional<LiveFrame> next_frame(base::MonoTime deadline) = 0;
  // Ends the connection: a write under way and every later one fail, and the reader ends.
  virtual void close() = 0;
};

// An answer to the upgrade other than 101.
struct UpgradeRefusal {
  std::uint16_t status = 0;
  // The answer's headers in their order: the name in lower case, the value as written when every
  // byte of it is visible ASCII or a tab, else empty.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct LiveSocketFailure {
  enum class Kind : std::uint8_t {
    TimedOut,  // no open socket within the limit
    Refused,   // the upgrade was answered with another status: `refusal`
    Failed,    // the address, name lookup, TCP, TLS or the upgrade failed: `text`
  };
  Kind kind = Kind::Failed;
  std::string text;
  UpgradeRefusal refusal;
};

struct LiveSocketRequest {
  // A ws:// or wss:// address.
  std::string url;
  // The value of the "authorization" header; none: the header is not sent.
  std::optional<std::string> authorization;
  std::chrono::milliseconds limit = kLiveConnectLimit;
};

using LiveSocketOpen = std::expected<std::unique_ptr<LiveSocket>, LiveSocketFailure>;

class LiveSocketConnector {
 public:
  virtual ~LiveSocketConnector() = default;
  // Opens a socket; blocks until it is open, refused or failed, or the limit (on the clock the
  // connector was made with) has passed.
  virtual LiveSocketOpen connect(LiveSocketRequest request) = 0;
};

// The real sockets, on the runtime's io_context; the limit and the reader's deadlines go by
// `clock` (the runtime's own). TLS trusts the system's certificate authorities (OpenSSL's
// default paths, which SSL_CERT_FILE and SSL_CERT_DIR may change) and checks the peer's name.
std::unique_ptr<LiveSocketConnector> make_live_socket_connector(base::Runtime& runtime, base::Clock& clock);

}  // namespace lumo::voice::live
