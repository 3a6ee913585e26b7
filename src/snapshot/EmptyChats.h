// Chats that were opened and never used: whether a chat's folder holds anything of its own, and
// removing a chat that neither its folder nor its record shows any use of, together with the
// workspace made for it when nothing else needs that workspace and it holds no changes.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/Session.h"
#include "snapshot/SnapshotGit.h"

#include <string_view>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::snapshot {

// Removes a workspace with its worktree, branch, refs and record (the workspace code does it).
class WorkspaceDeletion {
 public:
  virtual ~WorkspaceDeletion() = default;
  virtual Result<void> delete_workspace(std::string_view project_folder, std::string_view workspace_id) = 0;
  // Called once a chat is sure to go, before anything of it is removed.
  virtual void before_remove(std::string_view /*sid*/) {}
};

// True when the chat's folder holds anything beyond its record, empty files and a transcript of
// successful set-up entries; also when the project's chats folder can't be found or the
// transcript can't be read (when in doubt, a chat is kept). False for a missing folder.
bool transcript_has_messages(const platform::DataFolder& data, std::string_view project_folder, std::string_view sid);
bool transcript_has_messages(const platform::ProjectDir& project, std::string_view sid);

// Removes the chat's folder when the chat is empty and its record shows no use; its workspace
// goes with it unless it is the project's own, another chat works in it, it has changes, or its worktree is
// still being made (the chat then stays for a later sweep).
// True when the chat was removed (or was gone already), false when it stays; fails, leaving the
// chat, when the workspace or the folder can't be removed.
Result<bool> remove_chat_if_empty(const platform::DataFolder& data, const GitRunner& git,
                                  WorkspaceDeletion& workspaces, std::string_view project_folder,
                                  std::string_view sid);

}  // namespace lumo::snapshot
