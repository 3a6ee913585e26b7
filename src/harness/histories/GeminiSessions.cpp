/*
 * Lists the chats that Gemini CLI and Antigravity keep for given work folders, and finds the files
 * behind them. For Gemini CLI, gemini_chat_folders turns a work folder into the one or two
 * directories that may hold its chats; listing folds their files through the agent index, while
 * looking up one session reads just first lines. Antigravity has two stores, a SQLite summary
 * table and a directory of ".meta" files, and both are matched against the same normalized folder
 * keys and appended to one list. No state is kept here between calls, and a file that is missing
 * or does not parse yields fewer entries or a stock title, not an error.
 */
#include "harness/histories/GeminiSessions.h"

#include "base/DateTime.h"
#include "base/Digest.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "base/Url.h"
#include "harness/detail/FirstLine.h"
#include "harness/histories/AgentStoreAccess.h"
#include "harness/histories/GeminiRecords.h"
#include "platform/FileAccess.h"
#include "platform/ShellServices.h"
#include "store/AgentIndexCache.h"
#include "store/FolderMatch.h"
#include "store/IncrementalReaders.h"
#include "store/SessionLineSummaries.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace lumo::harness {

using nlohmann::ordered_json;

namespace {

constexpr std::size_t kAntigravityTitleLength = 120;
// The title when neither the summary row nor the transcript gives a usable line of text.
constexpr std::string_view kAntigravityChat = "Antigravity chat";

// A name from projects.json that can only name a folder directly inside "tmp".
bool is_plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Looks the folder up in the "projects" object, which maps folder paths to short names. The
// normalized key is tried first, then the path as it was given; a value that is not a plain folder
// name is passed over like a missing one.
std::optional<std::string> gemini_short_name(const std::filesystem::path& home, const std::string& key,
                                              std::string_view folder, base::Clock& clock) {
  const auto text = platform::read_bytes_retry(home / ".gemini" / "projects.json", clock);
  if (!text) return std::nullopt;
  const auto registry = base::parse_json(base::to_valid_utf8(*text));
  if (!registry || !registry->is_object()) return std::nullopt;
  const auto projects = registry->find("projects");
  if (projects == registry->end() || !projects->is_object()) return std::nullopt;
  // The spelling as given, without trailing slashes: "/work/app/" becomes "/work/app". The size
  // check keeps the root "/" from becoming empty.
  std::string given(folder);
  while (given.size() > 1 && given.ends_with('/')) given.pop_back();
  for (const std::string& name : {key, given}) {
    const auto found = projects->find(name);
    if (found != projects->end() && found->is_string() && is_plain_folder_name(found->get_ref<const std::string&>()))
      return found->get<std::string>();
  }
  return std::nullopt;
}

// Takes the files directly in the folder, in whatever order the directory yields them. A folder
// that does not exist sets `ec`, so the loop never runs and the list is empty.
std::vector<std::filesystem::path> gemini_session_files(const std::filesystem::path& chats) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(chats, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so that an entry whose kind cannot be read is skipped without ending
    // the walk.
    std::error_code kind;
    if (it->path().extension() == ".jsonl" && it->is_regular_file(kind)) files.push_back(it->path());
  }
  return files;
}

// "2025-06-01 10:20:30.123456+00:00" as Unix ms; 0 when it does not read.
std::uint64_t antigravity_summary_time(const ordered_json& row) {
  // The example above becomes "2025-06-01T10:20:30Z" in three steps: the space turns into "T", the
  // fraction goes, and the zero offset turns into "Z".
  const std::string* text = base::string_member(row, "last_modified_time");
  if (!text) return 0;
  std::string value = *text;
  std::ranges::replace(value, ' ', 'T');
  if (const std::size_t dot = value.find('.'); dot != std::string::npos) {
    // Starts on the dot itself and runs over the digits after it, stopping at the offset's "+".
    // The time is thereby cut to the whole second.
    std::size_t end = dot;
    while (end < value.size() && (value[end] == '.' || base::is_ascii_digit(value[end]))) ++end;
    value.erase(dot, end - dot);
  }
  for (std::size_t at; (at = value.find("+00:00")) != std::string::npos;) value.replace(at, 6, "Z");
  return base::parse_iso_datetime_ms(value).value_or(0);
}

// Returns the first key, in the order of `keys`, that holds the path, or null. The pointer is into
// `keys` and lasts no longer than that vector.
const std::string* first_key_within(const std::vector<std::string>& keys, std::string_view path) {
  for (const std::string& key : keys) {
    if (store::path_within_ignore_case(path, key)) return &key;
  }
  return nullptr;
}

void antigravity_summary_entries(const std::filesystem::path& gemini_home, const std::vector<std::string>& keys,
                     std::vector<store::AgentChat>& chats) {
  const auto database = gemini_home / "antigravity-cli" / "conversation_summaries.db";
  std::error_code unreadable;
  if (!std::filesystem::is_regular_file(database, unreadable)) return;
  // The condition keeps only conversations at the top level of nesting.
  const auto rows = open_sqlite_readonly(database,
                                         "SELECT conversation_id, title, preview, step_count, last_modified_time, "
                                         "workspace_uris FROM conversation_summaries WHERE nesting_depth = 0",
                                         {});
  for (const ordered_json& row : rows) {
    const std::string* uris_text = base::string_member(row, "workspace_uris");
    if (!uris_text) continue;
    // The column holds a JSON array as text, so it is parsed a second time. One element that is
    // not a string discards the whole row, which lets the loop below take each one as a string
    // unchecked.
    const auto uris = base::parse_json(*uris_text);
    if (!uris || !uris->is_array() ||
        !std::ranges::all_of(*uris, [](const ordered_json& uri) { return uri.is_string(); }))
      continue;
    // The first workspace, in the row's order, that lies in a wanted folder; it becomes the chat's
    // cwd. With none, or an empty array, the row is dropped.
    std::optional<std::string> deciding;
    for (const auto& uri : *uris) {
      auto path = platform::file_url_to_path(uri.get_ref<const std::string&>());
      if (path && first_key_within(keys, *path)) {
        deciding = std::move(path);
        break;
      }
    }
    const std::string* id = base::string_member(row, "conversation_id");
    if (!deciding || !id || id->empty()) continue;
    store::AgentChat chat;
    chat.id = *id;
    // The title goes before the preview, and one whose first-line preview is empty gives way to
    // the next.
    for (const char* member : {"title", "preview"}) {
      const std::string* text = base::string_member(row, member);
      if (!text) continue;
      if (std::string preview = store::first_line_preview(*text); !preview.empty()) {
        chat.title = std::move(preview);
        break;
      }
    }
    if (chat.title.empty()) chat.title = kAntigravityChat;
    chat.title = base::truncate_ellipsis(chat.title, kAntigravityTitleLength);
    chat.cwd = *deciding;
    // The row carries a single time, so both fields get it; 0 means it did not parse.
    chat.created = chat.updated = antigravity_summary_time(row);
    const auto steps = row.find("step_count");
    // The sign is checked before the unsigned read, as a negative count would turn into a huge
    // one. Without a usable count the field keeps its default.
    if (steps != row.end() && steps->is_number_integer() && steps->get<std::int64_t>() >= 0)
      chat.msg_count = steps->get<std::uint64_t>();
    chat.harness = records::HarnessId::Gemini;
    chats.push_back(std::move(chat));
  }
}

// The first "USER_INPUT" record decides the title, even when its text is blank: later requests are
// not tried, and the stock title is used.
std::string antigravity_transcript_title(const std::filesystem::path& gemini_home, const std::string& id, base::Clock& clock) {
  const auto transcript = antigravity_transcript_path(gemini_home, id);
  if (!transcript) return std::string(kAntigravityChat);
  const auto text = platform::read_bytes_retry(*transcript, clock);
  if (!text) return std::string(kAntigravityChat);
  for (std::string_view line : base::split(*text, '\n')) {
    // Each line is repaired and parsed by itself, so a broken or half-written line costs only that
    // line.
    const auto record = base::parse_json(base::to_valid_utf8(line));
    if (!record || !record->is_object()) continue;
    const std::string* type = base::string_member(*record, "type");
    if (!type || *type != "USER_INPUT") continue;
    const std::string* content = base::string_member(*record, "content");
    std::string preview = store::first_line_preview(antigravity_user_text(content ? *content : std::string()));
    return preview.empty() ? std::string(kAntigravityChat) : preview;
  }
  return std::string(kAntigravityChat);
}

void antigravity_adapter_entries(const std::filesystem::path& gemini_home, const std::vector<std::string>& keys,
                     base::Clock& clock, std::vector<store::AgentChat>& chats) {
  std::error_code ec;
  std::filesystem::directory_iterator it(gemini_home / "antigravity-acp" / "conversations", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Refers to the iterator's current entry, so it is good only until the next increment.
    const std::filesystem::path& meta = it->path();
    if (meta.extension() != ".meta") continue;
    const auto text = platform::read_bytes_retry(meta, clock);
    // Text with invalid UTF-8 is skipped here, not repaired as transcript lines are.
    if (!text || !base::is_valid_utf8(*text)) continue;
    const auto value = base::parse_json(*text);
    const std::string* cwd = value && value->is_object() ? base::string_member(*value, "cwd") : nullptr;
    if (!cwd) continue;
    // Normalized the same way as the keys, so that the two compare alike; this form is also what
    // the chat reports as its cwd.
    const std::string cwd_key = store::folder_match_text(*cwd);
    if (!first_key_within(keys, cwd_key)) continue;
    store::AgentChat chat;
    // The file name without its extension is the conversation's id: "abc.meta" gives "abc", which
    // also names its transcript folder.
    chat.id = base::to_valid_utf8(meta.stem().string());
    chat.title = base::truncate_ellipsis(antigravity_transcript_title(gemini_home, chat.id, clock), kAntigravityTitleLength);
    chat.cwd = cwd_key;
    auto database = meta;
    // The conversation's database lies beside the ".meta" file under the same stem.
    database.replace_extension(".db");
    chat.created = file_time_ms(meta);
    // The later of the two file times, so that updated never comes before created.
    chat.updated = std::max(file_time_ms(database), chat.created);
    chat.harness = records::HarnessId::Gemini;
    chats.push_back(std::move(chat));
  }
}

}  // namespace

// Gives the candidate directories, the registered short name's before the hashed one. They are not
// checked for existence; a missing one simply yields no files.
std::vector<std::filesystem::path> gemini_chat_folders(const std::filesystem::path& home, std::string_view folder,
                                                       base::Clock& clock) {
  const std::string key = store::folder_match_text(folder);
  const std::filesystem::path tmp = home / ".gemini" / "tmp";
  std::vector<std::filesystem::path> folders;
  if (auto name = gemini_short_name(home, key, folder, clock)) folders.push_back(tmp / *name / "chats");
  const std::filesystem::path hashed = tmp / base::sha256_hex(key) / "chats";
  // A registered name can equal the hash, and the same directory twice would list each of its
  // chats twice.
  if (folders.empty() || folders.front() != hashed) folders.push_back(hashed);
  return folders;
}

std::vector<store::AgentChat> gemini_sessions_for_project(store::AgentIndexCache& index,
                                                          const std::filesystem::path& home, std::string_view folder) {
  std::vector<store::AgentChat> chats;
  const store::KeepReading<records::GeminiMeta> keep = [](const records::GeminiMeta&) { return true; };
  for (const auto& chats_folder : gemini_chat_folders(home, folder, index.clock())) {
    for (const auto& file : gemini_session_files(chats_folder)) {
      const auto meta = store::read_gemini_meta_incremental(index, file, keep, fold_gemini_summary_line);
      // Without an id from a metadata record the chat could not be looked up again, so the file is
      // left out.
      if (!meta || meta->id.empty()) continue;
      store::AgentChat chat;
      chat.id = meta->id;
      const std::string preview = store::first_line_preview(meta->first_user);
      chat.title = preview.empty() ? std::string("Gemini session") : preview;
      // Taken from the folder asked for, not from the chat file.
      chat.cwd = store::folder_match_text(folder);
      chat.created = meta->created_ms;
      // The file's own time can be later than any time in its records, for example after a line
      // that carries none.
      chat.updated = std::max(meta->updated_ms, file_time_ms(file));
      chat.msg_count = meta->msg_count;
      chat.harness = records::HarnessId::Gemini;
      chats.push_back(std::move(chat));
    }
  }
  return chats;
}

// Parses just the first line of each file and returns the first match, so files in the short-name
// directory win over those in the hashed one.
std::optional<std::filesystem::path> gemini_session_file(const std::filesystem::path& home, std::string_view folder,
                                                         std::string_view id, base::Clock& clock) {
  for (const auto& chats_folder : gemini_chat_folders(home, folder, clock)) {
    for (const auto& file : gemini_session_files(chats_folder)) {
      const auto header = detail::first_line_json(file);
      if (!header || !header->is_object()) continue;
      const std::string* found = base::string_member(*header, "sessionId");
      if (found && *found == id) return file;
    }
  }
  return std::nullopt;
}

std::vector<store::AgentChat> antigravity_sessions_for_folders(const std::filesystem::path& gemini_home,
                                                               const std::vector<std::string>& folders,
                                                               base::Clock& clock) {
  // Normalized once, in the order of `folders`, so that both readers below match against the same
  // keys.
  std::vector<std::string> keys;
  for (const std::string& folder : folders) keys.push_back(store::folder_match_text(folder));
  std::vector<store::AgentChat> chats;
  antigravity_summary_entries(gemini_home, keys, chats);
  antigravity_adapter_entries(gemini_home, keys, clock, chats);
  return chats;
}

std::optional<std::filesystem::path> antigravity_transcript_path(const std::filesystem::path& gemini_home,
                                                                 std::string_view id) {
  // The id is used as one folder name in the path below, so these values are refused before a path
  // is built.
  if (id.empty() || id.find('/') != std::string_view::npos || id == "." || id == "..") return std::nullopt;
  // The order matters: when both stores hold a transcript for the id, the "antigravity-acp" one is
  // returned.
  for (const char* store_name : {"antigravity-acp", "antigravity-cli"}) {
    auto candidate =
        gemini_home / store_name / "brain" / std::string(id) / ".system_generated" / "logs" / "transcript.jsonl";
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::string antigravity_user_text(std::string_view content) {
  constexpr std::string_view kOpen = "<USER_REQUEST>";
  constexpr std::string_view kClose = "</USER_REQUEST>";
  const std::size_t open = content.find(kOpen);
  const std::size_t close = content.find(kClose);
  // Both tags must be there in this order. For "<USER_REQUEST> fix it </USER_REQUEST>" open is 0
  // and close is 22, so 22 - 0 - 14 = 8 characters are taken and trimmed to "fix it".
  if (open != std::string_view::npos && close != std::string_view::npos && open < close)
    return std::string(base::trim(content.substr(open + kOpen.size(), close - open - kOpen.size())));
  // Without the tag, find gives npos and substr takes the whole content.
  return std::string(base::trim(content.substr(0, content.find("<ADDITIONAL_METADATA>"))));
}

}  // namespace lumo::harness
