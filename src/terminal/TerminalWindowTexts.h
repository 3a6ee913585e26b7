// The texts of the terminal windows Lumo opens for commands the user must see: the scripts of a
// watched window's marker folder (PowerShell on Windows, sh here), the environment a window is
// given, and Windows Terminal's arguments and the plain window's encoded command.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::terminal {

// Environment variables in the order they are listed.
using EnvList = std::vector<std::pair<std::string, std::string>>;

// Windows Terminal's budget for a plain window's arguments (see fits_windows_terminal).
inline constexpr std::size_t kPlainWindowArgsLimit = 30'000;

// Whether a variable's name looks like it holds a secret (a token, key, password, credential,
// cookie, auth value or private value), whatever its letter case.
bool env_name_looks_secret(std::string_view name);

// Windows: "$env:NAME = '<value>'" lines for each variable named PATH or CLAUDE_CODE_GIT_BASH_PATH
// (any letter case) or beginning with LUMO_ (upper-cased), of ASCII letters, digits and "_" only,
// with a name and value of valid UTF-8, whose name does not look like a secret.
std::string window_env_lines(const EnvList& env);
// Windows: the environment lines, the UTF-8 prologue and a line feed.
std::string window_start_text(const EnvList& env);
// Windows: "command.ps1" after its byte-order mark: the prologue, the command unchanged and the
// trailer that makes the command's exit code the script's.
std::string command_script_ps1(std::string_view command);
// Windows: "frame.ps1" after its byte-order mark: the start text and the frame's 24 lines for the
// marker folder `folder` (its text, ill-formed UTF-8 replaced).
std::string frame_script_ps1(const EnvList& env, std::string_view folder);
// "-w new new-tab --title Lumo -d <start> <shell>" and the six shell arguments.
std::vector<std::string> windows_terminal_args(std::string_view start_folder, std::string_view shell,
                                               const std::vector<std::string>& shell_args);
// The plain window's -EncodedCommand: environment lines, prologue, a line feed and the command,
// as UTF-16LE in padded Base64.
std::string plain_window_encoded_command(const EnvList& env, std::string_view command);
// Whether Windows Terminal can take the list: the sum of each entry's bytes plus 3 stays under
// 30,000.
bool fits_windows_terminal(const std::vector<std::string>& args);

// The variables a window here is given: PATH, CLAUDE_CODE_GIT_BASH_PATH and the LUMO_ variables
// Lumo sets for its children that hold no secret. Exact names.
bool window_env_admits(std::string_view name);
// The env file a window's frame reads: "export NAME='value'" for each admitted variable with a
// name of ASCII letters, digits and "_" and a value without NUL.
std::string window_env_file(const EnvList& env);
// "command.sh": the command unchanged; its exit status is the script's.
std::string command_script_sh(std::string_view command);
// "frame.sh" for the marker folder `folder`: it writes its pid, reads and deletes the env file,
// runs command.sh, records the exit code in "done", waits up to 45 s for "reply", shows it,
// takes the refreshed search path from "path", removes the folder and stays with a shell.
std::string frame_script_sh(std::string_view folder);

}  // namespace lumo::terminal
