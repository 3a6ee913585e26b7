/*
 * Brings a project's chat list in line with the sessions agents ran on their own, and tells the
 * windows only when the list moved. Claude's sessions are imported by one route and the other
 * agents' by another, which first gathers the project's folders and the agents' stores; the index
 * is updated after the imports. The notifying sync compares the list's version from before and
 * after. The hourly gate stands apart: it answers yes or no and starts no sync itself.
 */
#include "harness/histories/SessionsSync.h"

#include "base/JsonWriter.h"
#include "base/Text.h"
#include "harness/histories/AgentChatLists.h"
#include "harness/histories/ChatSummaryLines.h"
#include "harness/histories/CodexSessions.h"
#include "platform/DataFolder.h"
#include "platform/EnvVars.h"
#include "platform/FileAccess.h"
#include "records/Session.h"
#include "store/AgentIndexCache.h"
#include "store/ChatDeletion.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/SessionImport.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"

#include <cstdint>
#include <vector>

namespace lumo::harness {

namespace {

// How many chats the voice's list names.
constexpr std::size_t kSummaryChats = 6;

// Declared ahead because the full sync calls it before its definition, which sits in the second
// unnamed namespace; both blocks are the same namespace.
void import_other_agents(const platform::DataFolder& data, store::AgentIndexCache& index, std::string_view folder,
                         std::optional<records::HarnessId> agent);

}  // namespace

std::vector<std::string> agent_session_folders(const platform::DataFolder& data, std::string_view folder) {
  std::vector<std::string> folders{std::string(folder)};
  for (const records::Workspace& workspace : store::list_workspaces(data, folder)) {
    if (workspace.implicit || workspace.directory == folder) continue;
    auto resolved = platform::canonical_path(std::filesystem::path(workspace.directory));
    // Only a resolved path goes through the UTF-8 conversion; the stored text is used as it is.
    folders.push_back(resolved ? base::to_valid_utf8(resolved->string()) : workspace.directory);
  }
  return folders;
}

void sync_all_agent_sessions(const platform::DataFolder& data, store::AgentIndexCache& index,
                             store::ChatListing& listing, std::string_view folder) {
  // The number marked is the windows' to see, through the list.
  (void)store::check_session_transcripts(
      data, folder,
      listing.chat_ids(data, folder, [](const store::ChatFacts& chat) { return !chat.imported && chat.agent_session; }));
  store::import_claude_sessions_main(data, index, folder);
  import_other_agents(data, index, folder, std::nullopt);
  index.update_agent_index();
}

std::string describe_project_sessions(const platform::DataFolder& data, store::AgentIndexCache& index,
                                      std::string_view folder) {
  store::FolderChatListing listing;
  sync_all_agent_sessions(data, index, listing, folder);
  // Read after the sync, so that sessions imported just now are counted and can be named.
  const std::vector<records::Session> chats = store::list_sessions(data, folder);
  if (chats.empty()) return "There are no previous sessions for this project.";
  std::string text = std::to_string(chats.size()) + " sessions. Most recent: ";
  const std::vector<std::string> lines = session_summary_lines(data, chats, folder, kSummaryChats);
  // The count covers all chats but the lines stop at the limit: nine chats give "9 sessions" and
  // at most six lines. The separator goes before each line but the first, so none trails.
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "; " : "") + lines[i];
  return text;
}

namespace {

// Imports the sessions that `agent` (every agent with a store of its own when none) ran in the
// project's folders, and keeps Codex's "guardian" sessions out of the chat list.
void import_other_agents(const platform::DataFolder& data, store::AgentIndexCache& index, std::string_view folder,
                         std::optional<records::HarnessId> agent) {
  const auto dirs = agent_session_dirs(data.home(), platform::EnvVars::process());
  if (!dirs) return;
  const AgentStores stores{index, *data.home(), *dirs};
  const std::vector<std::string> folders = agent_session_folders(data, folder);
  store::import_agent_sessions(data, folder, agent ? agent_chats_of(stores, *agent, folders) : foreign_agent_chats(stores, folders));
  // Only Codex has these ids to hide, so a sync of one other agent skips the lookup, while a sync
  // without an agent includes it.
  if (!agent || *agent == records::HarnessId::Codex)
    // The ids come back at the next sync.
    (void)store::add_agent_internal_ids(data, folder, codex_guardian_session_ids(index, *data.home(), folders));
}

}  // namespace

std::string sessions_synced_payload(std::string_view folder) {
  std::string payload = "{\"folder\":";
  // The folder is written as an escaped JSON string: C:\work gives {"folder":"C:\\work"}.
  base::append_json_string(payload, folder);
  payload += '}';
  return payload;
}

StoreSessionsSync::StoreSessionsSync(const platform::DataFolder& data, store::AgentIndexCache& index,
                                     store::EventSink& events, store::ChatListing& listing)
    : m_data(data), m_index(index), m_events(events), m_listing(listing) {}

bool StoreSessionsSync::once_per_hour(std::string_view folder) {
  const base::MonoTime now = m_data.clock().mono_now();
  // The lock spans both the lookup and the update, so two threads asking about one folder at the
  // same time can't both get true.
  std::lock_guard guard(m_hourly_lock);
  auto found = m_last_hourly.find(folder);
  if (found == m_last_hourly.end()) {
    m_last_hourly.emplace(std::string(folder), now);
    return true;
  }
  // A refusal leaves the stored time alone, so the hour runs from the last yes: yes at 0 minutes,
  // no at 59, yes at 60. If a refusal moved it, frequent asking would put off the next yes for
  // ever.
  if (now - found->second < std::chrono::hours(1)) return false;
  found->second = now;
  return true;
}

void StoreSessionsSync::sync_sessions_and_notify(std::string_view folder, std::optional<records::HarnessId> agent) {
  // Must be read before any import. Read later, it would already include the change and the
  // windows would not be told.
  const std::uint64_t before = m_listing.list_version(m_data, folder);
  if (!agent) {
    sync_all_agent_sessions(m_data, m_index, m_listing, folder);
  } else if (*agent == records::HarnessId::Claude) {
    store::import_claude_sessions_main(m_data, m_index, folder);
    // The full sync updates the index itself, so only the two single-agent branches do it here.
    m_index.update_agent_index();
  } else {
    import_other_agents(m_data, m_index, folder, *agent);
    m_index.update_agent_index();
  }
  if (m_listing.list_version(m_data, folder) != before) m_events.broadcast("lumo://sessions-synced", sessions_synced_payload(folder));
}

}  // namespace lumo::harness
