// A terminal's typed input on its way to the program: the table queues what the front end types,
// and one thread per terminal writes it to the pseudo-terminal in order, as fast as the program
// reads it. A program that reads nothing so holds up no command, no window and no other terminal;
// what it has not taken yet waits here, up to a bound.
#pragma once

#include "base/Result.h"
#include "platform/PseudoTerminal.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::terminal::detail {

// The most typing that may wait for a program at once: a paste that would pass it is refused whole.
inline constexpr std::size_t kTerminalInputLimit = std::size_t{1} << 20;

class TerminalInput {
 public:
  // Queues `bytes` behind what waits already. "that terminal has closed" once the queue is
  // closed; a refusal naming the bound when the waiting input would pass kTerminalInputLimit
  // (nothing of `bytes` is queued then).
  Result<void> push(std::string_view bytes);
  // Everything queued, once there is any; none once the queue is closed.
  std::optional<std::string> take();
  // `count` bytes that take() gave are in the terminal now: they no longer wait.
  void written(std::size_t count);
  // Ends the queue: what waits is dropped and take() gives none from now on.
  void close();
  // Whether input went to the terminal since the last call: the output that answers it (the echo
  // of what was typed) goes out without waiting for the gap between events.
  bool take_typed() { return m_typed.exchange(false); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::string m_queued;       // under m_mutex
  std::size_t m_waiting = 0;  // queued plus taken but not yet written; under m_mutex
  bool m_closed = false;      // under m_mutex
  std::atomic<bool> m_typed{false};
};

// The table's hold on a terminal's input: dropping it (the terminal left the table) closes the
// queue, which ends the terminal's input thread.
class TerminalInputHold {
 public:
  TerminalInputHold() = default;
  explicit TerminalInputHold(std::shared_ptr<TerminalInput> input) : m_input(std::move(input)) {}
  TerminalInputHold(TerminalInputHold&& other) noexcept = default;
  TerminalInputHold& operator=(TerminalInputHold&& other) noexcept;
  TerminalInputHold(const TerminalInputHold&) = delete;
  TerminalInputHold& operator=(const TerminalInputHold&) = delete;
  ~TerminalInputHold() { reset(); }

  TerminalInput* get() const { return m_input.get(); }

 private:
  void reset();
  std::shared_ptr<TerminalInput> m_input;
};

// The body of a terminal's input thread: writes what the queue gives until the queue closes or a
// write fails (the terminal was closed, or its program is gone), then closes the queue.
void terminal_input_pump(const std::shared_ptr<TerminalInput>& input,
                         const std::shared_ptr<platform::PtyWriter>& writer);

}  // namespace lumo::terminal::detail
