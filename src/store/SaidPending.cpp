#include "store/SaidPending.h"

#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "base/LogFailure.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileAppend.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "store/detail/LineWalk.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

namespace lumo::store {

using nlohmann::ordered_json;

namespace {

constexpr std::string_view kQueueFile = "said-pending.jsonl";

// One lock for every chat's backlog in this process: a flush holds it from its look at the file
// until the file is gone, so a line queued meanwhile waits and is not removed unwritten.
std::mutex& said_pending_lock() {
  static std::mutex lock;
  return lock;
}

// The "said_id" of every transcript entry that has one, from a walk that parses only the lines
// that mention the key.
std::set<std::string> said_ids_in_transcript(const platform::DataFolder& data,
                                             const std::filesystem::path& path) {
  std::set<std::string> ids;
  detail::for_each_entry_mentioning(path, data.clock(), {"said_id"}, [&](const ordered_json& entry) {
    if (const std::string* id = base::string_member(entry, "said_id")) ids.insert(*id);
  });
  return ids;
}

}  // namespace

void append_said_pending(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                         const ordered_json& entry) {
  auto chat = session_dir(data, folder, sid);
  if (!chat) return;
  const std::string line = base::compact_json(entry) + '\n';
  std::lock_guard held(said_pending_lock());
  base::log_failure(data.log(), "saving a request to send later",
                    platform::append_lines_to_file(*chat / kQueueFile, line, platform::Durability::Synced));
}

std::size_t flush_pending_said(const platform::DataFolder& data, std::string_view folder,
                               std::string_view sid) {
  std::lock_guard held(said_pending_lock());
  auto chat = chat_folder_path(data, folder, sid);
  if (!chat) return 0;
  const auto queue = *chat / kQueueFile;
  auto bytes = platform::read_bytes_retry(queue, data.clock());
  // A missing file is an empty backlog; one that can't be read now is kept for a later flush.
  if (!bytes) return 0;

  std::set<std::string> said = said_ids_in_transcript(data, *chat / kTranscriptFile);

  std::size_t moved = 0;
  std::string kept;  // lines whose append failed, in their order
  for (ordered_json& entry : base::parse_json_lines(*bytes)) {
    const std::string* id = base::string_member(entry, "said_id");
    if (!id || said.contains(*id)) continue;
    const std::string said_id = *id;
    const std::string original = base::compact_json(entry);
    entry["said"] = true;
    if (append_transcript_entry(data, folder, sid, std::move(entry))) {
      said.insert(said_id);
      ++moved;
    } else {
      kept += original;
      kept += '\n';
    }
  }
  if (kept.empty())
    platform::remove_file_quietly(queue);
  else
    base::log_failure(data.log(), "saving the requests still to send",
                      platform::write_file_atomic(queue, std::move(kept), platform::WriteAccess::Private,
                                                  platform::Durability::Synced, data.clock(), data.log()));
  return moved;
}

std::size_t flush_all_pending_said(const platform::DataFolder& data, std::string_view folder) {
  // Only the chats' folders are walked, for the ones holding a backlog: no record is read, so the
  // start's pass stays short however many chats the project has.
  auto sessions = sessions_dir(data, folder);
  if (!sessions) return 0;
  std::size_t total = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(*sessions, error), end; !error && it != end; it.increment(error)) {
    std::error_code missing;
    if (!std::filesystem::exists(it->path() / kQueueFile, missing)) continue;
    total += flush_pending_said(data, folder, it->path().filename().string());
  }
  return total;
}

}  // namespace lumo::store
