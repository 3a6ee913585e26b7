#include "platform/VoiceLog.h"

#include "base/Clock.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileAppend.h"
#include "platform/VoiceLogKeys.h"
#include "records/VoicePace.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

namespace lumo::platform {

using Json = nlohmann::ordered_json;

namespace {

// Every appender of this process shares it.
std::mutex& voice_log_lock() {
  static std::mutex lock;
  return lock;
}

// The day file this process appended to last, as the file system stamped it after that append,
// and its count of line ends then: while the stamp holds, the next append needs no read of the
// file to number its line. Guarded by voice_log_lock.
struct LastAppend {
  std::filesystem::path file;
  PathStamp stamp;
  std::uint64_t lines = 0;
};
std::optional<LastAppend>& last_append() {
  static std::optional<LastAppend> last;
  return last;
}

// The count of line ends in the day file; a last line left unended (by a crash) is ended in
// `written` first and counted, so the new entry is not glued to it.
std::uint64_t lines_before_append(const std::filesystem::path& file, std::string& written) {
  const std::optional<LastAppend>& last = last_append();
  if (last && last->file == file && path_stamp(file) == last->stamp) return last->lines;
  std::uint64_t line = 0;
  if (auto opened = open_read(file)) {
    if (auto bytes = opened->read_to_end("the voice log")) {
      line = static_cast<std::uint64_t>(std::count(bytes->begin(), bytes->end(), '\n'));
      if (!bytes->empty() && bytes->back() != '\n') {
        written.insert(written.begin(), '\n');
        ++line;
      }
    }
  }
  return line;
}

}  // namespace

std::string voice_log_day(std::uint64_t unix_ms) {
  return records::utc_date_text(unix_ms);
}

std::optional<Json> append_voice_log(const DataFolder& data, std::string_view role, std::string_view text,
                                     const std::optional<std::string>& target, const std::optional<Json>& link) {
  const std::string_view trimmed = base::trim(text);
  if (trimmed.empty()) return std::nullopt;
  const std::uint64_t ts = data.clock().now_unix_ms();
  Json entry = Json::object();
  entry["ts"] = ts;
  entry["role"] = std::string(role);
  entry["text"] = std::string(trimmed);
  if (target && !base::trim(*target).empty()) entry["target"] = *target;
  if (link) entry["link"] = *link;

  const std::optional<std::filesystem::path> folder = data.subfolder(kVoiceLogFolder);
  if (!folder) return entry;
  const std::string day = voice_log_day(ts);
  const std::filesystem::path file = *folder / (day + ".jsonl");
  std::string written = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::uint64_t line = 0;
  {
    // One writer at a time counts and appends, so the key it gives is the line it wrote.
    std::lock_guard lock(voice_log_lock());
    line = lines_before_append(file, written);
    std::optional<LastAppend>& last = last_append();
    last.reset();
    auto appended = append_to_file(file, written);
    if (!appended) {
      data.log().line(fmt::format("[lumo] voice log: {}", appended.error().message()));
      // No line holds the entry, and the next line written takes its number: a key would name
      // that one, which the windows then take for this entry.
      return entry;
    }
    if (auto stamp = path_stamp(file); stamp && stamp->size == *appended + written.size()) {
      // The file ends where this write did: nobody else wrote to it in between.
      last = LastAppend{file, *stamp, line + 1};
    }
  }
  entry["k"] = voice_log_line_key(day, line);
  return entry;
}

}  // namespace lumo::platform
