#include "terminal/detail/TerminalInput.h"

#include <algorithm>
#include <utility>

namespace lumo::terminal::detail {

namespace {

constexpr std::string_view kInputClosed = "that terminal has closed";
constexpr std::string_view kInputFull =
    "the terminal isn't reading its input: over 1 MiB of typing waits for it already";

}  // namespace

Result<void> TerminalInput::push(std::string_view bytes) {
  std::lock_guard guard(m_mutex);
  if (m_closed) return Error(std::string(kInputClosed));
  if (bytes.empty()) return {};
  if (bytes.size() > kTerminalInputLimit - m_waiting) return Error(std::string(kInputFull));
  m_queued.append(bytes);
  m_waiting += bytes.size();
  m_ready.notify_one();
  return {};
}

std::optional<std::string> TerminalInput::take() {
  std::unique_lock lock(m_mutex);
  m_ready.wait(lock, [this] { return m_closed || !m_queued.empty(); });
  if (m_closed) return std::nullopt;
  // Marked before the bytes reach the terminal, so that their echo never comes first.
  m_typed.store(true);
  return std::exchange(m_queued, std::string());
}

void TerminalInput::written(std::size_t count) {
  std::lock_guard guard(m_mutex);
  m_waiting -= std::min(count, m_waiting);
}

void TerminalInput::close() {
  std::lock_guard guard(m_mutex);
  m_closed = true;
  m_queued.clear();
  m_waiting = 0;
  m_ready.notify_all();
}

TerminalInputHold& TerminalInputHold::operator=(TerminalInputHold&& other) noexcept {
  if (this != &other) {
    reset();
    m_input = std::move(other.m_input);
  }
  return *this;
}

void TerminalInputHold::reset() {
  if (m_input) m_input->close();
  m_input.reset();
}

void terminal_input_pump(const std::shared_ptr<TerminalInput>& input,
                         const std::shared_ptr<platform::PtyWriter>& writer) {
  while (std::optional<std::string> bytes = input->take()) {
    // A closed terminal or a program that is gone takes nothing more: the rest is dropped.
    if (!writer->write_all(*bytes)) break;
    input->written(bytes->size());
  }
  input->close();
}

}  // namespace lumo::terminal::detail
