// A loopback TCP port a test holds until it ends, for a server of the test's own to listen on or
// for a connection that must be refused: a port that merely looks free can be taken by another
// program at any moment, a port held this way cannot.
#pragma once

#include <cstdint>
#include <string>

namespace lumo::testing {

class HeldPort {
 public:
  // Binds 127.0.0.1 at a port the system picks, with SO_REUSEADDR, and does not listen: connections
  // to it are refused, no other program's listener and no outgoing connection gets it, and a server
  // that sets SO_REUSEADDR too (Python's http.server does) can listen there. port() is 0 when no
  // socket could be bound.
  HeldPort();
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  std::uint16_t port() const { return m_port; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

}  // namespace lumo::testing
