#include "shell/SingleInstance.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Thread.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace lumo::shell {

namespace {

constexpr auto kAnswerWait = std::chrono::seconds(5);
// How long a later start waits for a running copy that is ending to let go of the lock: the quit
// ends the agents' turns first, within its own bound.
constexpr auto kEndingWait = std::chrono::seconds(60);
constexpr std::string_view kEndingAnswer = "ending\n";
constexpr std::size_t kMaxMessage = 256 * 1024;

// The socket's folder, opened for the socket's address: a data folder deep enough that the
// socket's path doesn't fit an address is reached through its descriptor instead.
struct SocketFolder {
  int fd = -1;
  explicit SocketFolder(const std::filesystem::path& folder)
      : fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  SocketFolder(const SocketFolder&) = delete;
  SocketFolder& operator=(const SocketFolder&) = delete;
  ~SocketFolder() {
    if (fd >= 0) ::close(fd);
  }
};

Result<sockaddr_un> socket_address(const std::filesystem::path& path, const SocketFolder& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path) && folder.fd >= 0)
    text = fmt::format("/proc/self/fd/{}/{}", folder.fd, path.filename().string());
  if (text.size() >= sizeof(address.sun_path))
    return Error(fmt::format("the path {} is too long for a socket", path.string()));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void set_timeout(int fd, std::chrono::milliseconds wait) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What the peer sends: up to its first line end (the line, without it), or to the end of the
// stream. Nullopt when a read fails, the text grows past kMaxMessage, or the stream ends before the
// line does.
enum class ReadUntil { LineEnd, StreamEnd };

std::optional<std::string> read_message(int fd, ReadUntil until) {
  std::string text;
  char buffer[4096];
  while (text.size() < kMaxMessage) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return until == ReadUntil::StreamEnd ? std::optional(std::move(text)) : std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
    if (until == ReadUntil::LineEnd) {
      if (auto end = text.find('\n'); end != std::string::npos) {
        text.resize(end);
        return text;
      }
    }
  }
  return std::nullopt;
}

// What one try at the hand-over met.
enum class Met { HandedOver, Ending, NotListening };
struct HandOverTry {
  Met met = Met::NotListening;
  HandedOver handed;
};

// One try: the running copy's answer, or that nothing listens (yet, or any more).
Result<HandOverTry> try_hand_over(const sockaddr_un& address, const std::filesystem::path& socket_path,
                                  const std::string& text) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::from_errno("socket", "the instance socket", errno);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int err = errno;
    ::close(fd);
    if (err != ECONNREFUSED && err != ENOENT && err != EAGAIN)
      return Error::from_errno("connect", socket_path.string(), err);
    return HandOverTry{};
  }
  set_timeout(fd, std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerWait));
  bool sent = write_all(fd, text);
  auto answer = sent ? read_message(fd, ReadUntil::StreamEnd) : std::nullopt;
  ::close(fd);
  if (answer && answer->starts_with(kEndingAnswer)) return HandOverTry{Met::Ending, {}};
  // "ok", then the running copy's address on a line of its own.
  if (!answer || !answer->starts_with("ok\n"))
    return Error("Lumo is already running but did not take the hand-over");
  std::string_view shown = std::string_view(*answer).substr(3);
  shown = shown.substr(0, shown.find('\n'));
  return HandOverTry{Met::HandedOver, HandedOver{std::string(shown)}};
}

}  // namespace

struct SingleInstance::State {
  int lock_fd = -1;
  std::filesystem::path socket_path;
  int listen_fd = -1;
  base::Logger& log;
  std::thread thread;

  State(int lock, std::filesystem::path path, int fd, base::Logger& lg)
      : lock_fd(lock), socket_path(std::move(path)), listen_fd(fd), log(lg) {}
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : m_state(std::move(state)) {}

Result<std::variant<std::unique_ptr<SingleInstance>, HandedOver>> SingleInstance::acquire(
    const std::filesystem::path& folder, const SecondStart& start, base::Clock& clock, base::Logger& log) {
  using Answer = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;
  std::filesystem::path socket_path = folder / "instance.sock";
  std::filesystem::path lock_path = folder / "instance.lock";
  const SocketFolder socket_folder(folder);
  sockaddr_un address = TRY(socket_address(socket_path, socket_folder));
  // The lock belongs to the open file, so it is also exclusive between two openings in one process.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return Error::from_errno("open", lock_path.string(), errno);
  nlohmann::ordered_json message = {{"args", start.args}, {"cwd", start.working_folder}};
  const std::string text = base::compact_json(message) + "\n";
  // The running copy may still be starting (its socket appears a moment after its lock), or be
  // ending: one that is quitting would end right after taking the hand-over, leaving no Lumo, so
  // this start waits for it to let go of the lock and runs in its place.
  base::MonoTime deadline = clock.mono_now() + kAnswerWait;
  bool ending = false;
  while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      ::close(lock_fd);
      return Error::from_errno("flock", lock_path.string(), err);
    }
    auto tried = try_hand_over(address, socket_path, text);
    if (!tried || tried->met == Met::HandedOver) {
      ::close(lock_fd);
      if (!tried) return tried.error();
      return Answer(std::move(tried->handed));
    }
    if (tried->met == Met::Ending && !std::exchange(ending, true)) {
      log.line("[lumo] Lumo is quitting: starting once it has ended");
      deadline = clock.mono_now() + kEndingWait;
    }
    if (clock.mono_now() >= deadline) {
      ::close(lock_fd);
      return Error(ending ? "Lumo is still quitting" : "Lumo is already running but does not answer");
    }
    clock.sleep_for(std::chrono::milliseconds(50));
  }
  // The lock is ours, so a socket file left here belongs to a copy that has ended.
  ::unlink(socket_path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    int err = errno;
    ::close(lock_fd);
    return Error::from_errno("socket", "the instance socket", err);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    int err = errno;
    ::close(fd);
    ::close(lock_fd);
    return Error::from_errno("bind", socket_path.string(), err);
  }
  ::chmod(socket_path.c_str(), 0600);
  return Answer(std::unique_ptr<SingleInstance>(
      new SingleInstance(std::make_unique<State>(lock_fd, socket_path, fd, log))));
}

void SingleInstance::listen(std::string address, std::function<void(SecondStart)> on_second_start,
                            std::function<bool()> ending) {
  State* state = m_state.get();
  std::string answer = "ok\n" + address + "\n";
  state->thread = base::spawn_named(
      "lumo-instance",
      [state, answer = std::move(answer), on_second_start = std::move(on_second_start),
       ending = std::move(ending)] {
        for (;;) {
          int fd = ::accept4(state->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // the listener was shut down
          }
          ucred peer{};
          socklen_t length = sizeof peer;
          bool same_user =
              ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
          if (!same_user) {
            state->log.line("[lumo] a second start from another user was ignored");
            ::close(fd);
            continue;
          }
          set_timeout(fd, std::chrono::seconds(2));
          auto line = read_message(fd, ReadUntil::LineEnd);
          SecondStart start;
          bool valid = false;
          if (line) {
            auto parsed = base::parse_json(*line);
            auto message = parsed ? std::move(*parsed) : nlohmann::ordered_json();
            if (message.is_object() && message.contains("args") && message["args"].is_array()) {
              valid = true;
              for (auto& arg : message["args"])
                if (arg.is_string()) start.args.push_back(arg.get<std::string>());
              if (message.contains("cwd") && message["cwd"].is_string())
                start.working_folder = message["cwd"].get<std::string>();
            }
          }
          if (valid && ending && ending()) {
            write_all(fd, kEndingAnswer);
          } else if (valid) {
            // The whole answer, then the end of it, so the later start ends without waiting for
            // the window to come forward.
            write_all(fd, answer);
            ::shutdown(fd, SHUT_WR);
            on_second_start(std::move(start));
          }
          ::close(fd);
        }
      },
      state->log);
}

SingleInstance::~SingleInstance() {
  if (m_state->listen_fd >= 0) {
    ::shutdown(m_state->listen_fd, SHUT_RDWR);
    if (m_state->thread.joinable()) m_state->thread.join();
    ::close(m_state->listen_fd);
  }
  ::unlink(m_state->socket_path.c_str());
  ::close(m_state->lock_fd);  // releases the lock
}

}  // namespace lumo::shell
