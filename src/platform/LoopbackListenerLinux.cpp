#include "platform/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace lumo::platform {

namespace {

Result<void> set_fd_blocking(int fd, bool blocking, std::string_view what) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Error::from_errno("fcntl", what, errno);
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) != 0) return Error::from_errno("fcntl", what, errno);
  return {};
}

}  // namespace

LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

std::optional<std::string> LoopbackConnection::read_available(std::size_t max_bytes) {
  std::string bytes(max_bytes, '\0');
  ssize_t got = -1;
  do {
    got = ::recv(m_fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::string();
  if (got <= 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

bool LoopbackConnection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a browser that closed its tab must not end the process with SIGPIPE.
    ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void LoopbackConnection::close() {
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

Result<LoopbackListener> LoopbackListener::open(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::from_errno("socket", "for a loopback listener", errno);
  LoopbackListener listener(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
    return Error::from_errno("listen", "on 127.0.0.1", errno);
  return listener;
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

Result<std::uint16_t> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return Error::from_errno("getsockname", "of the loopback listener", errno);
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

Result<void> LoopbackListener::set_nonblocking() { return set_fd_blocking(m_fd, false, "of the loopback listener"); }

std::optional<LoopbackConnection> LoopbackListener::accept() {
  int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return LoopbackConnection(fd);
}

void LoopbackListener::close() {
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

}  // namespace lumo::platform
