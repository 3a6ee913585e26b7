// The terminal table's shared state: the table's entries and what its threads reach. The output
// and exit-wait threads hold it, so it outlives the table object until they end.
#pragma once

#include "base/Thread.h"
#include "platform/ProcessTree.h"
#include "platform/PseudoTerminal.h"
#include "terminal/ShellChoice.h"
#include "terminal/TerminalTable.h"
#include "terminal/TerminalTracking.h"
#include "terminal/detail/TerminalInput.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

namespace lumo::terminal::detail {

struct Terminal {
  std::string id;
  std::unique_ptr<platform::JobObject> job;
  std::string sid;
  std::string dir;
  CommandMarks marks;
  // What the front end typed and the program has not taken yet; its thread writes it.
  TerminalInputHold input;
  std::unique_ptr<platform::PseudoTerminal> master;
  std::shared_ptr<platform::PtyChild> child;
  std::uint32_t n = 0;
  ShellKind shell_kind = ShellKind::GitBash;
  // No program holds the terminal any more: its output has all been sent.
  bool output_ended = false;
};

struct TerminalState : std::enable_shared_from_this<TerminalState> {
  explicit TerminalState(TerminalTableParts table_parts) : parts(std::move(table_parts)) {}

  TerminalTableParts parts;
  mutable std::mutex mutex;
  std::unordered_map<std::string, Terminal> terminals;  // under mutex
  // Told (with mutex) whenever entries leave the table or their output ends.
  std::condition_variable removed;

  // The output, exit-wait and reaping threads; the table's end joins them.
  base::WorkerThreads workers;

  Result<void> term_write(std::string_view id, std::string_view data);
  bool terminal_exists(std::string_view id) const;
  // Marks the terminal's output ended.
  void end_output(std::string_view id);
  // Waits until the terminal's output has ended, it has left the table or `limit` has passed.
  void wait_output_end(std::string_view id, std::chrono::milliseconds limit);
  bool console_host_pending(std::string_view id) const;
  void apply_terminal_marks(std::string_view id, std::span<const std::string> payloads, FileTime now);
  void finish_terminal(std::string_view id);
  void end_terminal_process(Terminal terminal);
  void send_terms(std::string_view sid);
  // Runs `body` on a thread of its own that the table's end joins; throws std::system_error when
  // no thread can start.
  void start_thread(std::string name, std::function<void()> body);
};

// Sends the terminal's output to the pages; `input` tells when something typed reached it.
void terminal_output_pump(const std::shared_ptr<TerminalState>& state, const std::string& id,
                          std::shared_ptr<platform::PtyReader> reader, std::shared_ptr<TerminalInput> input);
void terminal_exit_wait(const std::shared_ptr<TerminalState>& state, const std::string& id,
                        const std::shared_ptr<platform::PtyChild>& child);

}  // namespace lumo::terminal::detail
