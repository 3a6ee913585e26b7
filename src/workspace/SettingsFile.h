// A project's committed workspace settings: ".lumo/settings.toml" (the set-up, archive and run
// scripts and the files to copy into new workspaces) and the plain list of file patterns
// ".lumoinclude" in the repository's top folder. Reading never fails: a missing file gives empty
// settings, a broken one empty settings and one log line.
#pragma once

#include "records/Workspace.h"
#include "records/WorkspaceSettings.h"
#include "workspace/SetupContext.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::workspace {

// Where the settings in force come from.
inline constexpr std::string_view kFromWorkspace = "workspace";  // the worktree's own file
inline constexpr std::string_view kFromProject = "project";      // the project's file

// "<folder>/.lumo/settings.toml": empty settings when it can't be read (missing, a folder, not
// UTF-8), nothing logged; when it doesn't parse, empty settings and the line
// "[lumo] <path>: <error>".
records::WsSettings read_settings_toml(const std::filesystem::path& folder, base::Clock& clock,
                                       base::Logger& log);

// The include patterns of a repository's top folder: the "files" of its settings (`top_settings`,
// read_settings_toml of `top`), then the lines of its ".lumoinclude", each trimmed; empty entries
// and those that begin with "#" dropped; repeats kept.
std::vector<std::string> include_patterns(const std::filesystem::path& top, const records::WsSettings& top_settings,
                                          base::Clock& clock);

struct WorkspaceSettingsRead {
  records::WsSettings settings;
  std::optional<std::string> source;  // kFromWorkspace, kFromProject, or none
  // Why the file in force doesn't parse (its settings are then the empty ones), for the page to
  // say so; none when it reads.
  std::optional<std::string> fault;
};

// The settings that apply to a workspace: a worktree's own ".lumo/settings.toml" when it has one
// ("workspace"), else the file in `top`, the top folder of the project's repository (repo_toplevel
// of the project folder; none when there is no repository) ("project"), else empty settings with
// no source. The root workspace always reads the project's. A file that doesn't parse is logged
// as read_settings_toml logs it and its error kept in `fault`.
WorkspaceSettingsRead read_workspace_settings(const SetupContext& context, const records::Workspace& workspace,
                                              const std::optional<std::filesystem::path>& top);

// The same, but never a worktree's own file: for the project as a whole, and for a workspace
// whose branch came from someone else (a pull request), whose settings must not choose what runs
// on the user's machine.
WorkspaceSettingsRead read_project_settings(const SetupContext& context,
                                            const std::optional<std::filesystem::path>& top);

}  // namespace lumo::workspace
