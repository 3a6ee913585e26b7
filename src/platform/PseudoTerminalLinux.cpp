#include "platform/PseudoTerminal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace lumo::platform {

namespace detail {

// The master side, shared by the terminal, its reader and its writer; the descriptor closes with
// the last of them. The wake pipe's write end closes when the terminal is dropped: a reader or
// writer waiting in poll sees its read end hang up and gives up.
struct PtyMaster {
  int fd = -1;
  int wake_read = -1;
  int wake_write = -1;
  std::mutex write_mutex;

  ~PtyMaster() {
    for (int descriptor : {fd, wake_read, wake_write})
      if (descriptor >= 0) ::close(descriptor);
  }
  // Once only, from the terminal's own close.
  void close_wake() {
    if (wake_write >= 0) ::close(wake_write);
    wake_write = -1;
  }
};

}  // namespace detail

namespace {

winsize pty_window_size(TerminalSize size) {
  winsize ws{};
  ws.ws_col = size.cols;
  ws.ws_row = size.rows;
  return ws;
}

// Whether the terminal was dropped: its wake pipe hung up.
bool pty_woken(const pollfd& wake) {
  return (wake.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

// ---- reader ----

PtyReader::PtyReader(std::shared_ptr<detail::PtyMaster> master) : m_master(std::move(master)) {}
PtyReader::~PtyReader() = default;

Result<std::size_t> PtyReader::read(std::span<char> buffer) {
  while (true) {
    auto got = TRY(read_within(buffer, std::chrono::nanoseconds::max()));
    if (got) return *got;
  }
}

Result<std::optional<std::size_t>> PtyReader::read_within(std::span<char> buffer,
                                                          std::chrono::nanoseconds wait) {
  // A wait cut short by a signal starts again in full: at worst the caller waits a little longer.
  int timeout = -1;
  if (wait != std::chrono::nanoseconds::max())
    timeout = static_cast<int>(
        std::clamp<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 0, 60'000));
  while (true) {
    pollfd fds[2] = {{m_master->fd, POLLIN, 0}, {m_master->wake_read, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("poll", "a terminal's output", errno);
    }
    if (pty_woken(fds[1])) return std::optional<std::size_t>(0);
    if (ready == 0) return std::optional<std::size_t>();
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(m_master->fd, buffer.data(), buffer.size());
    if (n > 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    if (n == 0) return std::optional<std::size_t>(0);
    if (errno == EINTR || errno == EAGAIN) continue;
    // EIO: no process holds the slave side any more.
    if (errno == EIO) return std::optional<std::size_t>(0);
    return Error::from_errno("read", "a terminal's output", errno);
  }
}

// ---- writer ----

PtyWriter::PtyWriter(std::shared_ptr<detail::PtyMaster> master) : m_master(std::move(master)) {}
PtyWriter::~PtyWriter() = default;

Result<void> PtyWriter::write_all(std::string_view bytes) {
  std::lock_guard guard(m_master->write_mutex);
  while (!bytes.empty()) {
    ssize_t n = ::write(m_master->fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Error::from_errno("write", "a terminal's input", errno);
    pollfd fds[2] = {{m_master->fd, POLLOUT, 0}, {m_master->wake_read, POLLIN, 0}};
    int ready;
    do {
      ready = ::poll(fds, 2, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return Error::from_errno("poll", "a terminal's input", errno);
    if (pty_woken(fds[1])) return Error("the terminal was closed");
  }
  return {};
}

// ---- child ----

Result<int> PtyChild::wait() const {
  siginfo_t info{};
  // The child is held while this object lives, so its pid stays its own: waiting without
  // collecting leaves that to the last hold, and several threads may wait at once.
  while (::waitid(P_PID, static_cast<id_t>(pid()), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return Error::from_errno("waitid", fmt::format("pid {}", pid()), errno);
  }
  return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

void PtyChild::kill() const {
  (void)m_child.handle().terminate();  // false only for a process that has ended already
}

// ---- the terminal ----

Result<PseudoTerminal> PseudoTerminal::open(TerminalSize size) {
  auto master = std::make_shared<detail::PtyMaster>();
  master->fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master->fd < 0) return Error::from_errno("posix_openpt", "a terminal", errno);
  if (::grantpt(master->fd) != 0) return Error::from_errno("grantpt", "a terminal", errno);
  if (::unlockpt(master->fd) != 0) return Error::from_errno("unlockpt", "a terminal", errno);
  char name[128];
  if (int err = ::ptsname_r(master->fd, name, sizeof name); err != 0)
    return Error::from_errno("ptsname_r", "a terminal", err);
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return Error::from_errno("open", name, errno);
  PseudoTerminal terminal(master, slave, name);

  winsize ws = pty_window_size(size);
  if (::ioctl(slave, TIOCSWINSZ, &ws) != 0) return Error::from_errno("ioctl TIOCSWINSZ", name, errno);
  // Line editing counts UTF-8 characters, not bytes.
  termios modes{};
  if (::tcgetattr(slave, &modes) == 0) {
    modes.c_iflag |= IUTF8;
    (void)::tcsetattr(slave, TCSANOW, &modes);  // best effort: only erasing in cooked mode differs
  }
  int flags = ::fcntl(master->fd, F_GETFL);
  if (flags < 0 || ::fcntl(master->fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return Error::from_errno("fcntl", "a terminal", errno);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return Error::from_errno("pipe2", "a terminal", errno);
  master->wake_read = wake[0];
  master->wake_write = wake[1];
  return terminal;
}

PseudoTerminal::PseudoTerminal(std::shared_ptr<detail::PtyMaster> master, int slave, std::string slave_name)
    : m_master(std::move(master)), m_slave(slave), m_slave_name(std::move(slave_name)) {}

PseudoTerminal::PseudoTerminal(PseudoTerminal&& other) noexcept
    : m_master(std::move(other.m_master)),
      m_slave(std::exchange(other.m_slave, -1)),
      m_slave_name(std::move(other.m_slave_name)) {}

PseudoTerminal& PseudoTerminal::operator=(PseudoTerminal&& other) noexcept {
  if (this != &other) {
    close();
    m_master = std::move(other.m_master);
    m_slave = std::exchange(other.m_slave, -1);
    m_slave_name = std::move(other.m_slave_name);
  }
  return *this;
}

PseudoTerminal::~PseudoTerminal() {
  close();
}

void PseudoTerminal::close() {
  if (m_slave >= 0) ::close(m_slave);
  m_slave = -1;
  if (m_master) m_master->close_wake();
  m_master.reset();
}

Result<std::unique_ptr<PtyChild>> PseudoTerminal::start(const ProcCommand& command) {
  if (m_slave < 0) return Error("the terminal's slave side was handed out already");
  auto started = spawn_on_terminal(command, m_slave);
  ::close(m_slave);
  m_slave = -1;
  return std::make_unique<PtyChild>(TRY(std::move(started)));
}

Result<void> PseudoTerminal::resize(TerminalSize size) {
  winsize ws = pty_window_size(size);
  if (::ioctl(m_master->fd, TIOCSWINSZ, &ws) != 0)
    return Error::from_errno("ioctl TIOCSWINSZ", m_slave_name, errno);
  return {};
}

Result<std::unique_ptr<PtyReader>> PseudoTerminal::reader() const {
  return std::make_unique<PtyReader>(m_master);
}

Result<std::unique_ptr<PtyWriter>> PseudoTerminal::writer() const {
  return std::make_unique<PtyWriter>(m_master);
}

bool terminal_asks_cursor_at_start() { return false; }

}  // namespace lumo::platform
