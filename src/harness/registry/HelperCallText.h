// The text side of letting an agent's own helper calls through without a permission card: how
// the helper files' paths may be spelled in a command, which arguments count as plain, which
// commands only read a file, and how paths compare. Pure text; the checks of the files
// themselves are in OwnHelperCalls.h.
#pragma once

#include "platform/PathText.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

// True when the text has a character other than a letter, digit or mark of any script, space,
// "-", ".", "/", ":" and "_".
bool has_unsafe_path_char(std::string_view text);

// "<home>/.lumo/skill/lumo/<file>" with the home text's "\" turned into "/" and its trailing
// separators dropped; none for an empty home or a result with an unsafe character (so a home
// such as `C:\Users\dev(1)` never gets calls through without a card).
std::optional<std::string> helper_file_text_path(std::string_view home_text, std::string_view file);

// The ways a command may name the file at `path` ("/"-separated): with a space in it only
// platform::shell_quoted_path; otherwise that, the path in double quotes, in single quotes, and
// bare. On Windows also the "\" spelling in double and in single quotes (elsewhere a "\" name is
// another file, looked up on the search path).
std::vector<std::string> helper_path_spellings(std::string_view path,
                                               platform::PathStyle style = platform::native_path_style());

// True when `command` is `spelling` alone or followed by a space and plain arguments: runs of
// spaces separate arguments; an argument is a run of plain characters (letters, digits and marks
// of any script, and `! + , - . / : = ? _`), or one pair of single or double quotes around plain
// characters and spaces, followed by a space or the end.
bool runs_with_plain_arguments(std::string_view command, std::string_view spelling);

// The tool whose copy under `home_text` the command runs with plain arguments (never
// "lumo_permit"): the command is trimmed and a leading "& " dropped first; none when the home is
// empty, the command holds a backslash before a double quote, or nothing fits.
std::optional<std::string_view> helper_copy_run_by(std::string_view command, std::string_view home_text,
                                                   platform::PathStyle style = platform::native_path_style());

// True when the trimmed command is "Get-Content ", "cat " or "type ", an optional "-Raw ", one
// spelling of `path` and an optional " -Raw", and nothing else.
bool is_plain_read_command(std::string_view command, std::string_view path,
                           platform::PathStyle style = platform::native_path_style());

// The path with "." parts dropped and ".." taking away the part before it; on Windows "/" becomes
// "\" and a drive or share prefix is kept. No file system access.
std::string normalize_path_text(std::string_view text, platform::PathStyle style = platform::native_path_style());

// "<folder>/.agents/skills/lumo-agent/SKILL.md" and "<folder>/.claude/skills/lumo-agent/SKILL.md"
// (the folder without trailing separators, "\" turned into "/"); none for a folder that is not
// absolute or has an unsafe character.
std::optional<std::array<std::string, 2>> project_skill_file_paths(
    std::string_view folder, platform::PathStyle style = platform::native_path_style());

}  // namespace lumo::harness
