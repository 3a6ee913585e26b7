#include "store/Transcript.h"

#include "base/Assert.h"
#include "base/Ids.h"
#include "base/JsonLines.h"
#include "base/JsonReader.h"
#include "base/JsonTree.h"
#include "base/QuitFlag.h"
#include "base/Text.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileAppend.h"
#include "platform/FileRange.h"
#include "records/TranscriptPage.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <limits>

namespace lumo::store {

using nlohmann::ordered_json;
using records::Session;

namespace {

constexpr std::uint64_t kTailWindow = 64 * 1024;
constexpr std::uint64_t kFilteredTailWindow = 512 * 1024;
constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();

bool is_activity_kind(const ordered_json& entry) {
  const std::string* kind = base::string_member(entry, "kind");
  return kind && raises_activity(*kind);
}

// The values of the last `n` lines of `text` that parse (`parse` gives nullopt for one that does
// not), oldest first. Read from the end: a tail window holds far more lines than a caller asks for.
template <class Parse>
auto last_parsed_lines(std::string_view text, std::size_t n, Parse parse) {
  std::vector<typename decltype(parse(text))::value_type> values;
  std::size_t end = text.size();
  while (values.size() < n) {
    const std::size_t feed = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = feed == std::string_view::npos ? 0 : feed + 1;
    if (auto value = parse(text.substr(start, end - start))) values.push_back(std::move(*value));
    if (feed == std::string_view::npos) break;
    end = feed;
  }
  std::ranges::reverse(values);
  return values;
}

std::vector<ordered_json> last_json_lines(std::string_view text, std::size_t n) {
  return last_parsed_lines(text, n, [](std::string_view line) { return base::parse_json_line(line); });
}

EntryKinds entry_kinds_of(const ordered_json& entry) {
  EntryKinds kinds;
  kinds.object = entry.is_object();
  if (const std::string* kind = base::string_member(entry, "kind")) kinds.kind = *kind;
  if (const std::string* report = base::string_member(entry, "report_kind")) kinds.report_kind = *report;
  return kinds;
}

// The kinds off the token tape; nullopt when the reader refuses the text.
std::optional<EntryKinds> entry_kinds_off_tape(std::string_view line) {
  auto reader = base::JsonReader::open(line);
  if (!reader) return std::nullopt;
  EntryKinds kinds;
  if (reader->peek() != base::JsonToken::BeginObject) return kinds;
  kinds.object = true;
  (void)reader->begin_object();  // at a "{", checked above
  while (auto name = reader->next_member()) {
    std::optional<std::string>* member =
        *name == "kind" ? &kinds.kind : (*name == "report_kind" ? &kinds.report_kind : nullptr);
    if (member && reader->peek() == base::JsonToken::String) {
      *member = std::string(*reader->read_text_view());
      continue;
    }
    if (member) member->reset();
    reader->skip();
  }
  return kinds;
}

// One line's kinds, of the lines parse_json_line reads: the tape reader takes nearly every line,
// and the few it refuses (nesting it does not take, a byte-order mark) go the way of the tree.
std::optional<EntryKinds> entry_kinds_of_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (base::is_blank(line)) return std::nullopt;
  std::string repaired;
  if (!base::is_valid_utf8(line)) {
    repaired = base::to_valid_utf8(line);
    line = repaired;
  }
  if (auto kinds = entry_kinds_off_tape(line)) return kinds;
  auto value = base::parse_json(line);
  if (!value) return std::nullopt;
  return entry_kinds_of(*value);
}

template <class T>
std::vector<T> last_n(std::vector<T> values, std::size_t n) {
  if (values.size() > n) values.erase(values.begin(), values.end() - static_cast<std::ptrdiff_t>(n));
  return values;
}

// Whether an entry is the request of a turn now under way.
enum class TurnRequest : bool { No, Yes };

// Raises the chat's times, each only when absent or smaller, in one locked update that saves
// only when something moved; a turn's request also marks the chat "running".
void raise_times(const platform::ProjectDir& project, std::string_view sid,
                 std::optional<std::uint64_t> activity, std::optional<std::uint64_t> sent,
                 platform::Durability durability = platform::Durability::Synced,
                 TurnRequest request = TurnRequest::No) {
  if (!activity && !sent && request == TurnRequest::No) return;
  update_session(project, sid, [&](Session& s) {
    Save save = Save::No;
    if (request == TurnRequest::Yes && s.status != "running") {
      s.status = "running";
      save = Save::Yes;
    }
    if (activity && (!s.last_activity || *s.last_activity < *activity)) {
      s.last_activity = activity;
      save = Save::Yes;
    }
    if (sent && (!s.last_sent || *s.last_sent < *sent)) {
      s.last_sent = sent;
      save = Save::Yes;
    }
    return save;
  }, durability);
}

std::string entries_text(const std::vector<ordered_json>& entries) {
  // Each line is written once and the lines joined in a buffer of their size: the end of an
  // agent's turn writes its whole log here, and a buffer grown line by line was copied over and
  // over as it grew.
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  std::size_t size = 0;
  for (const ordered_json& entry : entries) {
    lines.push_back(base::compact_json(entry));
    size += lines.back().size() + 1;
  }
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

// Stamps, raises the chat's times and appends one entry; the offset of the line when written.
// `stamped` gets the entry's "ts".
std::optional<std::uint64_t> append_chat_entry(const platform::DataFolder& data, std::string_view folder,
                                               std::string_view sid, ordered_json entry, bool use_spoke_at,
                                               std::uint64_t* stamped = nullptr,
                                               platform::Durability times = platform::Durability::Synced,
                                               TurnRequest request = TurnRequest::No) {
  auto project = chat_project(data, folder, sid);
  if (!project) return std::nullopt;
  auto chat = session_dir(*project, sid);
  if (!chat) return std::nullopt;
  const std::uint64_t now = data.clock().now_unix_ms();
  if (stamped) *stamped = now;
  if (entry.is_object()) {
    const auto spoke_at = use_spoke_at ? base::unsigned_member(entry, "spoke_at") : std::nullopt;
    entry["ts"] = spoke_at.value_or(now);
    if (stamped) *stamped = spoke_at.value_or(now);
    // The record is saved before the line is written: a turn's request is never in the
    // transcript of a chat whose record doesn't say its turn is under way.
    raise_times(*project, sid, is_activity_kind(entry) ? std::optional(now) : std::nullopt,
                entry_sent_time(entry, now), times, request);
  }
  auto offset = platform::append_lines_to_file(*chat / kTranscriptFile, base::compact_json(entry) + '\n');
  if (!offset) return std::nullopt;
  return *offset;
}

// The lines of the open file's last `window` bytes (its size taken now), without the first one
// when the window cuts it; `cut` tells whether the window began after the file's start. With
// `one_byte_early` the read begins one byte early, so that a line starting exactly at the
// window's start follows a line feed and is kept whole; without it that line is dropped too.
// nullopt on a read failure.
std::optional<std::string> read_tail_lines(const platform::File& file, std::uint64_t window,
                                           bool one_byte_early, bool& cut) {
  auto info = platform::open_file_info(file);
  const std::uint64_t size = info ? info->size : 0;
  const std::uint64_t start = info && size >= window ? size - window : 0;
  const std::uint64_t from = start > 0 && one_byte_early ? start - 1 : start;
  auto bytes = platform::read_file_range(file, from, info ? size : kToTheEnd);
  if (!bytes) return std::nullopt;
  cut = start > 0;
  if (cut) {
    const std::size_t feed = bytes->find('\n');
    bytes->erase(0, feed == std::string::npos ? bytes->size() : feed + 1);
  }
  return std::move(*bytes);
}

}  // namespace

bool raises_activity(std::string_view kind) {
  return kind == "user" || kind == "handoff" || kind == "agent";
}

std::optional<std::filesystem::path> chat_transcript_path(const platform::DataFolder& data,
                                                          std::string_view folder, std::string_view sid) {
  if (!base::is_valid_chat_id(sid)) return std::nullopt;
  auto project = data.resolve_project_to_read(folder);
  if (!project) return std::nullopt;
  return chat_file_path(*project, sid, kTranscriptFile);
}

std::vector<ordered_json> read_transcript(const platform::DataFolder& data, std::string_view folder,
                                          ChatId sid) {
  if (!sid) return data.project_transcript_lines(folder);
  auto project = chat_project(data, folder, *sid);
  if (!project) return {};
  return read_transcript(*project, *sid);
}

std::vector<ordered_json> read_transcript(const platform::ProjectDir& project, std::string_view sid) {
  auto chat = chat_folder_path(project, sid);
  if (!chat) return {};
  auto file = platform::open_read_retry(*chat / kTranscriptFile, project.data().clock());
  if (!file) return {};
  return read_transcript(*file);
}

std::vector<ordered_json> read_transcript(const platform::File& file) {
  auto bytes = platform::read_file_range(file, 0, kToTheEnd);
  if (!bytes) return {};
  return base::parse_json_lines(*bytes);
}

std::vector<ordered_json> read_transcript_tail(const platform::DataFolder& data, std::string_view folder,
                                               ChatId sid, std::size_t n) {
  if (n == 0) return {};
  if (!sid) return last_n(data.project_transcript_lines(folder), n);
  auto path = chat_transcript_path(data, folder, *sid);
  if (!path) return {};
  auto file = platform::open_read_retry(*path, data.clock());
  if (!file) return {};
  return read_transcript_tail(*file, n);
}

std::vector<ordered_json> read_transcript_tail(const platform::File& file, std::size_t n) {
  if (n == 0) return {};
  bool cut = false;
  auto text = read_tail_lines(file, kTailWindow, /*one_byte_early=*/true, cut);
  if (!text) return {};
  auto values = last_json_lines(*text, n);
  if (values.size() < n && cut) {
    auto whole = platform::read_file_range(file, 0, kToTheEnd);
    if (!whole) return {};
    values = last_json_lines(*whole, n);
  }
  return values;
}

std::vector<EntryKinds> read_transcript_tail_kinds(const platform::File& file, std::size_t n) {
  if (n == 0) return {};
  bool cut = false;
  auto text = read_tail_lines(file, kTailWindow, /*one_byte_early=*/true, cut);
  if (!text) return {};
  auto kinds = last_parsed_lines(*text, n, entry_kinds_of_line);
  if (kinds.size() < n && cut) {
    auto whole = platform::read_file_range(file, 0, kToTheEnd);
    if (!whole) return {};
    kinds = last_parsed_lines(*whole, n, entry_kinds_of_line);
  }
  return kinds;
}

void visit_transcript_kinds(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                            const std::function<bool(const EntryKinds&)>& visit) {
  auto path = chat_transcript_path(data, folder, sid);
  if (!path) return;
  auto file = platform::open_read_retry(*path, data.clock());
  if (!file) return;
  auto whole = platform::read_file_range(*file, 0, kToTheEnd);
  if (!whole) return;
  for (std::string_view rest = *whole; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (std::optional<EntryKinds> kinds = entry_kinds_of_line(line); kinds && !visit(*kinds)) return;
  }
}

std::vector<std::pair<std::string, std::string>> read_transcript_tail_filtered(
    const platform::DataFolder& data, std::string_view folder, std::string_view sid, std::size_t n) {
  auto path = chat_transcript_path(data, folder, sid);
  if (!path) return {};
  auto file = platform::open_read_retry(*path, data.clock());
  if (!file) return {};
  return read_transcript_tail_filtered(*file, n);
}

std::vector<std::pair<std::string, std::string>> read_transcript_tail_filtered(const platform::File& file,
                                                                               std::size_t n) {
  bool cut = false;
  auto text = read_tail_lines(file, kFilteredTailWindow, /*one_byte_early=*/false, cut);
  if (!text) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const ordered_json& entry : base::parse_json_lines(*text)) {
    if (auto pair = records::transcript_entry_text(entry)) pairs.push_back(std::move(*pair));
  }
  return last_n(std::move(pairs), n);
}

bool append_transcript_entry(const platform::DataFolder& data, std::string_view folder, ChatId sid,
                             ordered_json entry) {
  if (!sid) return append_project_transcript_entry(data, folder, std::move(entry));
  return append_chat_entry(data, folder, *sid, std::move(entry), /*use_spoke_at=*/true).has_value();
}

bool append_turn_request_entry(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                               ordered_json entry) {
  return append_chat_entry(data, folder, sid, std::move(entry), /*use_spoke_at=*/true, nullptr,
                           platform::Durability::Buffered, TurnRequest::Yes)
      .has_value();
}

WrittenLines append_transcript_texts(const platform::DataFolder& data, std::string_view folder,
                                     std::string_view sid, std::vector<EntryText> entries) {
  if (entries.empty()) return {.written = true};
  auto project = chat_project(data, folder, sid);
  if (!project) return {};
  auto chat = session_dir(*project, sid);
  if (!chat) return {};
  const std::uint64_t now = data.clock().now_unix_ms();
  static constexpr std::string_view kTs = R"(,"ts":)";
  constexpr std::size_t kStampRoom = kTs.size() + 20 + 1;  // the name, the digits, the line feed
  std::size_t size = 0;
  for (const EntryText& entry : entries)
    size += entry.object.size() + kStampRoom;
  std::string text;
  text.reserve(size);
  WrittenLines lines;
  for (const EntryText& entry : entries) {
    LUMO_ASSERT(entry.object.size() > 2 && entry.object.back() == '}', "an entry object's text with members");
    // The stamp takes the closing brace's place and brings it back after it.
    text.append(entry.object, 0, entry.object.size() - 1);
    text.append(kTs);
    char digits[20];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, entry.spoke_at.value_or(now)).ptr);
    text += "}\n";
    if (entry.activity) lines.times.activity = now;
  }
  lines.written = platform::append_lines_to_file(*chat / kTranscriptFile, text).has_value();
  return lines;
}

void raise_chat_times(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                      const ChatTimes& times) {
  if (!times.activity && !times.sent) return;
  if (auto project = chat_project(data, folder, sid)) raise_times(*project, sid, times.activity, times.sent);
}

std::optional<std::uint64_t> append_transcript_line(const platform::DataFolder& data, std::string_view folder,
                                                    std::string_view sid, ordered_json entry) {
  return append_chat_entry(data, folder, sid, std::move(entry), /*use_spoke_at=*/false);
}

std::optional<std::uint64_t> append_transcript_line_ts(const platform::DataFolder& data, std::string_view folder,
                                                       std::string_view sid, ordered_json entry) {
  std::uint64_t ts = 0;
  if (!append_chat_entry(data, folder, sid, std::move(entry), /*use_spoke_at=*/false, &ts)) return std::nullopt;
  return ts;
}

bool append_transcript_note(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                            const std::vector<ordered_json>& entries) {
  if (entries.empty()) return true;
  auto project = chat_project(data, folder, sid);
  if (!project) return false;
  auto chat = session_dir(*project, sid);
  if (!chat) return false;
  // The times are raised even when the write fails, as the entries were meant to be there.
  const bool written =
      platform::append_lines_to_file(*chat / kTranscriptFile, entries_text(entries)).has_value();

  std::optional<std::uint64_t> activity;
  std::optional<std::uint64_t> sent;
  for (const ordered_json& entry : entries) {
    const auto ts = base::unsigned_member(entry, "ts");
    if (!ts) continue;
    if (is_activity_kind(entry)) activity = std::max(activity.value_or(0), *ts);
    if (auto t = entry_sent_time(entry, *ts)) sent = std::max(sent.value_or(0), *t);
  }
  raise_times(*project, sid, activity, sent);
  return written;
}

bool rewrite_transcript(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                        const std::vector<ordered_json>& entries) {
  auto project = chat_project(data, folder, sid);
  return project && rewrite_transcript(*project, sid, entries);
}

bool rewrite_transcript(const platform::ProjectDir& project, std::string_view sid,
                        const std::vector<ordered_json>& entries) {
  const platform::DataFolder& data = project.data();
  auto chat = session_dir(project, sid);
  if (!chat) return false;
  return platform::write_file_atomic(*chat / kTranscriptFile, entries_text(entries), platform::WriteAccess::Private,
                                     platform::Durability::Synced, data.clock(), data.log())
      .has_value();
}

std::optional<std::uint64_t> entry_sent_time(const ordered_json& entry, std::uint64_t fallback) {
  const std::string* kind = base::string_member(entry, "kind");
  if (!kind) return std::nullopt;
  if (*kind == "handoff") return fallback;
  if (*kind != "user") return std::nullopt;
  auto steer = entry.find("steer");
  if (steer != entry.end() && steer->is_boolean() && steer->get<bool>()) return std::nullopt;
  return base::unsigned_member(entry, "sent_at").value_or(fallback);
}

std::size_t check_session_transcripts(const platform::DataFolder& data, std::string_view folder,
                                      const std::vector<std::string>& sids) {
  std::size_t marked = 0;
  std::optional<platform::ProjectDir> project;
  for (const std::string& sid : sids) {
    // A quit doesn't wait for the marking of thousands of chats (each a record written to the
    // disk): the chats left are marked by the next start's sync.
    if (base::quitting()) break;
    if (!base::is_valid_chat_id(sid)) continue;
    // Looked up once, at the first chat that needs it.
    if (!project && !(project = data.resolve_project(folder))) return marked;
    auto chat = session_dir(*project, sid);
    if (!chat) continue;
    std::error_code ec;
    if (std::filesystem::exists(*chat / kTranscriptFile, ec) || ec) continue;
    update_session(*project, sid, [&](Session& s) {
      if (s.imported || !s.harness_session_id) return Save::No;
      s.imported = true;
      ++marked;
      return Save::Yes;
    });
  }
  return marked;
}

bool append_project_transcript_entry(const platform::DataFolder& data, std::string_view folder,
                                     ordered_json entry) {
  auto project = data.project_data_dir(folder);
  if (!project) return false;
  if (entry.is_object()) entry["ts"] = data.clock().now_unix_ms();
  return platform::append_lines_to_file(*project / kTranscriptFile, base::compact_json(entry) + '\n')
      .has_value();
}

}  // namespace lumo::store
