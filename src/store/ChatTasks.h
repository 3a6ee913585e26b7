// A chat's task list `tasks.json`: the steps its agent plans and works through. The helper
// program's task tool writes it (under the same file lock as here), and the store saves the plans
// an agent reports during a turn, keeping the time a task was first seen done. An OpenCode chat
// without a task list shows OpenCode's own todo list instead.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {

// An agent's todo rows for one of its sessions, in list order, as objects with "content",
// "status" and "priority"; empty when there are none or they can't be read. The agent-histories
// code supplies it (OpenCode's database), so the store does not depend on it.
using TodoSource = std::function<std::vector<nlohmann::ordered_json>(std::string_view session_id)>;

// Whether an item of a task list is finished: its "status" is a text whose lower-case form is
// "done", "complete" or "completed".
bool task_is_done(const nlohmann::ordered_json& item);

// The chat's task list as JSON text (as stored, not trimmed), or the project's when `sid` is
// absent; nullopt when there is none. An OpenCode chat whose `tasks.json` is missing or blank
// gets its agent's todo rows from `todos` as task items.
std::optional<std::string> read_chat_tasks(const platform::DataFolder& data, std::string_view folder,
                                           std::optional<std::string_view> sid, const TodoSource& todos);
// The chat's list, as above, in a project already looked up.
std::optional<std::string> read_chat_tasks(const platform::ProjectDir& project, std::string_view sid,
                                           const TodoSource& todos);
// The task list text of the chat whose folder is `chat_folder` (store/ChatFolders.h), for a
// reader that has found the folder already; nullopt when it is missing, unreadable or blank.
std::optional<std::string> read_chat_tasks_file(const std::filesystem::path& chat_folder, base::Clock& clock);
// The same for the chat `sid` (a valid chat id) in the project's chats folder `sessions`, open
// (platform::open_folder), for a reader of many chats' lists.
std::optional<std::string> read_chat_tasks_file(const platform::File& sessions, std::string_view sid,
                                                base::Clock& clock);

// Stores a reported task list as the chat's `tasks.json` (parse_task_list against what is
// stored), under the file's lock. A stored file that is not a JSON array is set aside and counts
// as empty. Failures are dropped.
void save_chat_tasks(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                     std::vector<nlohmann::ordered_json> items);

// The list to store: `items` in order, each without the "done_at" it came with; a done item
// (status "done", "complete" or "completed" in any case) takes the "done_at" of the first earlier
// task with the same "id" or else "title" that was done too, or `now`.
std::vector<nlohmann::ordered_json> parse_task_list(std::string_view existing,
                                                    std::vector<nlohmann::ordered_json> items,
                                                    std::uint64_t now);

// The pretty JSON text of a task list (two spaces, no final line end).
std::string task_list_json(const std::vector<nlohmann::ordered_json>& list);

// One step of a plan an agent reports.
struct PlanEntry {
  std::string text;
  std::string status;
  std::string priority;  // empty when the agent gives none
};

// Task items ("id", "title", "status", "note") for reported plan steps, in order.
std::vector<nlohmann::ordered_json> task_items_from_update(const std::vector<PlanEntry>& entries);
// Task items for an agent's todo rows, in order: ids "todo-<n>", statuses mapped to "done",
// "ongoing" or "pending".
std::vector<nlohmann::ordered_json> tasks_from_agent_todos(const std::vector<nlohmann::ordered_json>& rows);
// The id of the plan step at `position`: its text lower-cased, every character that is not a
// letter or number made "-", "-" trimmed at both ends, at most 40 characters; "task-<n>" when
// nothing is left.
std::string task_id_slug(std::string_view text, std::size_t position);

}  // namespace lumo::store
