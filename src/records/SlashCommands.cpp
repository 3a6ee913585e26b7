/*
 * Cleans the commands an agent reports, stores them with a time, and later finds the one a typed
 * text means. Names are kept without their leading slash, and the lookup depends on that, since it
 * takes the slash off the typed text before comparing. Between storing and lookup, the project's
 * list is chosen over the shared one as a whole; the two are never merged.
 */
#include "records/SlashCommands.h"

#include "base/Text.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <algorithm>
#include <array>

namespace lumo::records {

template <>
struct RecordKeys<Cmd> {
  static constexpr std::string_view name = "Cmd";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("name", &Cmd::name), key("desc", &Cmd::desc), key("hint", &Cmd::hint),
                      key("builtin", &Cmd::builtin), key("aliases", &Cmd::aliases).if_not_empty());
};

template <>
struct RecordKeys<SavedCommands> {
  static constexpr std::string_view name = "Saved";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("at", &SavedCommands::at), required("commands", &SavedCommands::commands));
};

void ValueWriter<Cmd>::write(JsonWriter& w, const Cmd& cmd) {
  detail::write_record(w, cmd);
}

std::string write_slash_commands_json(std::uint64_t at, const std::vector<Cmd>& commands) {
  return to_json_text(SavedCommands{at, commands});
}

Result<SavedCommands> parse_slash_commands_json(std::string_view text) {
  return read_json<SavedCommands>(text);
}

std::string slash_commands_file_name(HarnessId agent) {
  std::string name(harness_id_text(agent));
  name += ".json";
  return name;
}

// The whole name must match once the "$" signs are gone: "$$lumo" is the program's own,
// "lumo-extra" is not.
static bool is_own_skill(std::string_view name) {
  while (name.starts_with('$'))
    name.remove_prefix(1);
  static constexpr std::array<std::string_view, 4> kOwn = {"lumo", "lumo-agent", "lumo:SKILL",
                                                           "lumo-agent:SKILL"};
  return std::ranges::find(kOwn, name) != kOwn.end();
}

std::vector<Cmd> clean_reported_commands(HarnessId agent, std::vector<Cmd> reported) {
  std::vector<Cmd> kept;
  for (auto& cmd : reported) {
    std::string_view name = base::trim(cmd.name);
    while (name.starts_with('/'))
      name.remove_prefix(1);
    if (name.empty() || is_own_skill(name)) continue;
    if (agent == HarnessId::Claude && name == "loop") continue;
    if (agent == HarnessId::Codex && name == "plan") continue;
    // Kept names are already trimmed and stripped, so "/help" and "help" count as equal here and
    // the later one is dropped.
    if (std::ranges::any_of(kept, [&](const Cmd& k) { return k.name == name; })) continue;
    // The name is a view into the very string being replaced, so a separate string is built from
    // it before the assignment.
    cmd.name = std::string(name);
    kept.push_back(std::move(cmd));
  }
  return kept;
}

std::vector<Cmd> agent_slash_commands(std::optional<std::vector<Cmd>> project,
                                      std::optional<std::vector<Cmd>> shared) {
  // A project list that is present but empty still wins, and the shared list is then not offered.
  if (project) return std::move(*project);
  if (shared) return std::move(*shared);
  return {};
}

std::optional<std::string> find_slash_command(const std::vector<Cmd>& commands, std::string_view text) {
  text = base::trim_start(text);
  if (!text.starts_with('/')) return std::nullopt;
  const std::string words = base::collapse_white_space(text.substr(1));
  // When no space follows, as in "/help", the search gives npos and substr takes the whole text. A
  // lone "/" leaves an empty word, which is refused next.
  const std::string_view word = std::string_view(words).substr(0, words.find(' '));
  if (word.empty()) return std::nullopt;
  // List order decides before the kind of match does: if the first command has the alias "r" and
  // the second is named "r", the first one is returned. An alias match gives the command's real
  // name, not the word typed.
  for (const Cmd& command : commands) {
    if (command.name == word) return command.name;
    if (std::ranges::find(command.aliases, word) != command.aliases.end()) return command.name;
  }
  return std::nullopt;
}

}  // namespace lumo::records
