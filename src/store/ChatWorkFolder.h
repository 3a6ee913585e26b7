// Where a chat's agent works: its workspace's folder, or the project folder.
#pragma once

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
// Whether the chat's workspace was archived: its folder is gone, so the chat's turn would run in
// the project folder.
bool in_archived_workspace(const platform::ProjectDir& project, const records::Session& session);

}  // namespace lumo::store
