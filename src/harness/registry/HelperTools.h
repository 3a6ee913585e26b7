// Where the helper tools that agents run live and how they are started: the helper tools folder
// "~/.lumo/skill/lumo" with the skill, the helper scripts and one copy of the helper program per
// tool name; the permission tool's program; the command word an agent's shell runs a copy by;
// and the text write that leaves an unchanged file alone.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/FileAccess.h"
#include "platform/PathText.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

// The tools, always in this order. A copy of the helper program is named by its tool (the
// program picks its mode from its own name).
inline constexpr std::array<std::string_view, 7> kHelperToolNames = {
    "lumo_ask", "lumo_report", "lumo_tasks", "lumo_screenshot", "lumo_loop", "lumo_handoff", "lumo_permit"};

// The text files written into the helper tools folder, in this order: the skill, the helper
// scripts and the request channel module the scripts import.
inline constexpr std::array<std::string_view, 9> kAgentHelperFiles = {
    "SKILL.md",      "lumo_ask.py",  "lumo_screenshot.py", "lumo_permit.py", "lumo_report.py",
    "lumo_tasks.py", "lumo_loop.py", "lumo_handoff.py",    "lumo_channel.py"};

// "<home>/.lumo/skill/lumo"; none without a home folder.
std::optional<std::filesystem::path> helper_tools_dir(const std::optional<std::filesystem::path>& home);

// A copy's file name: the tool name with ".exe" on Windows, the tool name alone elsewhere.
std::string helper_copy_name(std::string_view tool, platform::PathStyle style = platform::native_path_style());

// The permission tool's program, the copy "lumo_permit" in the helper tools folder (whether or
// not it is there); none without a home folder.
std::optional<std::filesystem::path> permit_tool_path(const std::optional<std::filesystem::path>& home);

// The program and arguments that run a helper file: a ".py" file (any letter case) runs as
// "python3" with the path as its one argument; anything else is the program itself.
struct HelperCommand {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const HelperCommand&) const = default;
};
HelperCommand helper_script_command(std::string_view path);

// The command word by which an agent's shell runs a tool's copy: the copy's path under
// `home_text` passed through platform::shell_quoted_path, for example
// `C:/"Users/dev/.lumo/skill/lumo/lumo_ask.exe"`; with no home, "~/.lumo/skill/lumo/<copy>"
// unquoted.
std::string helper_tool_command(std::string_view home_text, std::string_view tool,
                                platform::PathStyle style = platform::native_path_style());

// The helper program to copy: "lumo-helper" beside the running application (`app_program`)
// when that is a regular file; else the application itself, which acts as each tool when started
// under a tool's name (logged: "[lumo] no lumo-helper beside <app>: the skill's scripts are
// copies of Lumo itself"). None without the application's path.
std::optional<std::filesystem::path> helper_exe_path(const std::optional<std::filesystem::path>& app_program,
                                                     base::Logger& log);

// Writes a text file only when its bytes change: CRLF in `text` becomes LF; equal bytes on disk
// leave the file untouched (false). Otherwise the text goes to a temporary beside it
// ("SKILL.md" -> "SKILL.lumo-tmp", ".gitignore" -> ".gitignore.lumo-tmp") that is renamed over
// it; true only when both steps worked. Missing parent folders are made. Writes of one path in
// this process go one at a time.
// `access`: who may read a file it creates (the helper tools folder's files are the user's
// alone).
bool write_file_if_changed(const std::filesystem::path& path, std::string_view text, base::Clock& clock,
                           base::Logger& log, platform::WriteAccess access = platform::WriteAccess::Shared);

}  // namespace lumo::harness
