/*
 * Binds a loopback TCP socket in the constructor and keeps its descriptor open until the
 * destructor, with the port the kernel chose read back once for port() and url().
 */
#include "HeldPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumo::testing {

HeldPort::HeldPort() {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return;
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(m_fd);
    // With -1 here the destructor skips its own close(), so the descriptor is not closed twice;
    // m_port keeps its 0.
    m_fd = -1;
    return;
  }
  m_port = ntohs(address.sin_port);
}

HeldPort::~HeldPort() {
  if (m_fd >= 0) ::close(m_fd);
}

std::string HeldPort::url() const {
  return "http://127.0.0.1:" + std::to_string(m_port);
}

}  // namespace lumo::testing
