// What a background update of one agent runs, decided from how its program was installed: the
// method ("npm", "native" or "upgrade"), the command line kept in the log (a PowerShell line on
// Windows, the shell form of the argument vector elsewhere), the argument vector that really runs,
// and the folders of the install whose running programs hold the update back. Plus the version
// texts the decision compares.
#pragma once

#include "harness/updates/UpdateGuard.h"
#include "harness/updates/UpdateRun.h"
#include "platform/AgentPrograms.h"
#include "platform/PathText.h"
#include "records/HarnessId.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::harness {

// The first maximal run of digits and dots that holds exactly two dots, neither at its ends nor
// side by side: "Claude Code 2.1.5 (native)" gives "2.1.5"; "1.2.3.4" and "v1.2" give none.
std::optional<std::string> extract_version_triple(std::string_view text);
// Whether a is older than b, compared number by number at "."; a prefix is older. False when a
// part of either does not read as an unsigned 64-bit number.
bool version_is_older(std::string_view a, std::string_view b);

// The agent's program as found, with what the update decision needs of it.
struct UpdateTarget {
  records::HarnessId agent = records::HarnessId::Claude;
  std::filesystem::path program;    // as found
  std::filesystem::path real_path;  // the file it really runs, canonical when that could be had
  platform::InstallKind kind;       // of the real path (Claude Code's native installer recognised)
  bool in_place = true;             // the install's node_modules folder can be written
  std::string latest;               // the exact version triple to install
  std::optional<std::filesystem::path> home;
  // The children's search path; npm is looked for with the program's folder in front of it.
  std::string search_path;
};

struct AgentUpdatePlan {
  std::string how;
  std::string command_text;
  UpdateArgv argv;
  InstallRoots roots;
};

// Claude Code's program as its native installer puts it: "<home>/.local/bin/claude.exe" on
// Windows, "<home>/.local/bin/claude" here.
bool is_claude_native_program(std::string_view program, const std::optional<std::filesystem::path>& home,
                              platform::PathStyle style);

// The command line of the update as the log and the state keep it, by the rules of `style`.
std::optional<std::string> update_command_text(const UpdateTarget& target, platform::PathStyle style);

// The whole plan, or none when this install is not updated here (an install kind or agent
// without a command, an npm folder that can't be written, a package name that isn't valid).
std::optional<AgentUpdatePlan> plan_agent_update(const UpdateTarget& target,
                                                 platform::PathStyle style = platform::native_path_style());

}  // namespace lumo::harness
