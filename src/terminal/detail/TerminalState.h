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
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
  // The pages that follow the terminal (by Invocation::page), each with how much of the output
  // sent to it it has not acknowledged yet.
  std::map<std::uint64_t, std::size_t> unacked;
  // The output waits for a page that follows it: more than kTerminalUnackedBytes is unacknowledged.
  bool held = false;
};

struct TerminalState : std::enable_shared_from_this<TerminalState> {
  explicit TerminalState(TerminalTableParts table_parts) : parts(std::move(table_parts)) {}

  TerminalTableParts parts;
  mutable std::mutex mutex;
  std::unordered_map<std::string, Terminal> terminals;  // under mutex
  // Told (with mutex) whenever entries leave the table, their output ends or their pages
  // acknowledge output or go.
  std::condition_variable removed;

  // The pages that left last, newest at the back: a call of theirs still on its way when they left
  // makes them follow no terminal. Under mutex.
  std::deque<std::uint64_t> gone_pages;

  // The output, exit-wait and reaping threads; the table's end joins them.
  base::WorkerThreads workers;

  Result<void> term_write(std::string_view id, std::string_view data);
  bool terminal_exists(std::string_view id) const;
  // Marks the terminal's output ended.
  void end_output(std::string_view id);
  // Waits until the terminal's output has ended, it has left the table or `limit` has passed
  // without the output waiting for a page that follows it.
  void wait_output_end(std::string_view id, std::chrono::milliseconds limit);
  // The page follows the terminal, and has written `bytes` more of its output; "that terminal
  // has closed" for an unknown id.
  Result<void> term_ack(std::string_view id, std::uint64_t page, std::size_t bytes);
  // The page follows no terminal any more.
  void page_gone(std::uint64_t page);
  // `bytes` more of the terminal's output goes to the pages that follow it.
  void note_sent(std::string_view id, std::size_t bytes);
  // Waits while a page that follows the terminal has more than kTerminalUnackedBytes of its
  // output unacknowledged, until the terminal leaves the table.
  void wait_for_pages(std::string_view id);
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
