#include "terminal/TerminalOutput.h"

#include "base/Base64.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "store/EventSink.h"
#include "terminal/TerminalTracking.h"
#include "terminal/detail/TerminalState.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

namespace lumo::terminal {

std::vector<std::string> take_osc_payloads(std::string& carry, std::string_view chunk) {
  if (carry.empty() && chunk.find('\x1b') == std::string_view::npos) return {};  // most output
  std::string buf = std::move(carry);
  buf.append(chunk);
  carry.clear();
  std::vector<std::string> payloads;
  std::size_t i = 0;
  while (buf.size() - i >= 2) {
    const std::size_t start = buf.find("\x1b]", i);
    if (start == std::string::npos) break;
    const std::size_t payload = start + 2;
    std::size_t end = std::string::npos;
    std::size_t after = 0;
    for (std::size_t j = payload; j < buf.size(); ++j) {
      if (buf[j] == '\x07') {
        end = j;
        after = j + 1;
        break;
      }
      if (buf[j] == '\x1b' && j + 1 < buf.size() && buf[j + 1] == '\\') {
        end = j;
        after = j + 2;
        break;
      }
    }
    if (end == std::string::npos) {
      if (buf.size() - start <= kOscCarryLimit) carry = buf.substr(start);
      return payloads;
    }
    payloads.push_back(base::to_valid_utf8(std::string_view(buf).substr(payload, end - payload)));
    i = after;
  }
  if (!buf.empty() && buf.back() == '\x1b') carry = "\x1b";
  return payloads;
}

bool take_cursor_query(std::string& chunk, bool& answered) {
  if (answered) return false;
  const std::size_t at = chunk.find(kCursorQuery);
  if (at == std::string::npos) return false;
  chunk.erase(at, kCursorQuery.size());
  answered = true;
  return true;
}

namespace detail {

void terminal_output_pump(const std::shared_ptr<TerminalState>& state, const std::string& id,
                          std::shared_ptr<platform::PtyReader> reader, std::shared_ptr<TerminalInput> input) {
  std::array<char, 16384> buffer;
  // Only a terminal layer that asks by itself at the start is answered here.
  bool answered = !platform::terminal_asks_cursor_at_start();
  std::string carry;
  // Base64 needs no escaping, so each event is the same head, the data and the same tail.
  const std::string head = R"({"id":)" + nlohmann::json(id).dump() + R"(,"data":")";
  std::string payload;
  std::string chunk;
  base::Clock& clock = state->parts.clock;
  // When the next event may go out: the first one goes out as its output comes.
  base::MonoTime due = clock.mono_now();
  bool ended = false;
  while (!ended) {
    // What a lagging page has still to write holds the rest in the pseudo-terminal.
    state->wait_for_pages(id);
    auto n = reader->read(buffer);
    if (!n || *n == 0) break;  // a read error ends the stream like its end
    chunk.assign(buffer.data(), *n);
    while (chunk.size() < kTerminalEventBytes) {
      // What answers the user's typing goes out as it comes, however recent the last event.
      if (input->take_typed()) due = clock.mono_now();
      const auto left = due - clock.mono_now();
      const std::size_t room = std::min(buffer.size(), kTerminalEventBytes - chunk.size());
      auto more =
          reader->read_within(std::span(buffer.data(), room), std::max(left, std::chrono::nanoseconds(0)));
      if (more && !*more) break;  // nothing more came in the gap
      if (!more || **more == 0) {
        ended = true;  // what came before the end still goes out
        break;
      }
      chunk.append(buffer.data(), **more);
    }
    due = clock.mono_now() + kTerminalEventGap;
    if (take_cursor_query(chunk, answered))
      (void)state->term_write(id, kCursorAnswer);  // the shell asks once and goes on without it
    std::vector<std::string> payloads = take_osc_payloads(carry, chunk);
    if (!payloads.empty() || state->console_host_pending(id))
      state->apply_terminal_marks(id, payloads, file_time_of(state->parts.clock.wall_now()));
    if (!chunk.empty()) {
      payload.assign(head);
      base::base64_encode_append(chunk, payload);
      payload.append(R"("})");
      // Counted before it goes, so that no page's acknowledgement of it comes first.
      state->note_sent(id, chunk.size());
      state->parts.events.broadcast("lumo://term-data", std::move(payload));
    }
  }
  reader.reset();
  // The shell's end finishes the terminal: a shell that let go of its terminal (it ran `exec` on a
  // program whose output goes elsewhere, say) keeps it until it ends or the terminal is closed.
  state->end_output(id);
}

void terminal_exit_wait(const std::shared_ptr<TerminalState>& state, const std::string& id,
                        const std::shared_ptr<platform::PtyChild>& child) {
  (void)child->wait();  // how it ended is finish_terminal's to learn
  // The output thread drains the last output first, given the time; what still holds the
  // terminal then ends with it.
  state->wait_output_end(id, std::chrono::milliseconds(500));
  state->finish_terminal(id);
}

}  // namespace detail

}  // namespace lumo::terminal
