/*
 * Turns the built-in skill text into the version agents read, then writes it into skill folders.
 * The rewriting is a chain of exact text replacements, so each phrase constant must match the
 * built-in text as it stands at that step, and the order of the steps matters. The per-turn
 * install builds the text once, writes it into both subfolders, and uses the write results to tell
 * a rewritten skill from a new one.
 */
#include "harness/registry/AgentSkill.h"

#include "base/Text.h"
#include "harness/detail/AgentFileTexts.h"
#include "harness/registry/HelperTools.h"
#include "platform/AgentFiles.h"
#include "platform/FileTree.h"

#include <fmt/format.h>

namespace lumo::harness {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScriptPrefix = "python3 ~/.lumo/skill/lumo/";
// Ends with the opening quote of the JSON argument, so what follows on the line is the JSON and
// its closing quote.
constexpr std::string_view kAskLinePrefix = "python3 ~/.lumo/skill/lumo/lumo_ask.py '";
constexpr std::string_view kSkillSubfolders[] = {".claude/skills", ".agents/skills"};

constexpr std::string_view kAskWaits = "window with buttons and waits for the answer:";
constexpr std::string_view kAskWaitsStdin =
    "window with buttons and waits for the answer. The JSON goes in on stdin (as an argument PowerShell would\n"
    "drop its quotes); for text that isn't English, write it to a file and pass `'@<file>'` instead. In an ask\n"
    "mode the user may see a permission card for it first; wait, that's expected:";
constexpr std::string_view kSameThing = "scripts \u2014 they do the same thing.\n";
// Repeats kSameThing at its start because it replaces that sentence and then adds the rule after
// it.
constexpr std::string_view kSameThingAndRule =
    "scripts \u2014 they do the same thing.\n\nIn an ask mode Lumo lets a script call go without a permission "
    "card only when it is exactly the\nscript's path as written below, then arguments made of letters, digits, "
    "spaces and `. , : / = + - _ ? !`,\neach plain or in one pair of plain quotes. Anything else in it (`#`, "
    "`;`, `(`, `$`, a quote inside an argument, a pipe,\n`@<file>`) shows the user a card first. Keep task "
    "names and reports to those characters when you can.\n";
// Includes the closing code fence, so the replacement has to bring its own.
constexpr std::string_view kHandoffBlock =
    "python3 ~/.lumo/skill/lumo/lumo_handoff.py <chain-id> done <<'EOF'\nwhat you did, where things are, what "
    "the next step must know\nEOF\n```\n";
// Starts with a space because it is appended directly to the tool's command.
constexpr std::string_view kHandoffOneLine =
    " <chain-id> done 'what you did, where things are, what the next step must know'\n```\n\nThe note is one "
    "single-quoted argument. On one line, with only letters, digits, spaces and\n`. , : / = + - _ ? !`, it "
    "goes without a permission card. It may span lines, or hold a `'` (in PowerShell write it twice, `''`; in "
    "Git Bash use a here-document instead:\n`<<'EOF'`, the note, then `EOF` on its own line), but then the "
    "user sees a card first, and in plan mode it is refused.\n";
constexpr std::string_view kIgnoreAll = "*\n";

}  // namespace

std::string_view builtin_skill_text() {
  return detail::agent_file_text("SKILL.md");
}

std::string_view helper_script_text(std::string_view name) {
  // The same lookup would also find the skill text, which is not a script, so that name is turned
  // away first.
  if (name == "SKILL.md") return {};
  return detail::agent_file_text(name);
}

std::string windows_skill_text(std::string_view home_text, platform::PathStyle style) {
  // The multi-line phrases hold bare line feeds and would not match text with CRLF line ends.
  std::string text = base::crlf_to_lf(builtin_skill_text());
  text = base::replace_all(text, kAskWaits, kAskWaitsStdin);
  text = base::replace_all(text, kSameThing, kSameThingAndRule);

  const std::string ask = helper_tool_command(home_text, "lumo_ask", style);
  std::string piped;
  for (std::string_view line : base::split(text, '\n')) {
    // A line ending in `lumo_ask.py '{"a":1}'` becomes `echo '{"a":1}' | <ask command>`: the
    // format restores the opening quote that the prefix took away.
    if (line.starts_with(kAskLinePrefix))
      piped += fmt::format("echo '{} | {}", line.substr(kAskLinePrefix.size()), ask);
    else
      piped += line;
    piped += '\n';
  }
  // split gives a last, empty piece after the text's final line feed; its line feed is the one
  // more that ends the text.
  text = std::move(piped);

  // Must run before the loop below, which rewrites the `python3 ... lumo_handoff.py` start that
  // this block is matched by.
  text = base::replace_all(text, kHandoffBlock,
                     helper_tool_command(home_text, "lumo_handoff", style) + std::string(kHandoffOneLine));
  // Catches the script mentions that the ask and hand-off steps left.
  for (std::string_view tool : kHelperToolNames)
    text = base::replace_all(text, fmt::format("{}{}.py", kScriptPrefix, tool),
                       helper_tool_command(home_text, tool, style));
  return text;
}

SkillWrite write_skill_folder(const fs::path& folder, std::string_view skill_text, Gitignore gitignore,
                              base::Clock& clock, base::Logger& log) {
  SkillWrite result;
  // Looked up before the write, since afterwards the file would be there in either case.
  result.existed = platform::path_exists(folder / "SKILL.md");
  result.changed = write_file_if_changed(folder / "SKILL.md", skill_text, clock, log);
  // Whether it changed is not needed.
  if (gitignore == Gitignore::Yes) (void)write_file_if_changed(folder / ".gitignore", kIgnoreAll, clock, log);
  return result;
}

bool install_project_skill(std::string_view folder, std::string_view home_text, base::Clock& clock,
                           base::Logger& log) {
  // A blank folder would otherwise give a path such as ".claude/skills" relative to the process's
  // current folder.
  if (base::is_blank(folder)) return false;
  const std::string skill = windows_skill_text(home_text);
  bool refreshed = false;
  for (std::string_view sub : kSkillSubfolders) {
    const fs::path skills = fs::path(std::string(folder)) / sub;
    SkillWrite written = write_skill_folder(skills / "lumo-agent", skill, Gitignore::Yes, clock, log);
    // One rewritten copy is enough: if the first folder's skill is new and the second's is
    // outdated, the result is true.
    refreshed = refreshed || (written.existed && written.changed);
    platform::remove_legacy_skill_dir(skills / "lumo", clock);
  }
  return refreshed;
}

}  // namespace lumo::harness
