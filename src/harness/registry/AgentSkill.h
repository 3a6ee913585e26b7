// The `lumo-agent` skill that teaches agents how to work in a Lumo voice session, and the files
// written beside it: the skill text pointing agents at the helper tools' copies, the skill
// folders under the user's home and each chat's working folder, and the built-in helper scripts.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/PathText.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace lumo::harness {

// The built-in skill text (LF line ends); its commands run the helper scripts with python3.
std::string_view builtin_skill_text();
// A built-in helper script ("lumo_ask.py" ..., and "lumo_channel.py", the module they import) with
// LF line ends; empty for any other name.
std::string_view helper_script_text(std::string_view name);

// The skill text every SKILL.md holds: the built-in text with its script commands turned into
// the tool copies' commands under `home_text` (helper_tool_command), the ask example piped into
// the ask tool, the hand-off note on one line, and the rule for calls without a permission card.
std::string windows_skill_text(std::string_view home_text,
                               platform::PathStyle style = platform::native_path_style());

enum class Gitignore { No, Yes };

struct SkillWrite {
  bool existed = false;  // SKILL.md was there before
  bool changed = false;  // SKILL.md was written
};

// Writes `folder`/SKILL.md with `skill_text` (only when it changed) and, when asked, a
// ".gitignore" of "*" so git ignores the whole skill folder.
SkillWrite write_skill_folder(const std::filesystem::path& folder, std::string_view skill_text,
                              Gitignore gitignore, base::Clock& clock, base::Logger& log);

// The per-turn install into a chat's working folder: ".claude/skills/lumo-agent" and
// ".agents/skills/lumo-agent" with SKILL.md and .gitignore, and an outdated "lumo" skill folder
// beside each removed. True when an existing SKILL.md was rewritten (the agent should read its
// skill again); a folder blank after trimming, or a newly made skill, gives false.
bool install_project_skill(std::string_view folder, std::string_view home_text, base::Clock& clock,
                           base::Logger& log);

}  // namespace lumo::harness
