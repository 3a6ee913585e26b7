#include "platform/VoiceLog.h"

#include "base/Clock.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAppend.h"
#include "platform/VoiceLogKeys.h"

#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::platform {

using Json = nlohmann::ordered_json;

std::string voice_log_day(std::uint64_t unix_ms) {
  const date::sys_days day{date::days(static_cast<std::int64_t>(unix_ms / 86'400'000))};
  const date::year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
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
  // The new line's number is the count of line ends already in the day file.
  std::uint64_t line = 0;
  if (auto opened = open_read(file)) {
    if (auto bytes = opened->read_to_end("the voice log")) line = static_cast<std::uint64_t>(std::count(bytes->begin(), bytes->end(), '\n'));
  }
  const std::string written = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (auto appended = append_to_file(file, written); !appended)
    data.log().line(fmt::format("[lumo] voice log: {}", appended.error().message()));
  entry["k"] = voice_log_line_key(day, line);
  return entry;
}

}  // namespace lumo::platform
