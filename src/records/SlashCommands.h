// The slash commands an agent reported, kept in "commands/<agent>.json" (per project and shared) so
// the front end can offer them before the agent runs again.
#pragma once

#include "base/Result.h"
#include "records/HarnessId.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {
class JsonWriter;
}  // namespace lumo::base

namespace lumo::records {

struct Cmd {
  std::string name;
  std::string desc;
  std::string hint;  // for the command's argument
  bool builtin = false;
  std::vector<std::string> aliases;  // written only when not empty

  bool operator==(const Cmd&) const = default;
};

// The file's record, "at" (when written, Unix ms) and the commands in the agent's order. (Its
// messages call it "Saved".)
struct SavedCommands {
  std::uint64_t at = 0;
  std::vector<Cmd> commands;

  bool operator==(const SavedCommands&) const = default;
};

// The file's text: compact, "at" first.
std::string write_slash_commands_json(std::uint64_t at, const std::vector<Cmd>& commands);
// One bad command fails the whole file.
Result<SavedCommands> parse_slash_commands_json(std::string_view text);

// "claude.json", "codex.json", ...
std::string slash_commands_file_name(HarnessId agent);

// The reported list as it is kept, in its order: leading "/" removed from names; empty names,
// the program's own skill ("lumo", "lumo-agent", "lumo:SKILL", "lumo-agent:SKILL", also after
// leading "$"), Claude Code's "loop" and Codex's "plan" dropped; of equal names the first stays.
// An empty result means neither file is touched.
std::vector<Cmd> clean_reported_commands(HarnessId agent, std::vector<Cmd> reported);

// What the front end offers: the project's list, else the shared list, else nothing. Each is
// absent when its file is missing or does not parse.
std::vector<Cmd> agent_slash_commands(std::optional<std::vector<Cmd>> project,
                                      std::optional<std::vector<Cmd>> shared);

// The name of the listed command a typed text runs: the text (leading white space skipped) begins
// with "/", and the first word after it is a command's name or one of its aliases (exact case).
// None for any other text, so a path like "/usr/bin" is sent as ordinary text.
std::optional<std::string> find_slash_command(const std::vector<Cmd>& commands, std::string_view text);

template <class T>
struct ValueWriter;

// A command is also written inside activity items.
template <>
struct ValueWriter<Cmd> {
  static void write(base::JsonWriter& w, const Cmd& cmd);
};

}  // namespace lumo::records
