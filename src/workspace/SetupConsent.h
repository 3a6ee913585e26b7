// The user's agreement to a project's own scripts. A script that came with the project (the "setup"
// or "archive" of its ".lumo/settings.toml", or a set-up script file in its ".lumo" folder) runs on
// this machine only once the user has agreed to it for that project, and again each time it changes:
// the agreement is kept per project as the SHA-256 of what runs (the command text, or the script
// file's bytes) in "setup-allowed.json" in the project's data folder. The user's own set-up
// ("setup.json", never in git) needs no agreement.
#pragma once

#include "base/Result.h"
#include "workspace/SetupChoice.h"
#include "workspace/SetupContext.h"
#include "workspace/SetupTable.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::workspace {

// The file's name in the project's data folder: {"allowed": [<SHA-256 in hex>, ...]}, newest last.
inline constexpr std::string_view kSetupAllowedJson = "setup-allowed.json";
// How many agreed versions a project keeps; the oldest go first.
inline constexpr std::size_t kAllowedScriptsKept = 32;

// What runs, as the user is shown it and its agreement is kept by: the command text, or the
// bytes of the script file (nullopt when the file can't be read).
std::optional<std::string> project_script_content(const ProjectSetupScript& script);

// Whether the user agreed to the script whose content has this SHA-256 for the project.
bool project_script_allowed(const SetupContext& context, std::string_view project_folder,
                            std::string_view sha256);
// Keeps the agreement. Errors: "no project folder", or the file's own.
Result<void> allow_project_script(const SetupContext& context, std::string_view project_folder,
                                  std::string_view sha256);

enum class ScriptGate { Run, Declined, Unreadable };

// Whether the project's script may run now: Run when the user agreed to this very content before,
// or agrees now (asked through `app`, which blocks until the answer; the agreement is then kept);
// Declined when the user says no or there is no one to ask; Unreadable when its file can't be
// read. A script file that changes while the user is asked is asked about again.
ScriptGate gate_project_script(const SetupContext& context, SetupApp* app, ProjectScriptAsk ask,
                               const ProjectSetupScript& script);

}  // namespace lumo::workspace
