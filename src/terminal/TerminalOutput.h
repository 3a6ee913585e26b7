// The reading of a terminal's output: the operating-system-command sequences taken out of the
// stream for the prompt marks and titles, and the first cursor-position query, answered here.
#pragma once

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

inline constexpr std::string_view kCursorQuery = "\x1b[6n";
inline constexpr std::string_view kCursorAnswer = "\x1b[1;1R";

}  // namespace lumo::terminal
