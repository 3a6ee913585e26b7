// The user's own set-up choice for a project ("setup.json" in the project's data folder, never in
// git): a set-up script, files to copy into each new workspace and a run command. Also what the
// settings panel shows of both choices, the project's set-up script, and the move of a
// workspace's new or changed ".lumo/settings.toml" into the user's own choice.
#pragma once

#include "base/Result.h"
#include "records/Workspace.h"
#include "records/WorkspaceSettings.h"
#include "workspace/SettingsFile.h"
#include "workspace/SetupContext.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumo::workspace {

using Mine = records::WsSetup;

// The file's name in the project's data folder.
inline constexpr std::string_view kSetupJson = "setup.json";

// No script, the one file pattern ".env*", no run command: what a project without a readable
// "setup.json" gets.
Mine default_mine();
// Each entry trimmed; empty ones dropped; order kept.
std::vector<std::string> clean_setup_files(const std::vector<std::string>& files);
// The choice as the JSON object {"script", "files", "run"}, as the set-up description holds it.
nlohmann::ordered_json serialize_mine(const Mine& mine);

// The project's choice; default_mine when the data folder can't be had or the file is missing,
// unreadable, or doesn't read (a key given twice included).
Mine read_setup_json(const SetupContext& context, std::string_view project_folder);
// Saves the choice: script line ends "\r\n" made "\n", the files cleaned, the run command trimmed;
// written whole and atomically, under the file's lock. A file there that doesn't read is set
// aside first ("setup.json.bad-<unix ms>"). Errors: "no project folder", or the write's own.
Result<void> save_workspace_setup(const SetupContext& context, std::string_view project_folder,
                                  std::string_view script, const std::vector<std::string>& files,
                                  std::string_view run);

// How a worktree's ".lumo/settings.toml" differs from its base: "new" (not there at the base, or
// no base known), "changed", or none (the same, no such file, or the root workspace).
std::optional<std::string> settings_file_change(const SetupContext& context,
                                                const records::Workspace& workspace);

// Makes the settings a workspace added or changed the user's own choice: their script, include
// list and run command (each where given) go into "setup.json"; a new file is deleted again (and
// its removal committed when git tracks it, "Keep the Lumo settings just for me (moved into
// Lumo)"); a changed one is put back to its base. Errors: "no such workspace", "this workspace's
// .lumo/settings.toml isn't new or changed", a file's or git's own error text.
Result<void> keep_settings_as_mine(const SetupContext& context, std::string_view project_folder,
                                   std::string_view workspace_id);

// The project's set-up script: the "setup" of the top folder's settings (`top_settings`,
// read_settings_toml of `top`; label ".lumo/settings.toml"), else the full path of the first
// script file in its ".lumo" folder (label ".lumo/<name>"): "setup.sh", then Windows' "setup.ps1"
// and "setup.cmd" (which fail with a clear message when run here).
struct ProjectSetupScript {
  std::string script;
  std::string label;
  bool is_file = false;
};
std::optional<ProjectSetupScript> find_project_setup_script(const std::filesystem::path& top,
                                                            const records::WsSettings& top_settings);

// What a workspace's set-up takes from the settings in force (`read`, as read_workspace_settings
// or read_project_settings give them for the same `top`) and from the project's top folder: the
// files to copy (the settings' own, then the top's include_patterns, each once) and the set-up
// script (the settings' own, else the top's find_project_setup_script). Without a top, only what
// the settings give.
struct WorkspaceSetupPlan {
  std::vector<std::string> files;
  std::optional<ProjectSetupScript> script;
};
WorkspaceSetupPlan workspace_setup_plan(const SetupContext& context, const WorkspaceSettingsRead& read,
                                        const std::optional<std::filesystem::path>& top);

// The port part of the settings panel: a workspace's block (first port and count), null, or
// without a workspace the number of ports each workspace gets (platform::Settings::ports_per_workspace).
struct PortBlockShown {
  std::uint16_t base = 0;
  std::uint32_t count = 0;
};
using SetupPorts = std::variant<std::monostate, PortBlockShown, std::uint32_t>;

// The settings panel's object (compact JSON): {"root", "repo": {"script", "files", "run",
// "source", "from", "local"}, "mine", "ports"}. `workspace` is the workspace asked about (the
// caller finds it, or the root workspace for an id without a record); none for the project as a
// whole. Never fails: what can't be read is null or empty.
std::string describe_workspace_setup(const SetupContext& context, std::string_view project_folder,
                                     const records::Workspace* workspace, const SetupPorts& ports);

}  // namespace lumo::workspace
