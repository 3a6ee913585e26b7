#include "BridgeClient.h"

#include "base/Base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace lumo::testing {

namespace {

using Clock = std::chrono::steady_clock;

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A request's header fields in the order they were set; setting a name again replaces its value.
void set_field(Headers& fields, const std::string& name, const std::string& value) {
  for (auto& [present, old] : fields)
    if (same_name(present, name)) {
      old = value;
      return;
    }
  fields.emplace_back(name, value);
}

// A TCP connection of its own, non-blocking, each wait bounded by a deadline given by the caller.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // Connects (as a blocking connect does: loopback refuses or accepts at once) to `address`, an
  // IPv4 or IPv6 address in text.
  bool connect(const std::string& address, std::uint16_t port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      length = sizeof *v6;
    } else {
      return false;
    }
    m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    int result;
    do {
      result = ::connect(m_fd, reinterpret_cast<sockaddr*>(&storage), length);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      close();
      return false;
    }
    const int on = 1;
    // Best effort, as the frames are small: a socket without it only sends them a little later.
    (void)::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    return true;
  }

  bool is_open() const { return m_fd >= 0; }

  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

  // All of `bytes`, sent before `deadline`.
  bool write_all(std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
      if (m_fd < 0) return false;
      const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(POLLOUT, deadline)) continue;
      return false;
    }
    return true;
  }

  enum class Read { data, closed, timed_out };

  // What has arrived, appended to `buffer`, once something has, or why nothing will before
  // `deadline`. An error counts as the peer's close.
  Read read_some(std::string& buffer, Clock::time_point deadline) {
    char chunk[65536];
    for (;;) {
      if (m_fd < 0) return Read::closed;
      const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
      if (got > 0) {
        buffer.append(chunk, static_cast<std::size_t>(got));
        return Read::data;
      }
      if (got == 0) return Read::closed;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Read::closed;
      if (!wait_for(POLLIN, deadline)) return Read::timed_out;
    }
  }

 private:
  // Whether the socket is ready for `events` before `deadline`.
  bool wait_for(short events, Clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{m_fd, events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  int m_fd = -1;
};

// An answer's head, parsed: the status line's code and the fields, names in lower case.
struct Head {
  int status = 0;
  std::map<std::string, std::string> fields;
};

// Reads up to the blank line that ends an answer's head, leaving what follows it in `buffer`.
bool read_head(Connection& connection, std::string& buffer, Clock::time_point deadline, Head& head) {
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
    if (connection.read_some(buffer, deadline) != Connection::Read::data) return false;
  std::string_view text(buffer.data(), end + 2);
  std::size_t line_end = text.find("\r\n");
  std::string_view status_line = text.substr(0, line_end);
  // "HTTP/1.1 200 OK"
  if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ') return false;
  int status = 0;
  for (char c : status_line.substr(9, 3)) {
    if (c < '0' || c > '9') return false;
    status = status * 10 + (c - '0');
  }
  text.remove_prefix(line_end + 2);
  while (!text.empty()) {
    line_end = text.find("\r\n");
    std::string_view line = text.substr(0, line_end);
    text.remove_prefix(line_end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    head.fields[lower(line.substr(0, colon))] = std::string(value);
  }
  head.status = status;
  buffer.erase(0, end + 4);
  return true;
}

// Until `buffer` holds at least `size` bytes.
bool read_at_least(Connection& connection, std::string& buffer, std::size_t size, Clock::time_point deadline) {
  while (buffer.size() < size)
    if (connection.read_some(buffer, deadline) != Connection::Read::data) return false;
  return true;
}

// A chunked body, decoded, from `buffer` and what follows on the connection.
bool read_chunked(Connection& connection, std::string& buffer, Clock::time_point deadline, std::string& body) {
  for (;;) {
    std::size_t line_end;
    while ((line_end = buffer.find("\r\n")) == std::string::npos)
      if (connection.read_some(buffer, deadline) != Connection::Read::data) return false;
    // The chunk's size in hex, and any extensions after it, which say nothing needed here.
    std::size_t size = 0;
    std::size_t digits = 0;
    for (; digits < line_end && digits < 15 && std::isxdigit(static_cast<unsigned char>(buffer[digits])); ++digits) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(buffer[digits])));
      size = size * 16 + static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (digits == 0) return false;
    buffer.erase(0, line_end + 2);
    if (size == 0) {
      // The trailer's fields, none of them kept, up to the blank line.
      for (;;) {
        while ((line_end = buffer.find("\r\n")) == std::string::npos)
          if (connection.read_some(buffer, deadline) != Connection::Read::data) return false;
        buffer.erase(0, line_end + 2);
        if (line_end == 0) return true;
      }
    }
    if (!read_at_least(connection, buffer, size + 2, deadline)) return false;
    body.append(buffer, 0, size);
    buffer.erase(0, size + 2);
  }
}

// The answer's body, framed as its head says: by its length, in chunks, or up to the close.
bool read_body(Connection& connection, std::string& buffer, Clock::time_point deadline, const Head& head,
               std::string& body) {
  if (head.status / 100 == 1 || head.status == 204 || head.status == 304) return true;
  auto encoding = head.fields.find("transfer-encoding");
  if (encoding != head.fields.end() && lower(encoding->second).find("chunked") != std::string::npos)
    return read_chunked(connection, buffer, deadline, body);
  auto length = head.fields.find("content-length");
  if (length != head.fields.end()) {
    const std::size_t size = std::stoull(length->second);
    if (!read_at_least(connection, buffer, size, deadline)) return false;
    body = buffer.substr(0, size);
    buffer.erase(0, size);
    return true;
  }
  for (;;) {
    const Connection::Read read = connection.read_some(buffer, deadline);
    if (read == Connection::Read::closed) break;
    if (read == Connection::Read::timed_out) return false;
  }
  body = std::move(buffer);
  buffer.clear();
  return true;
}

std::string request_text(const std::string& target, const Headers& fields) {
  std::string text = "GET " + target + " HTTP/1.1\r\n";
  for (auto& [name, value] : fields)
    text += name + ": " + value + "\r\n";
  text += "\r\n";
  return text;
}

// SHA-1 of `bytes`, for the WebSocket handshake's accept key only.
std::string sha1(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

HttpAnswer http_request(std::uint16_t port, const std::string& target, const Headers& headers,
                        const std::string& address, std::chrono::milliseconds wait) {
  Connection connection;
  if (!connection.connect(address, port)) return {};
  Headers fields;
  bool host_given = false;
  for (auto& [name, value] : headers) {
    if (same_name(name, "host")) host_given = true;
    set_field(fields, name, value);
  }
  if (!host_given) set_field(fields, "Host", "127.0.0.1:" + std::to_string(port));
  if (!connection.write_all(request_text(target, fields), Clock::now() + wait)) return {};
  // The whole answer within its own `wait`, as a server that takes longer gives none.
  const auto deadline = Clock::now() + wait;
  std::string buffer;
  Head head;
  if (!read_head(connection, buffer, deadline, head)) return {};
  HttpAnswer answer;
  if (!read_body(connection, buffer, deadline, head, answer.body)) return {};
  answer.status = head.status;
  answer.headers = std::move(head.fields);
  return answer;
}

struct BridgeSocket::Stream {
  Connection connection;
  // Bytes received and not yet taken as frames, kept between calls, as a page's own client keeps
  // its read buffer: a frame of some MB does not fault in fresh pages at each call. A receive
  // that outlasts its wait leaves what came of its frame here, so the frame it would have
  // brought is the next one received.
  std::string received;
  std::size_t taken = 0;  // of `received`, already read as frames
  std::string message;    // a message whose later frames are still to come
  bool in_message = false;
  std::chrono::milliseconds wait{std::chrono::seconds(60)};
  bool failed = false;
  std::mt19937 masks{std::random_device{}()};

  // One frame of the client's, masked as the protocol asks of a client.
  bool send_frame(unsigned char opcode, std::string_view payload, Clock::time_point deadline) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
      frame += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() <= 0xffff) {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(payload.size() >> 8);
      frame += static_cast<char>(payload.size() & 0xff);
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8)
        frame += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xff);
    }
    const std::uint32_t mask = masks();
    char key[4];
    std::memcpy(key, &mask, 4);
    frame.append(key, 4);
    const std::size_t start = frame.size();
    frame += payload;
    for (std::size_t i = start; i < frame.size(); ++i)
      frame[i] = static_cast<char>(frame[i] ^ key[(i - start) % 4]);
    return connection.write_all(frame, deadline);
  }

  // The next whole frame in `received`, taken; false while it has not all come.
  bool take_frame(bool& fin, unsigned char& opcode, std::string& payload) {
    const std::string_view bytes = std::string_view(received).substr(taken);
    if (bytes.size() < 2) return false;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    fin = (byte(0) & 0x80) != 0;
    opcode = byte(0) & 0x0f;
    const bool masked = (byte(1) & 0x80) != 0;
    std::uint64_t size = byte(1) & 0x7f;
    std::size_t at = 2;
    if (size >= 126) {
      const std::size_t digits = size == 126 ? 2 : 8;
      if (bytes.size() < at + digits) return false;
      size = 0;
      for (std::size_t i = 0; i < digits; ++i)
        size = size << 8 | byte(at + i);
      at += digits;
    }
    char key[4] = {};
    if (masked) {
      if (bytes.size() < at + 4) return false;
      std::memcpy(key, bytes.data() + at, 4);
      at += 4;
    }
    if (bytes.size() - at < size) return false;
    payload.assign(bytes.substr(at, static_cast<std::size_t>(size)));
    if (masked)
      for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
    taken += at + static_cast<std::size_t>(size);
    if (taken == received.size()) {
      received.clear();
      taken = 0;
    }
    return true;
  }

  // The next message, a text or binary one, whole; nullopt on time-out, close or failure. Pings
  // are answered on the way, as a browser does.
  std::optional<std::string> read_message(Clock::time_point deadline) {
    for (;;) {
      bool fin = false;
      unsigned char opcode = 0;
      std::string payload;
      while (!take_frame(fin, opcode, payload)) {
        if (taken > 0) {
          received.erase(0, taken);
          taken = 0;
        }
        const Connection::Read read = connection.read_some(received, deadline);
        if (read == Connection::Read::timed_out) return std::nullopt;
        if (read == Connection::Read::closed) {
          failed = true;
          return std::nullopt;
        }
      }
      switch (opcode) {
        case 0x8:  // close: answered with the same code, and the socket is done
          (void)send_frame(0x8, payload.substr(0, 2), Clock::now() + std::chrono::seconds(1));  // best effort
          failed = true;
          return std::nullopt;
        case 0x9:
          if (!send_frame(0xA, payload, Clock::now() + std::chrono::seconds(60))) {
            failed = true;
            return std::nullopt;
          }
          continue;
        case 0xA:
          continue;
        case 0x0:
          if (!in_message) break;
          message += payload;
          if (!fin) continue;
          in_message = false;
          return std::exchange(message, std::string());
        case 0x1:
        case 0x2:
          if (in_message) break;
          if (fin) return payload;
          message = std::move(payload);
          in_message = true;
          continue;
        default:
          break;
      }
      // A frame out of place or of no known kind: the protocol is broken, as a client fails it.
      failed = true;
      connection.close();
      return std::nullopt;
    }
  }
};

BridgeSocket::BridgeSocket() : m_stream(std::make_unique<Stream>()) {}

BridgeSocket::~BridgeSocket() = default;

std::unique_ptr<BridgeSocket> BridgeSocket::open(std::uint16_t port, const std::string& target,
                                                 const Headers& headers) {
  auto socket = std::unique_ptr<BridgeSocket>(new BridgeSocket());
  Stream& stream = *socket->m_stream;
  if (!stream.connection.connect("127.0.0.1", port)) return socket;
  std::string host = "127.0.0.1:" + std::to_string(port);
  bool origin_given = false;
  for (auto& [name, value] : headers) {
    if (same_name(name, "host")) host = value;
    if (same_name(name, "origin")) origin_given = true;
  }
  std::string nonce(16, '\0');
  for (char& c : nonce)
    c = static_cast<char>(stream.masks() & 0xff);
  const std::string key = base::base64_encode(nonce);
  Headers fields;
  set_field(fields, "Host", host);
  set_field(fields, "Upgrade", "websocket");
  set_field(fields, "Connection", "Upgrade");
  set_field(fields, "Sec-WebSocket-Key", key);
  set_field(fields, "Sec-WebSocket-Version", "13");
  if (!origin_given) set_field(fields, "Origin", "http://127.0.0.1:" + std::to_string(port));
  for (auto& [name, value] : headers)
    if (!same_name(name, "host")) set_field(fields, name, value);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  if (!stream.connection.write_all(request_text(target, fields), deadline)) return socket;
  Head head;
  if (!read_head(stream.connection, stream.received, deadline, head)) return socket;
  socket->m_status = head.status;
  if (head.status != 101) return socket;
  // The server proves it read this handshake: SHA-1 of the key and the protocol's own GUID.
  const auto upgrade = head.fields.find("upgrade");
  const auto accept = head.fields.find("sec-websocket-accept");
  if (upgrade == head.fields.end() || !same_name(upgrade->second, "websocket") || accept == head.fields.end() ||
      accept->second != base::base64_encode(sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")))
    return socket;
  socket->m_open = true;
  return socket;
}

bool BridgeSocket::send(const std::string& text) {
  Stream& stream = *m_stream;
  if (!m_open || stream.failed) return false;
  // A page's frames are small and the bridge reads them at once: the bound only keeps a stuck
  // peer from holding the test. One that outlasts it leaves the socket failed, part of a frame
  // sent.
  if (stream.send_frame(0x1, text, Clock::now() + std::chrono::seconds(60))) return true;
  stream.failed = true;
  return false;
}

std::optional<std::string> BridgeSocket::receive() {
  Stream& stream = *m_stream;
  if (!m_open || stream.failed) return std::nullopt;
  return stream.read_message(Clock::now() + stream.wait);
}

void BridgeSocket::set_timeout(std::chrono::milliseconds wait) {
  m_stream->wait = wait;
}

}  // namespace lumo::testing
