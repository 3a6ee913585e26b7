// A project's chat list kept in memory between calls, so the hub's frequent polls of a project
// with thousands of chats read only the records that changed. Every call lists the chats folder
// and takes each record's file stamp; a record is read again when its stamp differs from the one
// it was read with, so writes by another process or another Lumo window are seen at once.
#pragma once

#include "platform/FileAccess.h"
#include "platform/Forward.h"
#include "records/Session.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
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
  explicit SessionListCache(std::chrono::nanoseconds settle = std::chrono::milliseconds(100)) : m_settle(settle) {}

  // The same list as list_sessions gives: the project's readable chats, newest `updated` first,
  // ties in the folder's listing order, imported chats whose agent session is internal left out.
  std::vector<records::Session> list(const platform::DataFolder& data, std::string_view folder);

  // Forgets every project's rows (the next call reads all records again).
  void clear();

 private:
  struct Row {
    // The record file's stamp when it was read; none when the file system could not tell.
    std::optional<platform::PathStamp> stamp;
    // None for an entry without a readable record (a plain file, a chat folder being made).
    std::optional<records::Session> session;
  };
  struct Project {
    std::mutex mutex;
    std::unordered_map<std::string, Row> rows;
  };
  std::shared_ptr<Project> project(const std::string& key);

  std::chrono::nanoseconds m_settle;
  std::mutex m_mutex;
  std::unordered_map<std::string, std::shared_ptr<Project>> m_projects;
};

}  // namespace lumo::store
