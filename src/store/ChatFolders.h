// Where a project's chats live: "<project data folder>/sessions/<chat id>/".
#pragma once

#include "platform/Forward.h"
#include "platform/ProjectDir.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumo::store {

// The project's chats folder, created with its parents; nullopt when the project has no data
// folder or the folder can't be created.
std::optional<std::filesystem::path> sessions_dir(const platform::DataFolder& data,
                                                  std::string_view project_folder);

// A chat's folder, created with its parents; nullopt when `sid` is not a valid chat id (then
// nothing is created) or the folder can't be created.
std::optional<std::filesystem::path> session_dir(const platform::DataFolder& data,
                                                 std::string_view project_folder, std::string_view sid);

// Where a chat's folder is, without creating it: for readers, so that a window still following a
// deleted chat does not bring its folder back. nullopt as for session_dir.
std::optional<std::filesystem::path> chat_folder_path(const platform::DataFolder& data,
                                                      std::string_view project_folder, std::string_view sid);

// The same for a project already looked up: an operation that touches several of a project's
// files looks its folder up once (DataFolder::resolve_project) and hands it to each call.
std::optional<std::filesystem::path> sessions_dir(const platform::ProjectDir& project);
std::optional<std::filesystem::path> session_dir(const platform::ProjectDir& project, std::string_view sid);
std::optional<std::filesystem::path> chat_folder_path(const platform::ProjectDir& project,
                                                      std::string_view sid);
// The file `name` in the folder of the chat `sid` (the folder itself for an empty name); `sid` is
// taken to be a valid chat id.
std::filesystem::path chat_file_path(const platform::ProjectDir& project, std::string_view sid,
                                     std::string_view name);
// The same as text, from the project's data folder as text (DataFolder::project_path_to_read).
std::string chat_file_text(std::string project_path, std::string_view sid, std::string_view name);

// The project of the chat `sid`, looked up only when `sid` is a valid chat id: the string forms of
// the chat calls check the id before anything is resolved or created.
std::optional<platform::ProjectDir> chat_project(const platform::DataFolder& data,
                                                 std::string_view project_folder, std::string_view sid);

}  // namespace lumo::store
