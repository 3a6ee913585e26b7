#include "store/ChatDeletion.h"

#include "platform/DataFolder.h"
#include "platform/FileLock.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/detail/RecordFile.h"

#include <algorithm>
#include <optional>

namespace lumo::store {

using records::Deleted;

namespace {

constexpr std::string_view kDeletedFile = "deleted.json";
constexpr std::string_view kInternalFile = "agent_internal.json";

std::optional<std::filesystem::path> list_file(const platform::DataFolder& data, std::string_view folder,
                                               std::string_view name) {
  auto project = data.project_data_dir(folder);
  if (!project) return std::nullopt;
  return *project / name;
}

// Read-modify-write of deleted.json; `change` says whether to write.
template <class Change>
Result<bool> update_deleted_file(const platform::DataFolder& data, const std::filesystem::path& path,
                                 Change change) {
  return detail::update_record_file(path, std::vector<Deleted>{}, records::parse_deleted_json,
                                    records::write_deleted_json, change, data.clock(), data.log());
}

template <class Change>
Result<bool> update_deleted(const platform::DataFolder& data, std::string_view folder, Change change) {
  auto path = list_file(data, folder, kDeletedFile);
  if (!path) return Error("the project has no data folder");
  return update_deleted_file(data, *path, change);
}

}  // namespace

std::vector<Deleted> read_deleted_chats(const platform::DataFolder& data, std::string_view folder) {
  auto path = list_file(data, folder, kDeletedFile);
  if (!path) return {};
  return detail::read_record_file(*path, records::parse_deleted_json, data.clock())
      .value_or(std::vector<Deleted>{});
}

void write_deleted_chats(const platform::DataFolder& data, std::string_view folder,
                         const std::vector<Deleted>& list) {
  // A failed write leaves the list as it was.
  (void)update_deleted(data, folder, [&](std::vector<Deleted>& stored) {
    stored = list;
    return true;
  });
}

std::set<std::string> deleted_chat_ids(const platform::DataFolder& data, std::string_view folder) {
  std::set<std::string> ids;
  for (const Deleted& entry : read_deleted_chats(data, folder))
    ids.insert(entry.id);
  return ids;
}

std::size_t forget_deleted_chat(const platform::DataFolder& data, std::string_view folder,
                                const std::vector<std::string>& ids) {
  std::size_t removed = 0;
  // A failed write leaves the list as it was.
  (void)update_deleted(data, folder, [&](std::vector<Deleted>& list) {
    removed =
        std::erase_if(list, [&](const Deleted& d) { return std::ranges::find(ids, d.id) != ids.end(); });
    return true;
  });
  return removed;
}

Result<void> mark_chat_deleted(const platform::DataFolder& data, std::string_view folder,
                               std::string_view sid, const MoveToTrash& move_to_trash) {
  // Looked up once for the record, the list and the chat's folder.
  auto project = chat_project(data, folder, sid);
  if (!project) return Error("no such chat");
  auto session = load_session(*project, sid);
  if (!session) return Error("no such chat");
  // Every agent session the chat was made of gets an entry: a chat whose agent forked its
  // session (a history cut, a resume at an earlier answer) still has the session files of its
  // own id and of the earlier sessions, and each would come back as a chat with the next import.
  // The current session's entry comes last; an id listed twice keeps one entry.
  const std::string current = session->harness_session_id.value_or(session->id);
  const std::uint64_t at = data.clock().now_unix_ms();
  // Recorded first: a chat moved to the trash without its entry would come back with the next
  // import of its agent's sessions, so a list that can't be written keeps the chat.
  TRY(update_deleted_file(data, project->path() / kDeletedFile, [&](std::vector<Deleted>& list) {
    const auto add = [&](const std::string& id) {
      list = records::with_chat_deleted(std::move(list), Deleted{id, session->harness, session->title, at});
    };
    for (const std::string& id : session->prior_agent_ids)
      add(id);
    add(session->id);
    add(current);
    return true;
  }));

  auto chat = chat_folder_path(*project, sid);
  if (!chat) return Error("no chat folder");
  std::error_code ec;
  if (!std::filesystem::exists(*chat, ec)) return {};
  // Under the chat's lock, so that no change of its record lands in the middle of the move; a
  // change that waited for the lock then finds no chat.
  auto lock = platform::FileLock::acquire(*chat / "session.json", data.clock());
  if (!lock) {
    if (!std::filesystem::exists(*chat, ec)) return {};
    return lock.error();
  }
  return move_to_trash(*chat);
}

std::set<std::string> read_agent_internal_ids(const platform::DataFolder& data, std::string_view folder) {
  auto project = data.resolve_project(folder);
  if (!project) return {};
  return read_agent_internal_ids(*project);
}

std::set<std::string> read_agent_internal_ids(const platform::ProjectDir& project) {
  return detail::read_record_file(project.path() / kInternalFile, records::parse_agent_internal_json,
                                  project.data().clock())
      .value_or(std::set<std::string>{});
}

std::size_t add_agent_internal_ids(const platform::DataFolder& data, std::string_view folder,
                                   const std::vector<std::string>& ids) {
  auto path = list_file(data, folder, kInternalFile);
  if (!path) return 0;
  std::size_t added = 0;
  // A failed write leaves the record as it was.
  (void)detail::update_record_file(
      *path, std::set<std::string>{}, records::parse_agent_internal_json, records::write_agent_internal_json,
      [&](std::set<std::string>& set) {
        const std::size_t before = set.size();
        records::add_agent_internal_ids(set, ids);
        added = set.size() - before;
        return added > 0;
      },
      data.clock(), data.log());
  return added;
}

}  // namespace lumo::store
