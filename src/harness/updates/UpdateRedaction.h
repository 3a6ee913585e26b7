// What of an agent update's output may be kept: lines that look like a secret (a token, a password,
// credentials in an address) are hidden before anything is written or shown, and a failed update
// is condensed into one line for the update state file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

// Stands in for every hidden line.
inline constexpr std::string_view kHiddenLineNotice = "Lumo: (a line that looked like a secret is hidden)";

// True when the line names an auth value or bearer header, or holds credentials in an address,
// a key word with a value, or a token of a well-known form.
bool looks_like_secret(std::string_view line);
// Every line (split at line feeds, a carriage return before one belonging to the break) that
// looks like a secret replaced by the notice; the lines joined with CR LF, none after the last.
std::string redact_secret_lines(std::string_view text);
// The trimmed, non-empty lines of the text, without npm's pointer to its complete log and without
// a bare "npm error" / "npm err!" line.
std::vector<std::string> meaningful_lines(std::string_view text);
// The line kept for a failed update that ran to its end: the last npm error line with something
// after its prefix, else the last meaningful line of the errors, else of the output, else the
// empty text; hidden when it looks like a secret; cut to 200 characters.
std::string failed_update_line(std::string_view output, std::string_view errors);

}  // namespace lumo::harness
