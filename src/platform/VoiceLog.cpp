#include "platform/VoiceLog.h"

#include "base/Clock.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAppend.h"
#include "platform/VoiceLogKeys.h"
#include "records/VoicePace.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace lumo::platform {

using Json = nlohmann::ordered_json;

namespace {

// Every appender of this process shares it.
std::mutex& voice_log_lock() {
  static std::mutex lock;
  return lock;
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
    // The new line's number is the count of line ends already in the day file. A last line that
    // a crash left without its end is ended first: the new entry must not be glued to it.
    if (auto opened = open_read(file)) {
      if (auto bytes = opened->read_to_end("the voice log")) {
        line = static_cast<std::uint64_t>(std::count(bytes->begin(), bytes->end(), '\n'));
        if (!bytes->empty() && bytes->back() != '\n') {
          written.insert(written.begin(), '\n');
          ++line;
        }
      }
    }
    if (auto appended = append_to_file(file, written); !appended)
      data.log().line(fmt::format("[lumo] voice log: {}", appended.error().message()));
  }
  entry["k"] = voice_log_line_key(day, line);
  return entry;
}

}  // namespace lumo::platform
