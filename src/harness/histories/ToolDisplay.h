// How the shell commands that protocol agents report are shown: a command wrapped in a known shell
// (cmd /d /s /c, PowerShell -NoProfile -Command, bash -lc) from a trusted shell folder is shown as
// the inner command, and a tool call's content becomes plain text. Pure text routines; none fails.
#pragma once

#include "platform/EnvVars.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness::acp {

// The folders whose shells are trusted, read from the environment on each use.
struct WellKnownFolders {
  std::string system_root;                 // SystemRoot, else "C:\Windows"
  std::vector<std::string> program_files;  // ProgramFiles, ProgramW6432, ProgramFiles(x86), when set
  std::optional<std::string> local_git;    // LOCALAPPDATA + "\Programs\Git"
  // The system's own shell folders where programs use "/" paths ("/bin", "/usr/bin"); empty on
  // Windows.
  std::vector<std::string> posix_shell_dirs;
};

WellKnownFolders well_known_folders(const platform::EnvVars& env);
WellKnownFolders well_known_folders();

// The inner command of a shell wrapper given as separate words, or nullopt.
std::optional<std::string> tool_command_display(const std::vector<std::string>& words, const WellKnownFolders& folders);
std::optional<std::string> tool_command_display(const std::vector<std::string>& words);

// The words of a command line split the way a POSIX shell splits them (no expansions; a backslash
// outside quotes is an ordinary character); nullopt for an unclosed quote.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text);

// A command line shown as its inner command when it is a shell wrapper, else unchanged.
std::string acp_tool_call_text(std::string_view text, const WellKnownFolders& folders);
std::string acp_tool_call_text(std::string_view text);

// The command of a tool call's raw input ("command", else "cmd"), for the permission card.
std::optional<std::string> acp_tool_command(const nlohmann::ordered_json* raw_input, const WellKnownFolders& folders);
std::optional<std::string> acp_tool_command(const nlohmann::ordered_json* raw_input);

// The inner command of `"<system root>\System32\WindowsPowerShell\v1.0\powershell.exe" -Command '<cmd>'`.
std::optional<std::string> unwrap_powershell_command(std::string_view text, std::string_view system_root);

// An assessment text with its "Action: exec" block shown as the inner command.
std::string acp_exec_action_text(std::string_view text, const WellKnownFolders& folders);
std::string acp_exec_action_text(std::string_view text);

// A tool call's content list as plain text: text blocks, diffs as "--- path" with "- "/"+ "
// lines, terminals as "(terminal output)".
std::string acp_terminal_output(const nlohmann::ordered_json& contents);

}  // namespace lumo::harness::acp
