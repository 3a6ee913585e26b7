// Putting a workspace's files back to a turn checkpoint: undo, redo and revert all end here. The
// files as they are just before are saved first, as a snapshot that a ref keeps, so nothing is
// lost; a snapshot checkpoint then comes back exactly under the restore journal, and a plain
// commit through git's own restore.
#pragma once

#include "base/Result.h"
#include "workspace/FolderIdle.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// Restores the folder to the checkpoint commit. `op` describes the restore for the journal and
// the chat ("kind", "folder", "sid", "n"); "held", "keep" and "notes" are added to it. The
// submodules that stayed at a newer commit, or the error text as it is.
Result<std::vector<std::string>> restore_to_checkpoint(const RestoreContext& context,
                                                       const std::filesystem::path& folder,
                                                       std::string_view checkpoint_commit,
                                                       std::string_view snapshot_message, std::string_view keep_ref,
                                                       nlohmann::ordered_json& op);

// Reverts the workspace folder of a chat to its checkpoint `n`, keeping the files from before
// under "refs/lumo-revert/<sid>/<n>-<uuid>"; the checkpoint's commit. Errors after the claim read
// "Revert couldn't finish: ...", except "no such checkpoint" and "bad checkpoint".
Result<std::string> revert_to_checkpoint(const RestoreContext& context, std::string_view project_folder,
                                         std::string_view sid, const std::filesystem::path& workspace_folder,
                                         std::uint64_t n);

// The paths a redo removed that were made after the undo: gone now, and not in the tree of the
// op's checkpoint either.
Result<std::vector<std::string>> files_made_after_undo(const RestoreContext& context,
                                                       const std::filesystem::path& top,
                                                       const nlohmann::ordered_json& op,
                                                       const std::vector<std::string>& removed);

}  // namespace lumo::workspace
