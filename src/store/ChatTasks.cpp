#include "store/ChatTasks.h"

#include "base/JsonTree.h"
#include "base/JsonWriter.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/JsonFile.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::store {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view kTasksFile = "tasks.json";
constexpr std::size_t kSlugLength = 40;

// Both items must have the text: two tasks that lack an id don't match by that lack.
bool same_text_member(const ordered_json& a, const ordered_json& b, std::string_view name) {
  const std::string* x = base::string_member(a, name);
  const std::string* y = base::string_member(b, name);
  return x && y && *x == *y;
}

// The result holds the new items in their order; a stored task that is not among them is dropped.
// The old list serves only to look up finish times.
std::vector<ordered_json> merge_task_list(const ordered_json& old, std::vector<ordered_json> items,
                                          std::uint64_t now) {
  const ordered_json no_tasks = ordered_json::array();
  const ordered_json& stored = old.is_array() ? old : no_tasks;
  for (ordered_json& item : items) {
    // A `done_at` that arrives with an item is not believed: the time comes from the stored list
    // or from `now`. This also clears it from a task that was reopened.
    if (item.is_object()) item.erase("done_at");
    if (!task_is_done(item)) continue;
    std::optional<std::uint64_t> done_at;
    for (const ordered_json& earlier : stored) {
      // The first stored task with the same id or the same title decides, done or not. If it was
      // done at 100, an update at 900 keeps 100; if it was still open, or done without a time, the
      // task gets 900.
      if (!same_text_member(earlier, item, "id") && !same_text_member(earlier, item, "title")) continue;
      if (task_is_done(earlier)) done_at = base::unsigned_member(earlier, "done_at");
      break;
    }
    item["done_at"] = done_at.value_or(now);
  }
  return items;
}

std::string todo_status(const ordered_json& row) {
  const std::string* status = base::string_member(row, "status");
  if (!status) return "pending";
  if (*status == "completed" || *status == "cancelled") return "done";
  if (*status == "in_progress") return "ongoing";
  return "pending";
}

}  // namespace

bool task_is_done(const ordered_json& item) {
  const std::string* status = base::string_member(item, "status");
  if (!status) return false;
  const std::string lower = base::to_lower(*status);
  return lower == "done" || lower == "complete" || lower == "completed";
}

std::optional<std::string> read_chat_tasks(const platform::DataFolder& data, std::string_view folder,
                                           std::optional<std::string_view> sid, const TodoSource& todos) {
  if (!sid) return data.read_project_tasks(folder);
  auto project = chat_project(data, folder, *sid);
  if (!project) return std::nullopt;
  return read_chat_tasks(*project, *sid, todos);
}

std::optional<std::string> read_chat_tasks(const platform::ProjectDir& project, std::string_view sid,
                                           const TodoSource& todos) {
  auto chat = chat_folder_path(project, sid);
  if (!chat) return std::nullopt;
  if (auto text = read_chat_tasks_file(*chat, project.data().clock())) return text;

  if (!todos) return std::nullopt;
  auto session = load_session(project, sid);
  if (!session || session->harness != "opencode") return std::nullopt;
  // A chat with no agent session id is looked up by its own id.
  auto rows = todos(session->harness_session_id.value_or(session->id));
  if (rows.empty()) return std::nullopt;
  return task_list_json(tasks_from_agent_todos(rows));
}

std::optional<std::string> read_chat_tasks_file(const std::filesystem::path& chat_folder,
                                                base::Clock& clock) {
  auto text = platform::read_file_retry(chat_folder / kTasksFile, clock);
  if (!text || base::is_blank(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> read_chat_tasks_file(const platform::File& sessions, std::string_view sid,
                                                base::Clock& clock) {
  auto text = platform::read_file_in_retry(sessions, std::filesystem::path(sid) / kTasksFile, clock);
  if (!text || base::is_blank(*text)) return std::nullopt;
  return std::move(*text);
}

void save_chat_tasks(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                     std::vector<ordered_json> items) {
  auto chat = session_dir(data, folder, sid);
  if (!chat) return;
  // Read once, so all tasks finished by the same update carry the same time.
  const std::uint64_t now = data.clock().now_unix_ms();
  // The agent's own task list stays the source.
  (void)platform::update_json_file(
      *chat / kTasksFile, platform::JsonShape::Array,
      [&](ordered_json& list) -> Result<void> {
        list = merge_task_list(list, std::move(items), now);
        return {};
      },
      data.clock(), data.log());
}

std::vector<ordered_json> parse_task_list(std::string_view existing, std::vector<ordered_json> items,
                                          std::uint64_t now) {
  // Text that doesn't parse, or isn't an array, counts as an empty old list, so each finished item
  // gets `now`.
  auto old = base::parse_json(existing);
  return merge_task_list(old ? *old : ordered_json(), std::move(items), now);
}

std::string task_list_json(const std::vector<ordered_json>& list) {
  base::JsonWriter out(base::JsonStyle::Pretty);
  out.begin_array();
  for (const ordered_json& item : list)
    out.value(item);
  out.end_array();
  return out.take();
}

std::string task_id_slug(std::string_view text, std::size_t position) {
  const std::string mapped = base::replace_non_alphanumeric(base::to_lower(text), '-');
  std::string_view slug = mapped;
  while (slug.starts_with('-'))
    slug.remove_prefix(1);
  while (slug.ends_with('-'))
    slug.remove_suffix(1);
  // At most kSlugLength characters: cut where character number kSlugLength + 1 starts.
  std::size_t characters = 0;
  std::size_t end = 0;
  for (; end < slug.size(); ++end) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and aren't counted, so the cut can't
    // split one. With 41 one-byte characters the loop stops at `end` 40; with 40 or fewer it runs
    // to the end.
    const bool starts_character = (static_cast<unsigned char>(slug[end]) & 0xC0) != 0x80;
    if (starts_character && characters++ == kSlugLength) break;
  }
  const std::string cut(slug.substr(0, end));
  // A text with nothing left after trimming, such as "---" in position 2, becomes "task-2".
  if (cut.empty()) return fmt::format("task-{}", position);
  return cut;
}

std::vector<ordered_json> task_items_from_update(const std::vector<PlanEntry>& entries) {
  std::vector<ordered_json> items;
  items.reserve(entries.size());
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const PlanEntry& entry = entries[n];
    ordered_json item = ordered_json::object();
    // The id comes from the text, not the place, so an entry that moves within the plan is still
    // matched by merge_task_list. The position matters only when the text gives no slug.
    item["id"] = task_id_slug(entry.text, n);
    item["title"] = entry.text;
    item["status"] = entry.status;
    item["note"] = entry.priority.empty() ? std::string() : "priority: " + entry.priority;
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<ordered_json> tasks_from_agent_todos(const std::vector<ordered_json>& rows) {
  std::vector<ordered_json> items;
  items.reserve(rows.size());
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const ordered_json& row = rows[n];
    ordered_json item = ordered_json::object();
    // These ids go by position alone, counting from 0, so they name a row of this reading and not
    // a lasting task.
    item["id"] = fmt::format("todo-{}", n);
    const std::string* content = base::string_member(row, "content");
    item["title"] = content ? *content : std::string();
    item["status"] = todo_status(row);
    const std::string* priority = base::string_member(row, "priority");
    item["note"] = priority ? "priority: " + *priority : std::string();
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace lumo::store
