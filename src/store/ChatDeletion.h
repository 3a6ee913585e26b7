// Deleting a chat, and the two lists beside the chats folder that keep agent sessions out of the
// chat list: "deleted.json" (the chats the user deleted, so that the import of the agents' own
// sessions does not bring them back) and "agent_internal.json" (agent sessions the program
// started for its own work). Both lists are changed under their file's lock; a list file that
// does not read is set aside before a new list replaces it.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/DeletedChats.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {

// Empty when the project has no data folder or the file is missing or does not read (one bad
// element refuses the whole list).
std::vector<records::Deleted> read_deleted_chats(const platform::DataFolder& data, std::string_view folder);
// Replaces the list; failures are dropped.
void write_deleted_chats(const platform::DataFolder& data, std::string_view folder,
                         const std::vector<records::Deleted>& list);
std::set<std::string> deleted_chat_ids(const platform::DataFolder& data, std::string_view folder);
// Removes the entries with these ids; the number removed. The list is written back either way.
std::size_t forget_deleted_chat(const platform::DataFolder& data, std::string_view folder,
                                const std::vector<std::string>& ids);

// Moves a file or folder to the desktop's trash; never deletes it for good. Its error message
// is shown to the user as it is.
using MoveToTrash = std::function<Result<void>(const std::filesystem::path& path)>;

// Deletes a chat: records it in deleted.json by its agent session id (its own id when it has
// none), and by its own id and its earlier agent session ids when they differ, then moves its folder to the
// trash under the chat's lock. Errors: "no such chat" (no readable record; nothing changes), deleted.json's
// read or write failure (the chat stays), "no chat folder", or the trash's refusal (the chat stays, while
// deleted.json keeps the new entry). A folder that is already gone is success.
Result<void> mark_chat_deleted(const platform::DataFolder& data, std::string_view folder,
                               std::string_view sid, const MoveToTrash& move_to_trash);

// Empty when the project has no data folder or the file is missing or does not read.
std::set<std::string> read_agent_internal_ids(const platform::DataFolder& data, std::string_view folder);
std::set<std::string> read_agent_internal_ids(const platform::ProjectDir& project);
// Adds the non-empty ids and gives how many were new; the file is written only when the set grew.
std::size_t add_agent_internal_ids(const platform::DataFolder& data, std::string_view folder,
                                   const std::vector<std::string>& ids);

}  // namespace lumo::store
