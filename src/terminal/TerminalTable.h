// The in-app terminals: one interactive shell per terminal on a pseudo-terminal in a chat's
// workspace folder, its output sent to the windows ("lumo://term-data", "lumo://term-exit"),
// its input typed by the front end, and the table of every open terminal ("lumo://terms").
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"
#include "platform/PseudoTerminal.h"
#include "records/JsonValue.h"
#include "records/RunRecord.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::platform {
class DataFolder;
}
namespace lumo::store {
class EventSink;
}

namespace lumo::terminal {

namespace detail {
struct TerminalState;
}

// 10 to 1000 columns, 2 to 500 rows.
platform::TerminalSize clamp_terminal_size(std::uint16_t cols, std::uint16_t rows);

struct TerminalTableParts {
  store::EventSink& events;  // every window's
  const platform::DataFolder& data;
  // The program lookups as they are now (the shells are found anew at each open).
  const platform::ProgramLookups& programs;
  base::Clock& clock;
  base::Logger& log;
};

class TerminalTable {
 public:
  // Ends first what the terminals of an earlier Lumo that crashed left running
  // (end_terminals_left_behind).
  explicit TerminalTable(TerminalTableParts parts);
  TerminalTable(const TerminalTable&) = delete;
  TerminalTable& operator=(const TerminalTable&) = delete;
  // Closes every terminal: no shell is left behind.
  ~TerminalTable();

  // Starts the chosen shell in `dir` with the chat's variables, as the chat's terminal number `n`,
  // or one more than its highest when another of its terminals has `n` already; "the workspace
  // folder isn't there: <dir>", or the failure's own text. Sends no event.
  Result<records::TermInfo> open_terminal(std::string_view sid, std::uint32_t n, std::string_view dir,
                                 const platform::EnvPairs& env, std::uint16_t cols, std::uint16_t rows);
  // Types the bytes into the terminal: they are queued behind what the program has not read yet,
  // and the terminal's own thread writes them, so the call never waits for the program. A
  // program that leaves more than 1 MiB unread has the typing refused with a sentence saying so;
  // "that terminal has closed" for an unknown id.
  Result<void> term_write(std::string_view id, std::string_view data);
  // The page (shell::Invocation::page) follows the terminal and has written `bytes` more of its
  // output: while a page that follows it has more than kTerminalUnackedBytes unacknowledged, the
  // program waits in the pseudo-terminal. "that terminal has closed" for an unknown id.
  Result<void> term_ack(std::string_view id, std::uint64_t page, std::size_t bytes);
  // The page has left: its terminals wait for it no more, and a call of its that comes after
  // makes it follow none.
  void page_gone(std::uint64_t page);
  Result<void> term_resize(std::string_view id, std::uint16_t cols, std::uint16_t rows);
  // Ends the terminal's processes and sends "lumo://terms"; an unknown id does nothing.
  void term_close(std::string_view id);

  // The chat's terminals by number.
  std::vector<records::TermInfo> list_chat_terminals(std::string_view sid) const;
  // The busy texts of the chat's busy terminals, in the order of list_chat_terminals.
  std::vector<std::string> chat_terminal_commands(std::string_view sid) const;
  // (sid, busy text) of every busy terminal.
  std::vector<std::pair<std::string, std::string>> terminals_running_commands() const;
  // One more than the chat's highest terminal number; 1 when it has none.
  std::uint32_t next_terminal_number(std::string_view sid) const;

  // The object of "terminal_shells" for the shells found now.
  records::JsonValue shell_choices() const;

  // One "lumo://terms" for the chat when anything was closed.
  void close_chat_terminals(std::string_view sid);
  // One "lumo://terms" per terminal closed.
  void close_folder_terminals(std::string_view dir);
  // No event.
  void close_all_terminals();

 private:
  std::shared_ptr<detail::TerminalState> m_state;
};

}  // namespace lumo::terminal
