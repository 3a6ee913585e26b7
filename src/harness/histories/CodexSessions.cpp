/*
 * Finds Codex sessions by walking the session files below the home folder and matching their
 * recorded working folder against the given project folders. The listing and the guardian lookup
 * share one walk, for_each_codex_session, and divide its results by the `subagent` field, so a
 * session appears in one of them and not both. Session details come through the agent index's
 * incremental reader, while titles come from Codex's own database and index file. Looking up a
 * single file by id skips all that and goes by file name.
 */
#include "harness/histories/CodexSessions.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/histories/AgentStoreAccess.h"
#include "platform/FileAccess.h"
#include "store/AgentIndexCache.h"
#include "store/FolderMatch.h"
#include "store/IncrementalReaders.h"
#include "store/SessionLineSummaries.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <system_error>

namespace lumo::harness {

namespace {

// The `subagent` value that keeps a session out of the chat list and puts it among the guardian
// ids.
constexpr std::string_view kCodexGuardian = "guardian";

std::filesystem::path codex_sessions_folder(const std::filesystem::path& home) {
  return home / ".codex" / "sessions";
}

// The folders are converted once up front, so the comparison with each file's working folder can
// reuse the keys.
std::vector<std::string> codex_folder_keys(const std::vector<std::string>& folders) {
  std::vector<std::string> keys;
  keys.reserve(folders.size());
  for (const std::string& folder : folders) keys.push_back(store::folder_match_text(folder));
  return keys;
}

// The thread titles: the database's, then the index file's over them.
std::map<std::string, std::string, std::less<>> codex_thread_titles(const std::filesystem::path& home, base::Clock& clock) {
  std::map<std::string, std::string, std::less<>> titles;
  for (const auto& row : open_sqlite_readonly(home / ".codex" / "state_5.sqlite", "select id, title from threads", {})) {
    const std::string* id = base::string_member(row, "id");
    const std::string* title = base::string_member(row, "title");
    if (!id || !title) continue;
    // Titles with an empty preview are not stored, so the caller's lookup misses and its own
    // fallbacks apply.
    if (std::string preview = store::first_line_preview(*title); !preview.empty()) titles[*id] = std::move(preview);
  }
  // An index file that can't be read leaves the database titles as they are.
  const auto text = platform::read_bytes_retry(home / ".codex" / "session_index.jsonl", clock);
  if (!text) return titles;
  for (std::string_view line : base::split(*text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line that isn't a JSON object, such as one still being written, is skipped without losing
    // the others.
    const auto entry = base::parse_json(base::to_valid_utf8(line));
    if (!entry || !entry->is_object()) continue;
    const std::string* id = base::string_member(*entry, "id");
    const std::string* name = base::string_member(*entry, "thread_name");
    if (!id || !name) continue;
    // Later lines replace earlier ones and the database's title: "Old" in the database and then
    // "New" here gives "New". An empty name replaces nothing.
    if (std::string preview = store::first_line_preview(*name); !preview.empty()) titles[*id] = std::move(preview);
  }
  return titles;
}

// Each session of the folders, with the folder key that holds it, as `visit` takes them.
template <class Visit>
void for_each_codex_session(store::AgentIndexCache& index, const std::filesystem::path& home,
                      const std::vector<std::string>& folders, Visit visit) {
  // Without folders nothing could match, so the walk over the whole session tree is spared.
  if (folders.empty() || !std::filesystem::is_directory(codex_sessions_folder(home))) return;
  const std::vector<std::string> keys = codex_folder_keys(folders);
  std::vector<std::filesystem::path> files;
  collect_session_files(codex_sessions_folder(home), 0, files);
  // Handed to the reader with each file. It refers to the local `keys`, so it must not be kept
  // beyond this call.
  const store::KeepReading<records::CodexMeta> keep = [&](const records::CodexMeta& meta) {
    return store::codex_listing_keep_reading(keys, meta);
  };
  for (const auto& file : files) {
    const auto meta = store::read_codex_meta_incremental(index, file, keep);
    if (!meta || !meta->seen || meta->id.empty()) continue;
    // Asking whether any key matches gives one visit per file, even when nested folders such as
    // "/a" and "/a/b" both hold the working folder.
    const bool within = std::ranges::any_of(
        keys, [&](const std::string& key) { return store::path_within_ignore_case(meta->cwd, key); });
    if (within) visit(file, *meta);
  }
}

}  // namespace

std::vector<store::AgentChat> codex_sessions_for_folders(store::AgentIndexCache& index,
                                                         const std::filesystem::path& home,
                                                         const std::vector<std::string>& folders) {
  std::vector<store::AgentChat> chats;
  std::optional<std::map<std::string, std::string, std::less<>>> titles;
  for_each_codex_session(index, home, folders, [&](const std::filesystem::path& file, const records::CodexMeta& meta) {
    // Has to precede the title load: a project with nothing but guardian sessions then never reads
    // the titles.
    if (meta.subagent == kCodexGuardian) return;
    // Loaded at the first listed chat and reused for the rest, so the database and index file are
    // read at most once per call.
    if (!titles) titles = codex_thread_titles(home, index.clock());
    store::AgentChat chat;
    chat.id = meta.id;
    // The title is the first of these that is there: the stored thread title, the first line of
    // the first user message, a fixed text.
    if (auto found = titles->find(meta.id); found != titles->end())
      chat.title = found->second;
    else if (std::string preview = store::first_line_preview(meta.first_user); !preview.empty())
      chat.title = std::move(preview);
    else
      chat.title = "Codex session";
    chat.cwd = meta.cwd;
    chat.model = meta.model;
    chat.created = meta.created_ms;
    // The file's own time stands for the last activity, whereas the creation time comes from the
    // session's metadata.
    chat.updated = file_time_ms(file);
    chat.msg_count = meta.msg_count;
    chat.harness = records::HarnessId::Codex;
    chats.push_back(std::move(chat));
  });
  return chats;
}

std::vector<std::string> codex_guardian_session_ids(store::AgentIndexCache& index, const std::filesystem::path& home,
                                                    const std::vector<std::string>& folders) {
  std::vector<std::string> ids;
  for_each_codex_session(index, home, folders, [&](const std::filesystem::path&, const records::CodexMeta& meta) {
    if (meta.subagent == kCodexGuardian) ids.push_back(meta.id);
  });
  return ids;
}

std::optional<std::filesystem::path> codex_session_file(const std::filesystem::path& home, std::string_view id) {
  // An empty id would otherwise shrink the suffix to "-.jsonl", which names no session.
  if (id.empty()) return std::nullopt;
  std::vector<std::filesystem::path> files;
  collect_session_files(codex_sessions_folder(home), 0, files);
  // The dash makes the id start at a boundary: "abc" finds "x-abc.jsonl" but not "xabc.jsonl". If
  // several names fit, the first in collection order is returned.
  const std::string suffix = "-" + std::string(id) + ".jsonl";
  for (const auto& file : files) {
    if (base::to_valid_utf8(file.filename().string()).ends_with(suffix)) return file;
  }
  return std::nullopt;
}

}  // namespace lumo::harness
