// A TCP listener on this computer's loopback address for a browser that comes back to the
// application (the sign-in's return), and the connections it accepts: accepting without waiting,
// one read with a time limit, and a write whose failure is only reported.
#pragma once

#include "base/Result.h"

#include <chrono>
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

  // Back to blocking mode (an accepted socket may inherit the listener's), reads then ending
  // after `timeout` without data.
  Result<void> set_blocking(std::chrono::milliseconds read_timeout);
  // One read of at most `max_bytes`; empty at the end of the stream, on a time-out or an error.
  std::string read_once(std::size_t max_bytes);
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
