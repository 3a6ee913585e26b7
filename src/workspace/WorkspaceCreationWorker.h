// The background end of a reserved workspace: the worktree is made for the chat, and its set-up
// starts; or, when git can't make it, the chat moves to the project folder itself and its set-up
// shows why.
#pragma once

#include "records/Session.h"
#include "workspace/SetupContext.h"

#include <functional>
#include <string_view>

namespace lumo::workspace {

class SetupRunner;
class SetupTable;

// Told the saved chat record after a failed creation moved the chat to the root workspace (the
// application announces it when the chat is the active one).
using ChatMoved = std::function<void(const records::Session& chat)>;

// Makes the reserved workspace `workspace_id` of the chat `sid` (finish_pending_workspace). Made:
// the line "[lumo] workspace <name> made for <sid> in <ms> ms", "lumo://workspaces-synced" with
// {"folder"}, and the workspace's set-up started. Not made: the line "[lumo] worktree create
// failed (<error>); this chat works in the project folder", the reserved record removed (but for
// what remove_unmade_workspace_record leaves to the next start), the chat
// (when it has a record) pointed at the root workspace and saved, its set-up marked failed with
// the error, and "lumo://workspaces-synced", in that order. Events go to the table's application.
// Blocks while git runs: the caller's thread is the background one.
void workspace_creation_worker(const SetupContext& context, SetupTable& table, SetupRunner& runner,
                               std::string_view project_folder, std::string_view workspace_id,
                               std::string_view sid, const ChatMoved& chat_moved = {});

}  // namespace lumo::workspace
