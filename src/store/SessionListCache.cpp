#include "store/SessionListCache.h"

#include "platform/DataFolder.h"
#include "store/ChatDeletion.h"
#include "store/ChatFolders.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

namespace lumo::store {

namespace {

constexpr std::string_view kChatRecordFile = "session.json";

// The comparison is with the file system's own clock, the wall time, not an injected one.
bool stamp_is_settled(const platform::PathStamp& stamp, std::chrono::nanoseconds settle) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::int64_t newest = std::max(stamp.mtime_ns, stamp.ctime_ns);
  return now - newest >= settle.count();
}

}  // namespace

std::shared_ptr<SessionListCache::Project> SessionListCache::project(const std::string& key) {
  std::lock_guard lock(m_mutex);
  auto& slot = m_projects[key];
  if (!slot) slot = std::make_shared<Project>();
  return slot;
}

void SessionListCache::clear() {
  std::lock_guard lock(m_mutex);
  m_projects.clear();
}

std::vector<records::Session> SessionListCache::list(const platform::DataFolder& data, std::string_view folder) {
  auto sessions = sessions_dir(data, folder);
  if (!sessions) return {};
  const std::set<std::string> internal = read_agent_internal_ids(data, folder);
  auto cached = project(sessions->string());
  std::lock_guard lock(cached->mutex);

  std::unordered_map<std::string, Row> rows;
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(*sessions, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path file = it->path() / kChatRecordFile;
    std::string name = it->path().filename().string();
    std::optional<platform::PathStamp> stamp = platform::path_stamp(file);
    Row row;
    auto old = cached->rows.find(name);
    if (stamp && old != cached->rows.end() && old->second.stamp && *old->second.stamp == *stamp &&
        stamp_is_settled(*stamp, m_settle)) {
      row = std::move(old->second);
    } else if (stamp && !stamp->exists) {
      row.stamp = stamp;
    } else {
      // The stamp is taken before the read: a write racing the read changes the stamp again, so
      // the next call reads the record once more. A record without a stamp is read every time.
      row.stamp = stamp;
      row.session = records::read_chat_dir_entry(platform::read_file_retry(file, data.clock()), {});
    }
    if (rows.insert_or_assign(name, std::move(row)).second) names.push_back(std::move(name));
  }
  // Entries gone from the folder (deleted chats) fall out with the old rows.
  cached->rows = std::move(rows);

  std::vector<records::Session> list;
  list.reserve(names.size());
  for (const std::string& name : names) {
    const std::optional<records::Session>& session = cached->rows.at(name).session;
    if (session && !records::left_out_of_chat_list(*session, internal)) list.push_back(*session);
  }
  std::ranges::stable_sort(list, [](const records::Session& a, const records::Session& b) {
    return a.updated > b.updated;
  });
  return list;
}

}  // namespace lumo::store
