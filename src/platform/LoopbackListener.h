// A TCP listener on this computer's loopback address for a browser that comes back to the
// application (the sign-in's return), and the connections it accepts: accepting and reading
// without waiting, and a write whose failure is only reported.
#pragma once

#include "base/Result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {

class LoopbackConnection {
 public:
  explicit LoopbackConnection(int fd) : m_fd(fd) {}
  LoopbackConnection(LoopbackConnection&& other) noexcept;
  LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;
  ~LoopbackConnection() { close(); }

  // What has arrived, at most `max_bytes`, without waiting: empty when nothing has yet; nullopt
  // once the peer ended its side or the connection failed.
  std::optional<std::string> read_available(std::size_t max_bytes);
  // Sends all of `bytes`; false when the peer went away or the system refused.
  bool write_all(std::string_view bytes);
  void close();

 private:
  int m_fd = -1;
};

class LoopbackListener {
 public:
  // Listens on 127.0.0.1 at `port` (0: the system picks a free one).
  static Result<LoopbackListener> open(std::uint16_t port = 0);
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener() { close(); }

  Result<std::uint16_t> port() const;
  // After this, accept() never waits.
  Result<void> set_nonblocking();
  // A connection that is waiting; none when none is (or accepting failed).
  std::optional<LoopbackConnection> accept();
  void close();

 private:
  explicit LoopbackListener(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

}  // namespace lumo::platform
