// Putting the project's root folder back after it showed a workspace: its previous branch (or
// commit) checked out again, its files made exactly those of the root snapshot taken before, and
// a check that nothing was left behind. Both a failed start and the end of showing a workspace
// use it, with the repository's restore claim held by the caller.
#pragma once

#include "base/Result.h"
#include "workspace/FolderIdle.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

class RestoreSession;

// Called after each step that changes the root folder or the state of showing a workspace, with
// the step's name, so that a test can end the process there as a crash would.
using SpotlightHook = std::function<void(std::string_view step)>;

// After a restore into the root: the files checked against the snapshot, the session completed
// and its note (files changed while it ran, kept in a copy) posted to the project's newest chat.
// The comparison's error, after the session is completed all the same.
Result<void> after_root_restore(const RestoreContext& context, std::unique_ptr<RestoreSession> session,
                                std::string_view snapshot, const nlohmann::ordered_json& op);

// Checks `previous` out again (none when empty), then, when the root snapshot was taken on top of
// it, restores the root snapshot's files (the extra paths considered too, the leave paths left as
// they are) and checks that only ignored files the workspace brought in differ. Without a root
// snapshot to restore, the tracked files must match the checkout.
Result<void> put_root_back(const RestoreContext& context, const std::filesystem::path& top,
                           std::string_view previous, const std::optional<std::string>& root_snapshot,
                           const std::vector<std::string>& extra, const std::set<std::string>& leave,
                           const nlohmann::ordered_json& op, const SpotlightHook& hook = {});

}  // namespace lumo::workspace
