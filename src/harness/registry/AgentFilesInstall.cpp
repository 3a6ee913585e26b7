/*
 * Puts the helper scripts, the helper program's copies and the agent skill under the user's home
 * folder. The skill text is built once from the home path and goes unchanged to the helper folder
 * and to both user-level skill folders. File write results are dropped and a failed helper copy is
 * only logged, so neither keeps the later steps from running.
 */
#include "harness/registry/AgentFilesInstall.h"

#include "harness/registry/AgentSkill.h"
#include "harness/registry/HelperCopies.h"
#include "harness/registry/HelperTools.h"
#include "platform/AgentFiles.h"
#include "platform/FileAccess.h"

#include <fmt/format.h>

namespace lumo::harness {

namespace fs = std::filesystem;

void install_agent_files(const AgentFilesSetup& setup, HelperTrust& trust, base::Clock& clock, base::Logger& log) {
  auto folder = helper_tools_dir(setup.home);
  if (!folder) return;
  // The return above also guards this dereference: without a home folder there is no helper folder
  // to go on with.
  const std::string home_text = setup.home->string();
  const std::string skill = windows_skill_text(home_text);

  // Only the user may change what agents run without a card.
  (void)platform::create_dirs(*folder, platform::DirAccess::Private);
  for (std::string_view name : kAgentHelperFiles) {
    // Only SKILL.md is filled from the text built above, because that text depends on the home
    // path.
    std::string_view text = name == "SKILL.md" ? std::string_view(skill) : helper_script_text(name);
    // Whether it changed is not needed.
    (void)write_file_if_changed(*folder / name, text, clock, log, platform::WriteAccess::Private);
  }

  if (auto program = helper_exe_path(setup.app_program, log)) {
    HelperInstall install{*program, *folder, *setup.home / ".lumo" / kHelperInstallLock};
    auto placed = trust.install_helpers_locked(install);
    // Three outcomes: an error is logged, true is logged as placed, and false passes silently.
    if (!placed)
      log.line(fmt::format("[lumo] skill helpers: {}", placed.error().message()));
    else if (*placed)
      log.line(fmt::format("[lumo] skill helpers placed in {}", folder->string()));
  } else {
    log.line("[lumo] skill helpers: no executable to copy");
  }

  for (std::string_view sub : {".claude/skills", ".agents/skills"}) {
    const fs::path skills = *setup.home / sub;
    // Whether it changed is not needed.
    (void)write_skill_folder(skills / "lumo-agent", skill, Gitignore::No, clock, log);
    platform::remove_legacy_skill_dir(skills / "lumo", clock);
  }
}

}  // namespace lumo::harness
