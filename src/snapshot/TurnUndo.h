// Undo and redo of a chat's latest turn: an undo puts the chat's work folder back to the
// checkpoint taken before the turn and keeps the files it replaced under a redo ref; a redo brings
// those files back. Both hand the files to the checkpoint restore, which records the undo or redo
// in the chat's transcript; the agent's own history is cut before the chat's next turn.
#pragma once

#include "base/Result.h"
#include "workspace/FolderIdle.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace lumo::snapshot {

// What undo and redo work with; all must outlive each call.
struct TurnUndoContext {
  workspace::RestoreContext restores;
  // Whether a turn of the chat runs now.
  std::function<bool(std::string_view sid)> chat_running;
};

// Undoes turn `n` of the chat, which must be its latest turn not undone yet.
Result<void> undo_turn(const TurnUndoContext& context, std::string_view project_folder, std::string_view sid,
                       const std::filesystem::path& work_folder, std::uint64_t n);

// Redoes the chat's most recently undone turn.
Result<void> redo_turn(const TurnUndoContext& context, std::string_view project_folder, std::string_view sid,
                       const std::filesystem::path& work_folder);

}  // namespace lumo::snapshot
