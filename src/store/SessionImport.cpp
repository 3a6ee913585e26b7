#include "store/SessionImport.h"

#include "base/Ids.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/PathText.h"
#include "platform/ProjectKey.h"
#include "records/Session.h"
#include "store/AgentIndexCache.h"
#include "store/ChatDeletion.h"
#include "store/ChatStore.h"
#include "store/FileFingerprint.h"
#include "store/IncrementalReaders.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

namespace lumo::store {

using records::Session;

namespace {

constexpr std::string_view kInternalTitle = "[Lumo internal]";

// One Claude Code session file: its path, its session id and its last-write time.
struct SessionFile {
  std::filesystem::path path;
  std::string stem;
  std::uint64_t mtime = 0;  // Unix ms, 0 before 1970
};

// The session files in Claude Code's folder for `working_folder`: files named "<id>.jsonl",
// that extension in exactly that letter case, with a stem that is valid text. Sub-agents'
// transcripts are not sessions: older Claude Code kept them beside the sessions as
// "agent-<id>.jsonl", newer in "<session>/subagents/", which is never walked. Empty when there
// is no such folder or it can't be listed.
std::vector<SessionFile> claude_session_files(const platform::DataFolder& data,
                                              std::string_view working_folder) {
  std::vector<SessionFile> files;
  auto dir = platform::claude_project_dir(data.home(), working_folder);
  if (!dir) return files;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (path.extension() != ".jsonl") continue;
    std::string stem = path.stem().string();
    if (!base::is_valid_utf8(stem) || stem.starts_with("agent-")) continue;
    auto stamp = file_size_and_mtime(path);
    if (!stamp) continue;  // a folder or anything else that is no session file
    files.push_back({path, std::move(stem), stamp->mtime});
  }
  return files;
}

void raise_to(std::uint64_t& time, std::uint64_t candidate) {
  time = std::max(time, candidate);
}

void raise_to(std::optional<std::uint64_t>& time, std::uint64_t candidate) {
  time = time ? std::max(*time, candidate) : candidate;
}

// A chat made from an agent session, before the session's own details are applied.
Session new_imported_chat(std::string_view folder, std::string id, std::string_view harness) {
  Session s;
  s.harness_session_id = id;
  s.id = std::move(id);
  s.folder = std::string(folder);
  s.harness = std::string(harness);
  s.hidden = true;
  s.imported = true;
  return s;
}

// Whether a session that has no readable chat (`loaded` is empty) can't be made one because a
// chat of its id is there with a record that does not read: that record and the chat's
// transcript are left for the user, never replaced by an imported chat. Logged once per import.
// A record that reads when looked at again was written meanwhile (another import of the same
// sessions, running beside this one, made the chat): it is passed over without a word, and the
// next import brings it up to date.
bool damaged_chat_in_the_way(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                             const std::optional<Session>& loaded) {
  if (loaded || !session_file_exists(data, folder, sid)) return false;
  if (load_session(data, folder, sid)) return true;
  data.log().line(
      fmt::format("[lumo] chat {} of {}: its record session.json does not read, so the chat is not "
                  "listed; it is left as it is",
                  sid, folder));
  return true;
}

// Applies `change` to the chat's record: under the chat's lock when it exists (`existing`),
// otherwise to `fresh`, which is then saved as a new chat.
void apply_to_chat(const platform::DataFolder& data, std::string_view folder, bool existing, Session fresh,
                   const std::function<void(Session&)>& change) {
  if (existing) {
    // A chat deleted meanwhile has nothing to update.
    (void)update_session(data, folder, fresh.id, [&](Session& s) {
      change(s);
      return Save::Yes;
    });
    return;
  }
  change(fresh);
  save_session(data, folder, fresh);
}

// The agent session ids an import of one folder's Claude Code sessions passes over: those of
// deleted chats and those chats hold under ids of their own. Read once for the folder, when its
// first session file turns up; importing a session adds to neither set.
class PassedOver {
 public:
  PassedOver(const platform::DataFolder& data, std::string_view folder) : m_data(data), m_folder(folder) {}

  const std::set<std::string>& ids() {
    if (!m_ids) {
      m_ids = deleted_chat_ids(m_data, m_folder);
      m_ids->merge(claimed_agent_ids(m_data, m_folder));
    }
    return *m_ids;
  }

 private:
  const platform::DataFolder& m_data;
  std::string_view m_folder;
  std::optional<std::set<std::string>> m_ids;
};

void import_claude_folder(const platform::DataFolder& data, AgentIndexCache& index, std::string_view folder,
                          std::string_view agent_folder, std::optional<std::string_view> workspace_id,
                          PassedOver& passed_over) {
  const std::vector<SessionFile> files = claude_session_files(data, agent_folder);
  if (files.empty()) return;
  const std::set<std::string>& skipped = passed_over.ids();
  for (const SessionFile& file : files) {
    // The stem becomes the chat's folder name, so it must be a plain chat id.
    if (!base::is_valid_chat_id(file.stem)) continue;
    if (skipped.contains(file.stem)) continue;
    const std::optional<Session> loaded = load_session(data, folder, file.stem);
    if (loaded && loaded->updated >= file.mtime && loaded->msg_count != 0) continue;
    if (damaged_chat_in_the_way(data, folder, file.stem, loaded)) continue;
    const auto summary = read_claude_meta_incremental(index, file.path);
    if (!summary || summary->sidechain) continue;
    // A file no message could be read from (cut off, or not written yet) makes no chat.
    if (!loaded && summary->msg_count == 0) continue;

    Session fresh =
        new_imported_chat(folder, file.stem, records::harness_id_text(records::HarnessId::Claude));
    if (workspace_id) fresh.workspace_id = std::string(*workspace_id);
    fresh.created = summary->created_ms != 0 ? summary->created_ms : file.mtime;
    fresh.updated = file.mtime;
    // An internal session is imported all the same; only its title is not taken.
    apply_to_chat(data, folder, loaded.has_value(), std::move(fresh), [&](Session& s) {
      // A title taken from the session follows it (Claude Code's own title may come later than
      // the first request); one the user or Lumo gave stays.
      const bool from_session = s.title.empty() || s.title_source == "harness";
      if (from_session && !summary->title.empty() && !is_internal_title(summary->title)) {
        s.title = summary->title;
        s.title_source = "harness";
      }
      if (!s.harness_session_id) s.harness_session_id = file.stem;
      s.msg_count = summary->msg_count;
      raise_to(s.updated, file.mtime);
      raise_to(s.last_activity, file.mtime);
    });
  }
}

// The `text` of the entry that decides: a text, or "" for anything else.
std::string entry_text(const nlohmann::ordered_json* entry) {
  const std::string* text = entry ? base::string_member(*entry, "text") : nullptr;
  return text ? *text : std::string();
}

bool entry_kind_is(const nlohmann::ordered_json& entry, std::string_view kind) {
  const std::string* found = base::string_member(entry, "kind");
  return found && *found == kind;
}

nlohmann::ordered_json peek_value(std::string first, std::string last) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["first"] = std::move(first);
  value["last"] = std::move(last);
  return value;
}

std::string without_trailing_slashes(std::string text) {
  while (text.ends_with('/'))
    text.pop_back();
  return text;
}

// The folder as text, made canonical when it can be.
std::string canonical_text(std::string_view folder) {
  auto canonical = platform::canonical_path(std::filesystem::path(folder));
  return canonical ? canonical->string() : std::string(folder);
}

}  // namespace

bool is_internal_title(std::string_view title) {
  return title.starts_with(kInternalTitle);
}

void workspace_folders_of_project(std::vector<std::string>& folders,
                                  const std::vector<records::Workspace>& workspaces,
                                  std::string_view project_folder) {
  for (const auto& workspace : workspaces) {
    if (!workspace.implicit && workspace.directory != project_folder) folders.push_back(workspace.directory);
  }
}

std::vector<WorkspaceFolderPair> workspace_folder_pairs(const std::vector<records::Workspace>& workspaces,
                                                        std::string_view project_folder) {
  std::vector<WorkspaceFolderPair> pairs;
  for (const auto& workspace : workspaces) {
    if (workspace.implicit || workspace.directory == project_folder) continue;
    pairs.emplace_back(workspace.id, canonical_text(workspace.directory));
  }
  return pairs;
}

std::optional<std::string> match_folder_to_project(const std::vector<WorkspaceFolderPair>& pairs,
                                                   std::string_view folder) {
  const std::string path = without_trailing_slashes(canonical_text(folder));
  const WorkspaceFolderPair* best = nullptr;
  for (const auto& pair : pairs) {
    if (!platform::path_is_within(std::string_view(path), without_trailing_slashes(pair.second))) continue;
    // At least as long: of two equally long folders the later one wins.
    if (!best || pair.second.size() >= best->second.size()) best = &pair;
  }
  if (!best) return std::nullopt;
  return best->first;
}

void collect_chat_agent_ids(std::vector<records::Session> chats, std::set<std::string>& ids) {
  for (auto& chat : chats) {
    if (chat.harness_session_id && *chat.harness_session_id != chat.id) ids.insert(std::move(*chat.harness_session_id));
    for (auto& prior : chat.prior_agent_ids) {
      if (prior != chat.id) ids.insert(std::move(prior));
    }
  }
}

std::set<std::string> claimed_agent_ids(const platform::DataFolder& data, std::string_view folder) {
  std::set<std::string> claimed;
  collect_chat_agent_ids(list_sessions(data, folder), claimed);
  return claimed;
}

void import_claude_sessions(const platform::DataFolder& data, AgentIndexCache& index, std::string_view folder,
                            std::string_view agent_folder, std::optional<std::string_view> workspace_id) {
  PassedOver passed_over(data, folder);
  import_claude_folder(data, index, folder, agent_folder, workspace_id, passed_over);
}

void import_claude_sessions_main(const platform::DataFolder& data, AgentIndexCache& index,
                                 std::string_view folder) {
  // Each folder reads the sessions to pass over afresh, and only when it has session files.
  import_claude_sessions(data, index, folder, folder, "main");
  for (const auto& workspace : list_workspaces(data, folder)) {
    if (workspace.implicit || workspace.directory == folder) continue;
    import_claude_sessions(data, index, folder, workspace.directory, workspace.id);
  }
}

std::vector<AgentChat> list_agent_session_files(const platform::DataFolder& data, AgentIndexCache& index,
                                                std::string_view folder) {
  std::vector<std::string> working_folders{std::string(folder)};
  workspace_folders_of_project(working_folders, list_workspaces(data, folder), folder);
  std::vector<AgentChat> chats;
  for (const std::string& working_folder : working_folders) {
    for (const SessionFile& file : claude_session_files(data, working_folder)) {
      const auto summary = read_claude_meta_incremental(index, file.path);
      if (!summary || summary->sidechain || summary->msg_count == 0 || is_internal_title(summary->title)) continue;
      chats.push_back(AgentChat{.id = file.stem,
                                .title = summary->title,
                                .cwd = working_folder,
                                .model = std::nullopt,
                                .created = summary->created_ms,
                                .updated = file.mtime,
                                .msg_count = summary->msg_count,
                                .harness = records::HarnessId::Claude});
    }
  }
  return chats;
}

void import_agent_sessions(const platform::DataFolder& data, std::string_view folder,
                           const std::vector<AgentChat>& sessions) {
  // Without a session to import, the project's chats need not be read for their claims.
  if (sessions.empty()) return;
  const std::set<std::string> claimed = claimed_agent_ids(data, folder);
  const std::vector<WorkspaceFolderPair> pairs =
      workspace_folder_pairs(list_workspaces(data, folder), folder);
  const std::set<std::string> deleted = deleted_chat_ids(data, folder);
  const std::set<std::string> internal = read_agent_internal_ids(data, folder);
  for (const AgentChat& chat : sessions) {
    // The id becomes the chat's folder name, so it must be a plain chat id (never empty).
    if (!base::is_valid_chat_id(chat.id)) continue;
    if (claimed.contains(chat.id) || deleted.contains(chat.id) || internal.contains(chat.id)) continue;
    const std::optional<Session> loaded = load_session(data, folder, chat.id);
    if (loaded && loaded->updated >= chat.updated && loaded->msg_count == chat.msg_count) continue;
    if (damaged_chat_in_the_way(data, folder, chat.id, loaded)) continue;

    Session fresh = new_imported_chat(folder, chat.id, records::harness_id_text(chat.harness));
    // An existing chat keeps its own workspace.
    fresh.workspace_id = match_folder_to_project(pairs, chat.cwd).value_or("main");
    fresh.model = chat.model;
    fresh.created = chat.created != 0 ? chat.created : chat.updated;
    fresh.updated = chat.updated;
    apply_to_chat(data, folder, loaded.has_value(), std::move(fresh), [&](Session& s) {
      if (s.title.empty() && !chat.title.empty()) {
        s.title = chat.title;
        s.title_source = "harness";
      }
      if (!s.model) s.model = chat.model;
      if (!s.harness_session_id) s.harness_session_id = chat.id;
      s.msg_count = chat.msg_count;
      raise_to(s.updated, chat.updated);
      raise_to(s.last_activity, chat.updated);
    });
  }
}

nlohmann::ordered_json session_peek(const platform::DataFolder& data, AgentIndexCache& index,
                                    std::string_view folder, std::string_view sid) {
  const std::optional<Session> chat = load_session(data, folder, sid);
  if (!chat) return peek_value("", "");
  // The agent session id names a file, so only a plain id is looked up; anything else falls back
  // to the transcript.
  if (chat->harness == records::harness_id_text(records::HarnessId::Claude) && chat->harness_session_id &&
      base::is_valid_chat_id(*chat->harness_session_id)) {
    if (auto dir = platform::claude_project_dir(data.home(), folder)) {
      if (auto summary = read_claude_meta_incremental(index, *dir / (*chat->harness_session_id + ".jsonl"))) {
        index.update_agent_index();
        return peek_value(summary->first_user, summary->last_agent);
      }
    }
  }
  const std::vector<nlohmann::ordered_json> entries = read_transcript(data, folder, sid);
  auto first = std::find_if(entries.begin(), entries.end(),
                            [](const nlohmann::ordered_json& e) { return entry_kind_is(e, "user"); });
  auto last = std::find_if(entries.rbegin(), entries.rend(),
                           [](const nlohmann::ordered_json& e) { return entry_kind_is(e, "agent"); });
  return peek_value(entry_text(first != entries.end() ? &*first : nullptr),
                    entry_text(last != entries.rend() ? &*last : nullptr));
}

}  // namespace lumo::store
