#include "platform/ErrorLog.h"

#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Regex.h"
#include "base/Text.h"
#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"
#include "platform/FileAppend.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace lumo::platform {

namespace {

constexpr std::size_t kErrorLogRecords = 100;
constexpr std::size_t kErrorTextLength = 1000;
constexpr std::uint64_t kDuplicateWindowMs = 59'999;
constexpr int kLockTries = 50;
constexpr auto kLockRetryPause = std::chrono::milliseconds(10);

// Process-wide: every writer of the log in this process shares it.
std::mutex& error_log_lock() {
  static std::mutex* lock = new std::mutex();  // never destroyed: a fatal error may come during exit
  return *lock;
}

// A folder under another user's folder of a Windows machine: "C:\Users\<name>\".
const base::Regex* user_path_pattern() {
  static const auto* pattern = [] {
    auto compiled = base::Regex::compile(R"((?i)\b[a-z]:[\\/]users[\\/][^\\/"'`<>|:*?\r\n]+([\\/]))");
    return compiled ? new base::Regex(std::move(*compiled)) : nullptr;  // kept to the end of the process
  }();
  return pattern;
}

// A source path into a package manager's download folder on the machine that built the program,
// up to and including that folder.
const base::Regex* package_path_pattern() {
  static const auto* pattern = [] {
    auto compiled = base::Regex::compile(
        R"((?i)(?:~|\b[a-z]:)?(?:[\\/][^\\/\s"'`<>|:*?]+)*?[\\/](?:\.cargo[\\/]registry[\\/]src[\\/][^\\/\s]+|\.conan2?[\\/](?:p|data)|vcpkg[\\/](?:buildtrees|packages)|node_modules)[\\/])");
    return compiled ? new base::Regex(std::move(*compiled)) : nullptr;  // kept to the end of the process
  }();
  return pattern;
}
constexpr std::string_view kPackageMarker = "<packages>/";

// Every ASCII character that is not a letter or digit stands for itself once escaped; other
// characters need no escape.
std::string regex_escape(std::string_view piece) {
  std::string escaped;
  for (char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && !std::isalnum(byte)) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Whether the form's last character is a letter or a digit, so that a word boundary after it
// keeps "C:\Users\Annabel" apart from "C:\Users\Ann".
bool ends_in_letter_or_digit(std::string_view form) {
  std::size_t start = form.size();
  while (start > 0 && (static_cast<unsigned char>(form[start - 1]) & 0xC0) == 0x80)
    --start;
  if (start > 0) --start;
  const std::string_view last = form.substr(start);
  return !last.empty() && base::replace_non_alphanumeric(last, ' ') != " ";
}

std::string replace_home(std::string text, std::string_view home) {
  while (!home.empty() && (home.back() == '/' || home.back() == '\\'))
    home.remove_suffix(1);
  if (home.size() < 4) return text;
  std::vector<std::string> forms{std::string(home)};
  const auto first = static_cast<unsigned char>(home[0]);
  if (first < 0x80 && std::isalpha(first) && home[1] == ':')
    forms.push_back("/" + std::string(1, static_cast<char>(std::tolower(first))) +
                    std::string(home.substr(2)));
  for (const std::string& form : forms) {
    std::string pattern = "(?i)";
    std::size_t start = 0;
    for (std::size_t i = 0; i <= form.size(); ++i) {
      if (i < form.size() && form[i] != '/' && form[i] != '\\') continue;
      if (start > 0) pattern += R"([\\/])";
      pattern += regex_escape(std::string_view(form).substr(start, i - start));
      start = i + 1;
    }
    if (ends_in_letter_or_digit(form)) pattern += R"(\b)";
    auto compiled = base::Regex::compile(pattern);
    if (!compiled) continue;
    text = compiled->replace_all(text, "~");
  }
  return text;
}

// The regular-expression wrapper replaces literally: "~" and the separator that followed.
std::string replace_user_folders(const std::string& text) {
  const base::Regex* pattern = user_path_pattern();
  if (!pattern) return text;
  std::string out;
  std::size_t done = 0;
  for (const base::Regex::Match& match : pattern->search_all(text)) {
    out.append(text, done, match.groups[0]->begin - done);
    out += '~';
    out += match.text(text, 1);
    done = match.groups[0]->end;
  }
  out.append(text, done);
  return out;
}

// The last record when it is the same source and text, stamped less than a minute before now.
bool repeats_last(std::string_view last, std::string_view source, std::string_view text, std::uint64_t now) {
  auto record = base::parse_json(last);
  if (!record || !record->is_object()) return false;
  const auto* logged_source = base::find_member(*record, "source");
  const auto* logged_text = base::find_member(*record, "text");
  const auto* ts = base::find_member(*record, "ts");
  if (!logged_source || !logged_text || !ts || !logged_source->is_string() || !logged_text->is_string() ||
      !ts->is_number_unsigned())
    return false;
  if (logged_source->get<std::string>() != source || logged_text->get<std::string>() != text) return false;
  const auto stamped = ts->get<std::uint64_t>();
  return (stamped > now ? 0 : now - stamped) <= kDuplicateWindowMs;
}

// The caller holds the log's lock.
void append_error_record(const std::filesystem::path& home, base::Clock& clock, std::string_view source,
                         std::string_view text) {
  const std::filesystem::path file = home / ".lumo" / kErrorLogFile;
  const std::string cleaned = clean_error_text(text, home.string());
  const std::uint64_t now = clock.now_unix_ms();
  const nlohmann::ordered_json record = {{"ts", now}, {"source", source}, {"text", cleaned}};
  std::string old;
  bool readable = false;
  if (auto file_handle = open_read(file)) {
    if (auto bytes = file_handle->read_to_end(file.string()); bytes && base::is_valid_utf8(*bytes)) {
      old = std::move(*bytes);
      readable = true;
    }
  }
  std::vector<std::string_view> kept;
  bool all_kept = readable;  // every line of the file stays as it is
  for (std::string_view line : base::split_lines(old)) {
    if (base::trim(line).empty())
      all_kept = false;
    else
      kept.push_back(line);
  }
  if (old.find('\r') != std::string::npos) all_kept = false;
  if (!kept.empty() && repeats_last(kept.back(), source, cleaned, now)) return;
  const std::string line = base::compact_json(record);
  // A crash can cut a write short. Most records are one appended line, so a cut leaves one torn
  // last line that readers skip, ended before the next record so none is glued to it; a log that
  // must lose lines is replaced whole, so a cut leaves the old log.
  if (all_kept && kept.size() < kErrorLogRecords) {
    const std::string bytes = (old.empty() || old.back() == '\n' ? "" : "\n") + line + "\n";
    if (append_to_file(file, bytes)) return;
  }
  kept.push_back(line);
  const std::size_t first = kept.size() > kErrorLogRecords ? kept.size() - kErrorLogRecords : 0;
  std::string content;
  for (std::size_t i = first; i < kept.size(); ++i)
    content.append(kept[i]).append("\n");
  // A folder that can't be made fails the write that follows.
  (void)create_dirs(file.parent_path(), DirAccess::Private);
  // The error log is the last resort: nowhere is left to tell of its own failure.
  (void)write_file_atomic(file, std::move(content), WriteAccess::Private, Durability::Buffered, clock,
                          base::Logger::standard());
}

}  // namespace

std::string clean_error_text(std::string_view text, std::string_view home) {
  std::string cleaned = replace_home(std::string(text), home);
  cleaned = replace_user_folders(cleaned);
  if (const base::Regex* pattern = package_path_pattern())
    cleaned = pattern->replace_all(cleaned, kPackageMarker);
  return base::truncate_ellipsis(cleaned, kErrorTextLength);
}

void write_error_log(const std::optional<std::filesystem::path>& home, base::Clock& clock,
                     std::string_view source, std::string_view text) {
  const std::string_view trimmed = base::trim(text);
  if (trimmed.empty() || !home) return;
  std::lock_guard lock(error_log_lock());
  append_error_record(*home, clock, source, trimmed);
}

void try_write_error_log(const std::optional<std::filesystem::path>& home, base::Clock& clock,
                         std::string_view source, std::string_view text) {
  const std::string_view trimmed = base::trim(text);
  if (trimmed.empty() || !home) return;
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    std::unique_lock lock(error_log_lock(), std::try_to_lock);
    if (lock.owns_lock()) {
      append_error_record(*home, clock, source, trimmed);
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
  // No lock: a record being written is a torn last line at worst, and is skipped.
  auto file = open_read(*home / ".lumo" / kErrorLogFile);
  if (!file) return records;
  auto bytes = file->read_to_end(kErrorLogFile);
  if (!bytes) return records;
  const std::string text = base::to_valid_utf8(*bytes);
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
