// The root workspace: the project folder itself, the one record of a project whose `implicit`
// is true ("main"), made on first need and then kept.
#pragma once

#include "platform/Forward.h"
#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <string_view>

namespace lumo::workspace {

// The id and the name of the root workspace.
inline constexpr std::string_view kRootWorkspaceId = "main";

// The project's root record: the newest record with `implicit` set, or a new one, saved, on the
// repository's current branch (empty when the folder is no repository or HEAD is detached). A
// kept record's branch is not brought up to date. Never fails: a record that can't be saved is
// returned all the same, and made again on the next call.
records::Workspace ensure_root_workspace(const GitRunner& git, const platform::DataFolder& data,
                                         std::string_view project_folder);

}  // namespace lumo::workspace
