// Pseudo-terminals: one is opened at a size, a command is started on its slave side as the
// leader of a session of its own, and the master side is read, written and resized. Dropping the
// master closes the terminal: a reader blocked on it wakes and reads the end of the stream.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"
#include "platform/ProcessCommand.h"
#include "platform/ProcessHandle.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumo::platform {

struct TerminalSize {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  bool operator==(const TerminalSize&) const = default;
};

namespace detail {
struct PtyMaster;
}

// The output of the terminal: a hold of its own on the master side.
class PtyReader {
 public:
  explicit PtyReader(std::shared_ptr<detail::PtyMaster> master);
  ~PtyReader();
  PtyReader(const PtyReader&) = delete;
  PtyReader& operator=(const PtyReader&) = delete;
  // Blocks until output comes and reads up to `buffer.size()` bytes of it; 0 at the end of the
  // stream: every process closed the slave side, or the master was dropped.
  Result<std::size_t> read(std::span<char> buffer);
  // As read(), but waits at most `wait` (none: takes only what is there already); nullopt when
  // nothing came in that time.
  Result<std::optional<std::size_t>> read_within(std::span<char> buffer, std::chrono::nanoseconds wait);

 private:
  std::shared_ptr<detail::PtyMaster> m_master;
};

// The input of the terminal. One writer per terminal; calls from several threads are taken one at
// a time, in the order they come.
class PtyWriter {
 public:
  explicit PtyWriter(std::shared_ptr<detail::PtyMaster> master);
  ~PtyWriter();
  PtyWriter(const PtyWriter&) = delete;
  PtyWriter& operator=(const PtyWriter&) = delete;
  // Writes all of `bytes`, waiting for as long as the program takes to read them: the caller is
  // the terminal's own input thread. A terminal that is closed meanwhile fails the call with "the
  // terminal was closed" (what the program took before stays written), any other failure with the
  // system's text.
  Result<void> write_all(std::string_view bytes);

 private:
  std::shared_ptr<detail::PtyMaster> m_master;
};

// The program started on the terminal. The process stays Lumo's child (its pid its own) while
// this object lives. Safe to use from several threads at once.
class PtyChild {
 public:
  explicit PtyChild(ChildProcess child) : m_child(std::move(child)) {}
  Pid pid() const { return m_child.pid(); }
  const ProcessHandle& handle() const { return m_child.handle(); }
  // Blocks until the process ends: its exit code, or 128 + the signal that ended it.
  Result<int> wait() const;
  // Ends the process at once (SIGKILL); one that already ended is no error.
  void kill() const;

 private:
  ChildProcess m_child;
};

class PseudoTerminal {
 public:
  static Result<PseudoTerminal> open(TerminalSize size);
  PseudoTerminal(PseudoTerminal&&) noexcept;
  PseudoTerminal& operator=(PseudoTerminal&&) noexcept;
  // Closes the master side: readers and writers wake and end.
  ~PseudoTerminal();

  // Starts the command on the slave side (its working folder, its variables over Lumo's), as the
  // leader of a new session whose controlling terminal this is; the slave side is released then,
  // whether the start worked or not. A program that can't be run fails with a text naming it,
  // and nothing is left running.
  Result<std::unique_ptr<PtyChild>> start(const ProcCommand& command);
  // Sets the size; the programs of the terminal's foreground group are told (SIGWINCH).
  Result<void> resize(TerminalSize size);
  // The reader and the writer of the master side.
  Result<std::unique_ptr<PtyReader>> reader() const;
  Result<std::unique_ptr<PtyWriter>> writer() const;

 private:
  PseudoTerminal(std::shared_ptr<detail::PtyMaster> master, int slave, std::string slave_name);
  void close();

  std::shared_ptr<detail::PtyMaster> m_master;
  int m_slave = -1;
  std::string m_slave_name;
};

// Whether the system's terminal layer asks for the cursor's place once as it starts and waits
// for the answer (Windows' pseudo-console does). A pseudo-terminal here never does, so every
// query is a program's own and goes to the front end's emulator, which knows the real place.
bool terminal_asks_cursor_at_start();

}  // namespace lumo::platform
