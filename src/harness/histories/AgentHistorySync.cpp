#include "harness/histories/AgentHistorySync.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/histories/AgentSessionDirs.h"
#include "harness/histories/CodexSessions.h"
#include "harness/histories/GeminiSessions.h"
#include "harness/histories/HistoryLineReader.h"
#include "harness/histories/HistoryPosition.h"
#include "harness/histories/PiSessions.h"
#include "harness/histories/detail/OpencodeHistory.h"
#include "platform/DataFolder.h"
#include "platform/FileReading.h"
#include "platform/ProjectKey.h"
#include "platform/SortOrders.h"
#include "records/HarnessId.h"
#include "store/ChatStore.h"
#include "store/ChatTasks.h"
#include "store/ChatWorkFolder.h"
#include "store/Transcript.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace lumo::harness {

using nlohmann::ordered_json;

namespace {

// Every sync and mark of every chat runs under this one lock, so two callers never read the same
// history on top of each other and append it twice.
std::mutex& history_lock() {
  static std::mutex lock;
  return lock;
}

bool is_agent_entry(const ordered_json& entry) {
  const std::string* kind = base::string_member(entry, "kind");
  return kind && (*kind == "user" || *kind == "agent" || *kind == "thought" || *kind == "tool");
}

std::optional<std::filesystem::path> file_source(std::optional<std::filesystem::path> path) {
  if (!path || !platform::file_metadata_no_follow(*path)) return std::nullopt;
  return path;
}

struct Imported {
  std::optional<records::Session> chat;
  AgentHistorySource source;
};

Imported imported_chat(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  Imported found;
  found.chat = store::load_session(data, folder, sid);
  if (!found.chat || !found.chat->imported) return found;
  found.source = agent_history_source(data, folder, *found.chat, platform::EnvVars::process());
  return found;
}

std::size_t read_on(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                    const HistoryFile& source, HistoryLineReader& reader) {
  ParsedHistory parsed = parse_agent_history(source.format, reader);
  ordered_json record = history_position_record(reader.file(), source.path, reader.position());
  if (!parsed.entries.empty()) store::append_transcript_note(data, folder, sid, parsed.entries);
  write_agent_todos(data, folder, sid, parsed.todos);
  history_cache_write(data, folder, sid, record);
  return parsed.entries.size();
}

// The transcript with the entries taken from the agent's history replaced by `parsed`, Lumo's own
// kept, in time order.
void replace_agent_entries(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                           std::vector<ordered_json> parsed) {
  std::vector<ordered_json> entries;
  for (ordered_json& entry : store::read_transcript(data, folder, sid))
    if (!is_agent_entry(entry)) entries.push_back(std::move(entry));
  for (ordered_json& entry : parsed)
    entries.push_back(std::move(entry));
  platform::sort_history_by_ts(entries);
  // The old transcript stays and the next sync tries again.
  (void)store::rewrite_transcript(data, folder, sid, entries);
}

std::size_t rebuild(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                    const HistoryFile& source, HistoryLineReader& reader) {
  ParsedHistory parsed = parse_agent_history(source.format, reader);
  const std::size_t count = parsed.entries.size();
  write_agent_todos(data, folder, sid, parsed.todos);
  replace_agent_entries(data, folder, sid, std::move(parsed.entries));
  history_cache_write(data, folder, sid, history_position_record(reader.file(), source.path, reader.position()));
  data.log().line("[history] " + std::string(sid) + ": the agent's history was edited \u2014 rebuilt (" +
                  std::to_string(count) + " rows)");
  return count;
}

// Whether the transcript holds entries read from the agent's history (or recorded for the agent's
// turns), beside Lumo's own.
bool has_agent_entries(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  const std::vector<ordered_json> entries = store::read_transcript(data, folder, sid);
  return std::ranges::any_of(entries, is_agent_entry);
}

std::size_t sync_file(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                      const HistoryFile& source) {
  const ordered_json record = history_cache_read(data, folder, sid);
  HistoryReadPlan plan = history_read_plan(record, source.path, data.clock());
  const std::uint64_t offset = base::unsigned_member(record, "offset").value_or(0);
  // Gemini CLI rewinds and re-appends changed messages by appending records, so its chat file can
  // change before the offset without a byte before it changing: the whole file is folded again.
  if (plan == HistoryReadPlan::FromOffset && source.format == HistoryFormat::GeminiChat) {
    auto whole = HistoryLineReader::open(source.path, std::nullopt, data.clock());
    if (!whole) return 0;
    auto appended = parse_gemini_chat_since(*whole, offset);
    if (appended) {
      ordered_json next = history_position_record(whole->file(), source.path, whole->position());
      if (!appended->entries.empty()) store::append_transcript_note(data, folder, sid, appended->entries);
      history_cache_write(data, folder, sid, next);
      return appended->entries.size();
    }
    plan = HistoryReadPlan::Rebuild;
  }
  // A position lost or never moved on (history.json gone, unreadable, or at 0) while the transcript
  // already holds this history's entries: reading on from the start would add each of them a
  // second time, so the transcript is rebuilt from the history instead. A record that names
  // another file (the chat went on in another agent session) still reads the new one from its
  // start.
  if (plan == HistoryReadPlan::FromStart) {
    const std::string* read_path = base::string_member(record, "path");
    if ((!read_path || *read_path == base::path_text(source.path)) && has_agent_entries(data, folder, sid))
      plan = HistoryReadPlan::Rebuild;
  }
  const std::optional<std::uint64_t> start =
      plan == HistoryReadPlan::FromOffset ? std::optional<std::uint64_t>(offset) : std::nullopt;
  // A history that can't be opened is left for the next call; a rebuild never runs without it.
  auto reader = HistoryLineReader::open(source.path, start, data.clock());
  if (!reader) return 0;
  return plan == HistoryReadPlan::Rebuild ? rebuild(data, folder, sid, source, *reader)
                                          : read_on(data, folder, sid, source, *reader);
}

}  // namespace

AgentHistorySource agent_history_source(const platform::DataFolder& data, std::string_view folder,
                                        const records::Session& session, const platform::EnvVars& env) {
  const std::string agent_id =
      session.harness_session_id && !session.harness_session_id->empty() ? *session.harness_session_id : session.id;
  const std::filesystem::path work = store::chat_work_folder(data, folder, session);
  const auto harness = records::parse_harness_id(session.harness);
  if (!harness || !data.home()) return {};
  switch (*harness) {
    case records::HarnessId::Claude: {
      auto dir = platform::claude_project_dir(data.home(), work.string());
      if (!dir) return {};
      if (auto path = file_source(*dir / (agent_id + ".jsonl"))) return HistoryFile{*path, HistoryFormat::Claude};
      return {};
    }
    case records::HarnessId::Codex:
      if (auto path = file_source(codex_session_file(*data.home(), agent_id)))
        return HistoryFile{*path, HistoryFormat::Codex};
      return {};
    case records::HarnessId::Gemini:
      if (auto path = file_source(antigravity_transcript_path(gemini_home_dir(*data.home(), env), agent_id)))
        return HistoryFile{*path, HistoryFormat::AntigravityTranscript};
      if (auto path = file_source(gemini_session_file(*data.home(), work.string(), agent_id, data.clock())))
        return HistoryFile{*path, HistoryFormat::GeminiChat};
      return {};
    case records::HarnessId::OpenCode:
      return HistoryDatabase{*data.home() / ".local" / "share" / "opencode" / "opencode.db", agent_id};
    case records::HarnessId::Pi:
      if (auto path = file_source(pi_session_file(pi_agent_dir(*data.home(), env) / "sessions", work.string(), agent_id)))
        return HistoryFile{*path, HistoryFormat::Pi};
      return {};
    case records::HarnessId::Cursor:
      return {};
  }
  return {};
}

std::size_t sync_agent_history(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  std::lock_guard guard(history_lock());
  const Imported found = imported_chat(data, folder, sid);
  if (const auto* file = std::get_if<HistoryFile>(&found.source)) return sync_file(data, folder, sid, *file);
  if (const auto* database = std::get_if<HistoryDatabase>(&found.source)) {
    const ordered_json record = history_cache_read(data, folder, sid);
    const std::uint64_t after = base::unsigned_member(record, "after").value_or(0);
    detail::OpencodeHistory history =
        detail::read_opencode_history(database->path, database->session_id, after);
    const std::size_t count = history.entries.size();
    // A watermark lost (or never moved on) while the transcript holds the session's messages: the
    // messages read from the first are put in place of those rather than added a second time.
    if (after == 0 && !history.entries.empty() && has_agent_entries(data, folder, sid))
      replace_agent_entries(data, folder, sid, std::move(history.entries));
    else if (!history.entries.empty())
      store::append_transcript_note(data, folder, sid, history.entries);
    write_agent_todos(data, folder, sid, history.todos);
    history_cache_write(data, folder, sid, ordered_json{{"after", history.after}});
    return count;
  }
  return 0;
}

void without_history_syncs(const std::function<void()>& step) {
  std::lock_guard guard(history_lock());
  step();
}

void mark_agent_history_read(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  std::lock_guard guard(history_lock());
  const Imported found = imported_chat(data, folder, sid);
  if (const auto* file = std::get_if<HistoryFile>(&found.source)) {
    const ordered_json record = history_cache_read(data, folder, sid);
    auto reader = HistoryLineReader::open(file->path, base::unsigned_member(record, "offset"), data.clock());
    if (!reader) return;
    while (reader->next_line()) {
    }
    history_cache_write(data, folder, sid, history_position_record(reader->file(), file->path, reader->position()));
  } else if (const auto* database = std::get_if<HistoryDatabase>(&found.source)) {
    if (auto newest = detail::opencode_newest_message(database->path, database->session_id))
      history_cache_write(data, folder, sid, ordered_json{{"after", *newest}});
  }
}

void write_agent_todos(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                       const std::optional<std::vector<TodoItem>>& todos) {
  if (!todos) return;
  std::vector<ordered_json> items;
  for (const TodoItem& todo : *todos) {
    ordered_json item = ordered_json::object();
    item["id"] = "ide-" + std::to_string(items.size());
    item["title"] = todo.content;
    item["status"] = todo.status;
    items.push_back(std::move(item));
  }
  store::save_chat_tasks(data, folder, sid, std::move(items));
}

}  // namespace lumo::harness
