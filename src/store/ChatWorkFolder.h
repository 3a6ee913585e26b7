// Where a chat's agent works: its workspace's folder, or the project folder.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/Session.h"

#include <filesystem>
#include <string_view>

namespace lumo::store {

// The folder of the chat's workspace when the chat has one whose record names a folder that
// still exists, else the project folder.
std::filesystem::path chat_work_folder(const platform::DataFolder& data, std::string_view project_folder,
                                       const records::Session& session);
// The same in a project already looked up.
std::filesystem::path chat_work_folder(const platform::ProjectDir& project, const records::Session& session);
// The folder the chat's turns ran in, where its checkpoints belong: chat_work_folder, except that a
// chat whose own workspace's folder is gone (archived, or removed from outside) gets the error
// "This chat's workspace folder is gone (archived or removed) — restore the workspace to undo, redo
// or revert its turns.": the project folder it falls back to for a new turn holds other work, which
// putting it back to one of the workspace's checkpoints would replace.
Result<std::filesystem::path> chat_turns_folder(const platform::DataFolder& data,
                                                std::string_view project_folder,
                                                const records::Session& session);
// Whether the chat's workspace was archived: its folder is gone, so the chat's turn would run in
// the project folder.
bool in_archived_workspace(const platform::ProjectDir& project, const records::Session& session);

}  // namespace lumo::store
