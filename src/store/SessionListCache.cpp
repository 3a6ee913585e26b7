#include "store/SessionListCache.h"

#include "platform/DataFolder.h"
#include "store/ChatDeletion.h"
#include "store/ChatFolders.h"
#include "store/TranscriptPages.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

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

bool SessionListCache::refresh_row(const platform::DataFolder& data, const std::filesystem::path& sessions,
                                   const std::string& name, Row& row, const std::optional<platform::PathStamp>& stamp,
                                   Project& p, Reread reread) const {
  const bool settled = stamp && stamp_is_settled(*stamp, m_settle);
  if (settled)
    p.fragile.erase(name);
  else
    p.fragile.insert(name);
  if (reread == Reread::IfStampDiffers && stamp && row.stamp && *row.stamp == *stamp && settled) return false;
  // The stamp is taken before the read: a write racing the read changes the stamp again, so the
  // next call reads the record once more. A record without a stamp is read every time.
  row.stamp = stamp;
  row.text.clear();
  row.session.reset();
  if (!stamp || stamp->exists)
    row.session = records::read_chat_dir_entry(platform::read_file_retry(sessions / name / kChatRecordFile, data.clock()), {});
  return true;
}

bool SessionListCache::look_at_all(const platform::DataFolder& data, const std::filesystem::path& sessions,
                                   Project& p) const {
  const std::uint64_t call = ++p.calls;
  bool changed = false;
  std::vector<Row*> order;
  order.reserve(p.order.size());
  for (platform::EntryStamp& entry : platform::entry_stamps(sessions, kChatRecordFile)) {
    auto [slot, added] = p.rows.try_emplace(std::move(entry.name));
    Row& row = slot->second;
    if (row.seen == call) continue;
    row.seen = call;
    if (refresh_row(data, sessions, slot->first, row, entry.stamp, p, Reread::IfStampDiffers) || added)
      changed = true;
    if (order.size() >= p.order.size() || p.order[order.size()] != &row) changed = true;
    order.push_back(&row);
  }
  // Entries gone from the folder (deleted chats) are dropped with their rows.
  if (p.rows.size() != order.size()) {
    changed = true;
    std::erase_if(p.fragile, [&p, call](const std::string& name) {
      auto row = p.rows.find(name);
      return row == p.rows.end() || row->second.seen != call;
    });
    std::erase_if(p.rows, [call](const auto& named) { return named.second.seen != call; });
  }
  if (order.size() != p.order.size()) changed = true;
  p.order = std::move(order);
  return changed;
}

std::optional<bool> SessionListCache::look_at_changed(const platform::DataFolder& data,
                                                      const std::filesystem::path& sessions, Project& p,
                                                      const std::vector<std::string>& names) const {
  // The watch saw the named chats change: their records are read again even when the stamp
  // looks the same (a rewrite within one tick of the file system's clock).
  std::map<std::string, Reread> looked;
  for (const std::string& name : p.fragile) looked.emplace(name, Reread::IfStampDiffers);
  for (const std::string& name : names) looked.insert_or_assign(name, Reread::Always);
  bool changed = false;
  for (const auto& [name, reread] : looked) {
    auto row = p.rows.find(name);
    if (row == p.rows.end()) return std::nullopt;
    const auto stamp = platform::path_stamp(sessions / name / kChatRecordFile);
    if (refresh_row(data, sessions, name, row->second, stamp, p, reread)) changed = true;
  }
  return changed;
}

std::string SessionListCache::list_json(const platform::DataFolder& data, std::string_view folder) {
  return *shared_list_json(data, folder);
}

std::shared_ptr<const std::string> SessionListCache::shared_list_json(const platform::DataFolder& data,
                                                                      std::string_view folder) {
  auto sessions = sessions_dir(data, folder);
  if (!sessions) return std::make_shared<const std::string>(records::write_session_list_json({}));
  std::set<std::string> internal = read_agent_internal_ids(data, folder);
  auto cached = project(sessions->string());
  std::lock_guard lock(cached->mutex);
  Project& p = *cached;

  // Taken under the project's lock, so two calls never split one set of changes between them.
  ChatFolderChanges changes = m_watch ? m_watch->take(*sessions, data.clock(), data.log()) : ChatFolderChanges{};
  bool changed = !p.reply || internal != p.internal;
  std::optional<bool> looked;
  if (changes.trusted && p.reply) looked = look_at_changed(data, *sessions, p, changes.chats);
  if (!looked) looked = look_at_all(data, *sessions, p);
  if (changed || *looked) {
    p.internal = std::move(internal);
    join_reply(data, folder, p);
  }
  return p.reply;
}

// Sorts on the rows' `updated` alone (a stable sort keeps the listing order of ties) and joins
// their kept texts the way the list writer joins the records it writes.
void SessionListCache::join_reply(const platform::DataFolder& data, std::string_view folder, Project& p) {
  std::vector<std::pair<std::uint64_t, Row*>> listed;
  listed.reserve(p.order.size());
  std::size_t length = 2;
  for (Row* row : p.order) {
    if (!row->session || records::left_out_of_chat_list(*row->session, p.internal)) continue;
    const bool filled = backfill_last_sent(data, folder, *row->session);
    if (filled || row->text.empty()) row->text = records::session_json_text(row->session);
    listed.emplace_back(row->session->updated, row);
    length += row->text.size() + 1;
  }
  std::ranges::stable_sort(listed, std::ranges::greater{}, &std::pair<std::uint64_t, Row*>::first);
  std::string reply;
  reply.reserve(length);
  reply += '[';
  for (const auto& [updated, row] : listed) {
    if (reply.size() > 1) reply += ',';
    reply += row->text;
  }
  reply += ']';
  p.reply = std::make_shared<const std::string>(std::move(reply));
}

}  // namespace lumo::store
