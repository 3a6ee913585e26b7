#include "harness/histories/OpencodeDb.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/histories/AgentStoreAccess.h"
#include "platform/DataFolder.h"
#include "store/FileFingerprint.h"
#include "store/FolderMatch.h"
#include "store/SessionLineSummaries.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::harness {

using nlohmann::ordered_json;

namespace {

constexpr std::size_t kOpencodeTitleLength = 80;

// The top-level sessions of a folder: ?1 the folder, ?2 the folder and "/". The JSON of a
// message or part is looked into only where it is valid, so one bad row can't end the rows.
constexpr std::string_view kOpencodeSessionQuery = R"(
  SELECT s.id AS id, s.title AS title, s.directory AS directory, s.model AS model,
         s.time_created AS time_created, s.time_updated AS time_updated,
         (SELECT count(*) FROM message m WHERE m.session_id = s.id) AS msgs,
         (SELECT p.data FROM part p JOIN message m ON p.message_id = m.id
           WHERE m.session_id = s.id
             AND (CASE WHEN json_valid(m.data) THEN json_extract(m.data, '$.role') END) = 'user'
             AND (CASE WHEN json_valid(p.data) THEN json_extract(p.data, '$.type') END) = 'text'
           ORDER BY m.time_created, p.time_created LIMIT 1) AS first_text
    FROM session s
   WHERE s.parent_id IS NULL
     AND (s.directory = ?1 OR substr(s.directory, 1, length(?2)) = ?2)
   ORDER BY s.time_updated DESC)";

// A member holding JSON text, parsed; null when it is not text or not JSON.
ordered_json json_text_member(const ordered_json& row, const char* name) {
  // Null stands for every failure here, so callers need only one is_object() test before they look
  // up members.
  const std::string* text = base::string_member(row, name);
  if (!text) return nullptr;
  auto value = base::parse_json(*text);
  return value ? std::move(*value) : ordered_json(nullptr);
}

}  // namespace

std::filesystem::path opencode_db_path(const std::filesystem::path& home) {
  return home / ".local" / "share" / "opencode" / "opencode.db";
}

std::vector<ordered_json> opencode_todos(const std::filesystem::path& database, std::string_view session_id) {
  return open_sqlite_readonly(
      database, "SELECT content, status, priority, position FROM todo WHERE session_id = ?1 ORDER BY position",
      {std::string(session_id)});
}

std::optional<store::AgentChat> opencode_session_entry(const ordered_json& row) {
  const std::string* id = base::string_member(row, "id");
  if (!id) return std::nullopt;
  store::AgentChat chat;
  chat.id = *id;
  chat.harness = records::HarnessId::OpenCode;

  // The parsed value needs a name of its own: the string pointers taken below point into it and
  // would dangle if it were a temporary.
  const ordered_json model = json_text_member(row, "model");
  const std::string* provider = model.is_object() ? base::string_member(model, "providerID") : nullptr;
  const std::string* model_id = model.is_object() ? base::string_member(model, "id") : nullptr;
  // Both halves are required: provider "p" and id "m" give "p/m", while one alone leaves the model
  // unset.
  if (provider && model_id) chat.model = *provider + "/" + *model_id;

  const ordered_json first = json_text_member(row, "first_text");
  const std::string* first_text = first.is_object() ? base::string_member(first, "text") : nullptr;
  const std::string preview = first_text ? store::first_line_preview(*first_text) : std::string();

  const std::string* stored = base::string_member(row, "title");
  const std::string title = stored ? *stored : std::string();
  // A stored "New session 5" with the first text "Fix the build" gives the preview as title.
  // Without a preview the placeholder itself stays, and only an empty title falls through to the
  // fixed name.
  if ((title.empty() || title.starts_with("New session")) && !preview.empty())
    chat.title = preview;
  else
    chat.title = base::truncate_ellipsis(title.empty() ? std::string_view("OpenCode session") : title, kOpencodeTitleLength);

  const std::string* directory = base::string_member(row, "directory");
  chat.cwd = directory ? *directory : std::string();
  // Times or counts that are missing or not unsigned numbers become 0, so the session is still
  // listed.
  chat.created = base::unsigned_member(row, "time_created").value_or(0);
  chat.updated = base::unsigned_member(row, "time_updated").value_or(0);
  chat.msg_count = base::unsigned_member(row, "msgs").value_or(0);
  return chat;
}

std::vector<store::AgentChat> opencode_sessions_for_project(const std::filesystem::path& database,
                                                            std::string_view folder) {
  std::vector<store::AgentChat> chats;
  // Without a database file there is nothing to list, and the query isn't attempted.
  if (!store::file_size_and_mtime(database)) return chats;
  const std::string key = store::folder_match_text(folder);
  // The second parameter carries the slash that closes the folder name. For "/a/b" it is "/a/b/",
  // five characters long: "/a/b/c" starts with those five and matches, while "/a/bc" does not.
  for (const ordered_json& row : open_sqlite_readonly(database, kOpencodeSessionQuery, {key, key + "/"})) {
    if (auto chat = opencode_session_entry(row)) chats.push_back(std::move(*chat));
  }
  return chats;
}

store::TodoSource opencode_todo_source(const platform::DataFolder& data) {
  // The home folder is looked up at each call, not when the source is made. The lambda keeps only
  // a reference to the data folder.
  return [&data](std::string_view session_id) {
    if (!data.home()) return std::vector<ordered_json>();
    return opencode_todos(opencode_db_path(*data.home()), session_id);
  };
}

}  // namespace lumo::harness
