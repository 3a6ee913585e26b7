// What each shell starts with in an in-app terminal: its arguments and variables, so that it
// runs interactive, speaks UTF-8 and marks its prompts and commands with "633;A" and "633;C"
// (operating-system-command sequences the terminal's output is read for).
#pragma once

#include "base/Forward.h"
#include "platform/PathText.h"
#include "platform/ProcessCommand.h"
#include "terminal/ShellChoice.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::terminal {

struct TerminalCommand {
  std::string program;
  std::vector<std::string> args;
  platform::EnvPairs env;  // set after the terminal's own variables, before the chat's
  bool operator==(const TerminalCommand&) const = default;
};

// Where the start scripts are made and what they read.
struct StartScriptPlace {
  // The folder of the bash start script: Lumo's own under the data folder, the user's alone.
  // None: bash starts as a login shell without marks.
  std::optional<std::filesystem::path> folder;
  // The application's own "PROMPT" variable (Command Prompt's base prompt), when set.
  std::optional<std::string> prompt;
  platform::PathStyle style = platform::native_path_style();
};

// The folder for the start scripts: "term" in the data folder, created 0700; refused (none) when
// it is a link or not the user's own. None without a home folder.
std::optional<std::filesystem::path> start_script_folder(const std::optional<std::filesystem::path>& data_root);

TerminalCommand terminal_start_script(const Shell& shell, const StartScriptPlace& place);

// The texts, as the shells get them.
std::string_view powershell_prologue();
std::string powershell_prompt_hooks();
// Base64 of the text's UTF-16 little-endian bytes: what "-EncodedCommand" takes.
std::string powershell_encoded_command(std::string_view text);
std::string_view bash_start_script();
// "$E]633;A$E\" and the base prompt: `prompt` when it is valid UTF-8 and not empty, else "$P$G".
std::string command_prompt_text(const std::optional<std::string>& prompt);
// SipHash-1-3 with both keys 0 over the bytes and one more byte 0xFF.
std::uint64_t text_hash(std::string_view bytes);
// "lumo-bash-init-" + the 16 hexadecimal digits of text_hash + ".sh".
std::string start_script_file_name(std::string_view script);

}  // namespace lumo::terminal
