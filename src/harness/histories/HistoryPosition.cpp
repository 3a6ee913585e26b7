/*
 * Stores how far a history file was read and decides whether reading can go on from there. A
 * position record ties the offset to the file's path, its identity and digests of both ends of the
 * part already read. The plan compares these with the file as it is now and answers with one of
 * three ways to read. A record that can't be loaded becomes an empty object, which the plan treats
 * as a first reading.
 */
#include "harness/histories/HistoryPosition.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "store/ChatFolders.h"
#include "store/FileFingerprint.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::harness {

using nlohmann::ordered_json;

namespace {

// Both the saved path and the one compared with it go through this conversion, so a path that
// isn't valid UTF-8 still equals its own record.
std::string history_path_text(const std::filesystem::path& path) { return base::to_valid_utf8(path.string()); }

}  // namespace

ordered_json history_cache_read(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  auto chat = store::chat_folder_path(data, folder, sid);
  if (!chat) return ordered_json::object();
  auto text = platform::read_bytes_retry(*chat / kHistoryPositionFile, data.clock());
  if (!text) return ordered_json::object();
  auto parsed = base::parse_json(*text);
  if (!parsed || !parsed->is_object()) return ordered_json::object();
  return std::move(*parsed);
}

void history_cache_write(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                         const ordered_json& record) {
  auto chat = store::chat_folder_path(data, folder, sid);
  if (!chat) return;
  // A cache: the history is read from its start when it is missing.
  (void)platform::write_file_atomic(*chat / kHistoryPositionFile, base::compact_json(record),
                                    platform::WriteAccess::Private, platform::Durability::Buffered, data.clock(),
                                    data.log());
}

ordered_json history_position_record(const std::filesystem::path& path, std::uint64_t offset, base::Clock& clock) {
  ordered_json record = ordered_json::object();
  record["path"] = history_path_text(path);
  record["offset"] = offset;
  const auto stamp = store::file_size_and_mtime(path);
  record["ino"] = stamp ? stamp->ino : 0;
  // The head stops at the offset: with 100 bytes read it covers bytes 0 to 100, not the full span.
  // Lines appended later therefore stay out of the digest and don't look like an edit.
  auto head = store::digest_file_range(path, 0, std::min(offset, store::kFingerprintSpan), clock);
  auto tail = store::digest_file_range(path, store::fingerprint_tail_start(offset), offset, clock);
  // Both digests are kept or neither, so a record never carries only one end of the range.
  record["head"] = head && tail ? *head : std::string();
  record["tail"] = head && tail ? *tail : std::string();
  return record;
}

ordered_json history_position_record(const platform::File& file, const std::filesystem::path& path,
                                     std::uint64_t offset) {
  ordered_json record = ordered_json::object();
  record["path"] = history_path_text(path);
  record["offset"] = offset;
  // The stamp and both digests come from the open handle; the path is only stored as text and not
  // opened again.
  const auto stamp = store::file_stamp(file);
  record["ino"] = stamp ? stamp->ino : 0;
  auto head = store::digest_file_range(file, 0, std::min(offset, store::kFingerprintSpan));
  auto tail = store::digest_file_range(file, store::fingerprint_tail_start(offset), offset);
  record["head"] = head && tail ? *head : std::string();
  record["tail"] = head && tail ? *tail : std::string();
  return record;
}

HistoryReadPlan history_read_plan(const ordered_json& record, const std::filesystem::path& path, base::Clock& clock) {
  const std::string* saved_path = base::string_member(record, "path");
  // Every later check depends on this number: without it there is no range to compare with the
  // file.
  const auto offset = base::unsigned_member(record, "offset");
  // An empty record ends here. So does an offset of 0, since nothing before it could have changed.
  if (!saved_path || *saved_path != history_path_text(path) || !offset || *offset == 0) return HistoryReadPlan::FromStart;
  const auto stamp = store::file_size_and_mtime(path);
  const auto ino = base::unsigned_member(record, "ino");
  const std::string* head = base::string_member(record, "head");
  const std::string* tail = base::string_member(record, "tail");
  if (ino && head && tail) {
    // The current size goes into the check along with the saved identity and digests. A file that
    // can't be examined has no stamp and gives Rebuild.
    const bool unchanged = stamp && store::file_fingerprint_matches(path, *ino, stamp->size, *offset, *head, *tail, clock);
    return unchanged ? HistoryReadPlan::FromOffset : HistoryReadPlan::Rebuild;
  }
  // A record from before the fingerprint: only a file shorter than the offset is known to be edited.
  return stamp && stamp->size >= *offset ? HistoryReadPlan::FromOffset : HistoryReadPlan::Rebuild;
}

}  // namespace lumo::harness
