// The reading of a terminal's output: the operating-system-command sequences taken out of the
// stream for the prompt marks and titles, the first cursor-position query, answered here, and the
// pace of its events.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::terminal {

// The longest unfinished sequence kept from one read for the next.
inline constexpr std::size_t kOscCarryLimit = 8191;

// The payloads of the sequences ESC ] ... (BEL or ESC \) in `carry` followed by `chunk`, decoded
// as UTF-8 with U+FFFD for invalid bytes. An unfinished sequence of up to 8191 bytes (or a last
// lone ESC) is kept in `carry` for the next read; a longer one is dropped.
std::vector<std::string> take_osc_payloads(std::string& carry, std::string_view chunk);

// Takes the first ESC [ 6 n out of `chunk` while `answered` is false; true when it did (the
// caller writes the answer, ESC [ 1 ; 1 R).
bool take_cursor_query(std::string& chunk, bool& answered);

// While output pours, what comes within kTerminalEventGap of the last event goes out in one event,
// up to kTerminalEventBytes: one event per read, often one line of it, sent every page thousands
// of frames a second, more than their connections take, and a page whose frames pile up is
// dropped. An event that is full goes out at once. Typing is echoed at once: the first output
// after a quiet gap, or after typed input went to the terminal, goes out as it comes.
inline constexpr std::chrono::milliseconds kTerminalEventGap{8};
inline constexpr std::size_t kTerminalEventBytes = 256 * 1024;
// The pages that follow a terminal tell what of its output they have written (term_ack). While
// one of them has more than kTerminalUnackedBytes still to write, the output waits in the
// pseudo-terminal, and the program with it, as at any terminal that can't keep up; so a terminal
// goes as fast as the slowest page that shows it, and as fast as its program when none does.
inline constexpr std::size_t kTerminalUnackedBytes = 4 * 1024 * 1024;

inline constexpr std::string_view kCursorQuery = "\x1b[6n";
inline constexpr std::string_view kCursorAnswer = "\x1b[1;1R";

}  // namespace lumo::terminal
