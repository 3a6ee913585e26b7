/*
 * Builds the paths of chat folders and the files in them, and creates the folders where the call
 * is meant to. The overloads taking a DataFolder look the project up and hand on to the ProjectDir
 * ones. Every path to a single chat is spelled by chat_file_text, which does no checking itself,
 * so the id is validated on the way there.
 */
#include "store/ChatFolders.h"

#include "base/Ids.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"

namespace lumo::store {

std::optional<std::filesystem::path> sessions_dir(const platform::DataFolder& data,
                                                  std::string_view project_folder) {
  auto project = data.resolve_project(project_folder);
  if (!project) return std::nullopt;
  return sessions_dir(*project);
}

std::optional<std::filesystem::path> session_dir(const platform::DataFolder& data,
                                                 std::string_view project_folder, std::string_view sid) {
  // An invalid id and a project that does not resolve both come back empty here, before any chat
  // folder is made.
  auto project = chat_project(data, project_folder, sid);
  if (!project) return std::nullopt;
  return session_dir(*project, sid);
}

std::optional<std::filesystem::path> chat_folder_path(const platform::DataFolder& data,
                                                      std::string_view project_folder, std::string_view sid) {
  // The overload called below checks the id again; checking here as well spares the project lookup
  // for a bad one.
  if (!base::is_valid_chat_id(sid)) return std::nullopt;
  auto project = data.resolve_project_to_read(project_folder);
  if (!project) return std::nullopt;
  return chat_folder_path(*project, sid);
}

std::optional<std::filesystem::path> sessions_dir(const platform::ProjectDir& project) {
  // Must stay the same name as in chat_file_text, or chats would be created outside the folder
  // returned here.
  auto folder = project.path() / "sessions";
  if (!platform::create_dirs(folder)) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> session_dir(const platform::ProjectDir& project, std::string_view sid) {
  auto folder = chat_folder_path(project, sid);
  // An invalid id stops at the first test, so create_dirs only sees a path built from a valid one.
  if (!folder || !platform::create_dirs(*folder)) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> chat_folder_path(const platform::ProjectDir& project,
                                                      std::string_view sid) {
  // The id becomes a folder name. Nothing is created here (session_dir creates the folder with
  // its parents): a reader that follows a chat costs no folder creation per read.
  if (!base::is_valid_chat_id(sid)) return std::nullopt;
  return chat_file_path(project, sid, {});
}

std::filesystem::path chat_file_path(const platform::ProjectDir& project, std::string_view sid,
                                     std::string_view name) {
  // Spelled out and made a path once: each `/` of a path splits it into its parts again.
  return std::filesystem::path(chat_file_text(project.path().native(), sid, name));
}

// "/d/p", "c1" and "a.json" give "/d/p/sessions/c1/a.json"; an empty name gives
// "/d/p/sessions/c1", with no trailing slash.
std::string chat_file_text(std::string project_path, std::string_view sid, std::string_view name) {
  std::string text = std::move(project_path);
  text += "/sessions/";
  text += sid;
  if (!name.empty()) {
    text += '/';
    text += name;
  }
  return text;
}

std::optional<platform::ProjectDir> chat_project(const platform::DataFolder& data,
                                                 std::string_view project_folder, std::string_view sid) {
  if (!base::is_valid_chat_id(sid)) return std::nullopt;
  return data.resolve_project(project_folder);
}

}  // namespace lumo::store
