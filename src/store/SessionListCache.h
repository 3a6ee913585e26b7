// A project's chat list kept in memory between calls, so the hub's frequent polls of a project
// with thousands of chats read only the records that changed. A record is read again when its
// file stamp differs from the one it was read with, so writes by another process or another Lumo
// window are seen at once. While a watch on the chats folder vouches for it, a call takes the
// stamps of just the chats the watch saw change (and of records too fresh to trust); otherwise it
// lists the folder and takes every record's stamp. Each row keeps its record's JSON text, and the
// last reply is kept whole: a call that finds nothing changed answers with it, and one that does
// joins the kept texts again in the list's order.
#pragma once

#include "platform/FileAccess.h"
#include "platform/Forward.h"
#include "records/Session.h"
#include "store/ChatFolderWatch.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumo::store {

class SessionListCache {
 public:
  // A file changed twice within one tick of the file system's clock can keep its stamp, so a
  // record written less than `settle` ago is not trusted from memory: it is read again until its
  // time is safely in the past.
  explicit SessionListCache(std::chrono::nanoseconds settle = std::chrono::milliseconds(100))
      : m_settle(settle), m_watch(std::make_unique<ChatFolderWatch>()) {}
  // With the folders' watch given (tests inject failures through its watcher maker); none: every
  // call lists the folder and takes every stamp.
  SessionListCache(std::chrono::nanoseconds settle, std::unique_ptr<ChatFolderWatch> watch)
      : m_settle(settle), m_watch(std::move(watch)) {}

  // The chat list's JSON text, as write_session_list_json writes what list_sessions gives (the
  // project's readable chats, newest `updated` first, ties in the folder's listing order,
  // imported chats whose agent session is internal left out) once backfill_last_sent filled it.
  std::string list_json(const platform::DataFolder& data, std::string_view folder);
  // The same text, shared with the cache: a reply that goes out while a later call builds a new
  // list keeps its own text, which never changes.
  std::shared_ptr<const std::string> shared_list_json(const platform::DataFolder& data, std::string_view folder);

  // Forgets every project's rows (the next call reads all records again).
  void clear();

 private:
  struct Row {
    // The record file's stamp when it was read; none when the file system could not tell.
    std::optional<platform::PathStamp> stamp;
    // None for an entry without a readable record (a plain file, a chat folder being made).
    std::optional<records::Session> session;
    // The record's JSON text as the list writes it; empty until the row is first listed.
    std::string text;
    // The call that last found the entry in the folder.
    std::uint64_t seen = 0;
  };
  struct Project {
    std::mutex mutex;
    // Node-based, so a row's address holds while others come and go.
    std::unordered_map<std::string, Row> rows;
    std::uint64_t calls = 0;
    // The rows in the last call's listing order, the internal ids it left out, and its reply.
    std::vector<Row*> order;
    std::set<std::string> internal;
    std::shared_ptr<const std::string> reply;
    // Rows whose record was too fresh to trust (or had no stamp) when last looked at.
    std::set<std::string> fragile;
  };
  enum class Reread { IfStampDiffers, Always };
  // Reads the row's record again when its stamp says it may have changed (or always); gives
  // whether it did.
  bool refresh_row(const platform::DataFolder& data, const std::filesystem::path& sessions, const std::string& name,
                   Row& row, const std::optional<platform::PathStamp>& stamp, Project& project,
                   Reread reread) const;
  // Lists the folder and looks at every entry; gives whether the list changed.
  bool look_at_all(const platform::DataFolder& data, const std::filesystem::path& sessions, Project& project) const;
  // Looks at the named entries and the fragile rows only; none when an entry has no row yet.
  std::optional<bool> look_at_changed(const platform::DataFolder& data, const std::filesystem::path& sessions,
                                      Project& project, const std::vector<std::string>& names) const;
  static void join_reply(const platform::DataFolder& data, std::string_view folder, Project& project);
  std::shared_ptr<Project> project(const std::string& key);

  std::chrono::nanoseconds m_settle;
  std::mutex m_mutex;
  std::unordered_map<std::string, std::shared_ptr<Project>> m_projects;
  std::unique_ptr<ChatFolderWatch> m_watch;
};

}  // namespace lumo::store
