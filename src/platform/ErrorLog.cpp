#include "platform/ErrorLog.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/FileAccess.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace lumo::platform {

namespace {

constexpr std::size_t kErrorLogRecords = 100;
constexpr std::size_t kErrorTextLength = 1000;
constexpr int kLockTries = 50;
constexpr auto kLockRetryPause = std::chrono::milliseconds(10);

// Process-wide: every writer of the log in this process shares it.
std::mutex& error_log_lock() {
  static std::mutex* lock = new std::mutex();  // never destroyed: a fatal error may come during exit
  return *lock;
}

void append_error_record(const std::filesystem::path& file, base::Clock& clock, std::string_view source,
                         std::string_view text) {
  const nlohmann::ordered_json record = {
      {"ts", clock.now_unix_ms()}, {"source", source}, {"text", base::truncate_ellipsis(text, kErrorTextLength)}};
  std::deque<std::string> lines;
  std::string old;
  if (auto file_handle = open_read(file)) {
    if (auto bytes = file_handle->read_to_end(file.string())) old = base::to_valid_utf8(*bytes);
  }
  for (auto line : base::split(old, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!base::trim(line).empty()) lines.emplace_back(line);
  }
  lines.push_back(base::compact_json(record));
  while (lines.size() > kErrorLogRecords) lines.pop_front();
  std::string content;
  for (const auto& line : lines) content += line + "\n";
  // A folder that can't be made fails the write that follows.
  (void)create_dirs(file.parent_path(), DirAccess::Private);
  (void)write_new_file(file, content);  // the error log is the last resort: nowhere is left to tell
}

}  // namespace

void write_error_log(const std::optional<std::filesystem::path>& home, base::Clock& clock, std::string_view source,
                     std::string_view text) {
  const std::string_view trimmed = base::trim(text);
  if (trimmed.empty() || !home) return;
  std::lock_guard lock(error_log_lock());
  append_error_record(*home / ".lumo" / kErrorLogFile, clock, source, trimmed);
}

void try_write_error_log(const std::optional<std::filesystem::path>& home, base::Clock& clock,
                         std::string_view source, std::string_view text) {
  const std::string_view trimmed = base::trim(text);
  if (trimmed.empty() || !home) return;
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    std::unique_lock lock(error_log_lock(), std::try_to_lock);
    if (lock.owns_lock()) {
      append_error_record(*home / ".lumo" / kErrorLogFile, clock, source, trimmed);
      return;
    }
    clock.sleep_for(kLockRetryPause);
  }
}

std::vector<nlohmann::ordered_json> read_recent_errors(const std::optional<std::filesystem::path>& home,
                                                       base::Clock& clock) {
  constexpr std::uint64_t kRecentMs = 604'800'000;
  std::vector<nlohmann::ordered_json> records;
  if (!home) return records;
  std::string text;
  {
    std::lock_guard lock(error_log_lock());
    auto file = open_read(*home / ".lumo" / kErrorLogFile);
    if (!file) return records;
    auto bytes = file->read_to_end(kErrorLogFile);
    if (!bytes) return records;
    text = base::to_valid_utf8(*bytes);
  }
  const std::uint64_t now = clock.now_unix_ms();
  for (auto line : base::split(text, '\n')) {
    auto record = base::parse_json(base::trim(line));
    if (!record || !record->is_object()) continue;
    auto ts = record->find("ts");
    if (ts == record->end() || !ts->is_number_unsigned()) continue;
    const auto stamped = ts->get<std::uint64_t>();
    if (stamped > now || now - stamped < kRecentMs) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace lumo::platform
