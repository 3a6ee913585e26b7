/*
 * Builds one reply up front and sends those same bytes for each whole request it reads. The
 * constructor binds, listens and starts an accepting thread, which gives each connection a thread
 * of its own running serve(). The destructor shuts the listener down to end the accepting thread,
 * then joins the connection threads.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace lumo::testing {

LoopbackHttpServer::LoopbackHttpServer(LoopbackHttpAnswer answer) : m_answer(std::move(answer)) {
  m_reply = "HTTP/1.1 " + std::to_string(m_answer.status) + (m_answer.status == 200 ? " OK" : " Answer") +
            "\r\nContent-Length: " + std::to_string(m_answer.body.size()) + "\r\n\r\n" + m_answer.body;
  m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // On failure m_port stays 0 and no thread starts, which is why the destructor asks joinable()
  // first.
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 16) != 0) return;
  ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
  m_accepting = std::thread([this] { accept_all(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  ::shutdown(m_listener, SHUT_RDWR);
  ::close(m_listener);
  if (m_accepting.joinable()) m_accepting.join();
  // The accepting thread has been joined, so nothing adds to the vector now. Each join lasts until
  // serve() returns: a client still keeping its connection open holds up the destructor.
  for (std::thread& connection : m_connections) connection.join();
}

std::string LoopbackHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void LoopbackHttpServer::accept_all() {
  for (;;) {
    const int peer = ::accept(m_listener, nullptr, nullptr);
    if (peer < 0) return;
    ++m_accepted;
    m_connections.emplace_back([this, peer] { serve(peer); });
  }
}

// Reads each request whole (its head, then as many bytes as its Content-Length says) before
// answering it, so requests sent one after another on a kept connection each get their answer.
void LoopbackHttpServer::serve(int peer) {
  std::string in;
  char buffer[65536];
  for (;;) {
    const std::size_t head_end = in.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      const std::size_t at = in.find("Content-Length: ");
      if (at != std::string::npos && at < head_end) length = std::stoul(in.substr(at + 16));
      // The 4 is the blank line after the head: head_end 60 with a Content-Length of 10 needs 74
      // bytes. Bytes past those stay in `in` as the start of the next request.
      if (in.size() >= head_end + 4 + length) {
        in.erase(0, head_end + 4 + length);
        if (::send(peer, m_reply.data(), m_reply.size(), MSG_NOSIGNAL) < 0 || m_answer.close_after_answer) break;
        continue;
      }
    }
    const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    in.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(peer);
}

}  // namespace lumo::testing
