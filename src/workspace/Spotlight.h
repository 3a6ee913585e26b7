// Spotlight: one workspace of a project shown in the project's root folder, the folder the user's
// editors, servers and tools are bound to. Entering makes the root's files an exact copy of the
// workspace's current files on a detached HEAD at a snapshot of them, after a snapshot of the
// root itself is kept under "refs/lumo-spotlight/root" and the state file is written; leaving
// puts the root back, keeping what the user committed meanwhile and refusing while the root holds
// changes not committed. Both finish an entering or leaving that a crash cut short.
#pragma once

#include "base/Result.h"
#include "workspace/FolderIdle.h"
#include "workspace/SpotlightRootBack.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// Shows the workspace in the project's root folder: the state object as written, with `settled`
// true, `prints` and, when some files came back only as git checks them out, `note`.
Result<nlohmann::ordered_json> enter_spotlight(const RestoreContext& context, std::string_view project_folder,
                                               std::string_view workspace_id, const SpotlightHook& hook = {});

// Puts the root folder back as it was before Spotlight; the note about commits made meanwhile,
// when there were any.
Result<std::optional<std::string>> exit_spotlight(const RestoreContext& context, std::string_view project_folder,
                                                  const SpotlightHook& hook = {});

// Checks the workspace snapshot out in the root and makes the root's files exactly the
// snapshot's (the removed paths gone, the leave paths untouched), then checks that they are.
Result<void> show_snapshot_in_root(const RestoreContext& context, const std::filesystem::path& top,
                                   std::string_view snapshot, const std::vector<std::string>& removed,
                                   const std::set<std::string>& leave, const nlohmann::ordered_json& op,
                                   const SpotlightHook& hook = {});

}  // namespace lumo::workspace
