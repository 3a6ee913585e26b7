// The sessions sync: brings a project's chat list up to date with the agents' own histories and,
// when the list changed, tells the windows with "lumo://sessions-synced". The agents' store watch
// asks for it after the agents' session files changed, the history rescan once an hour.
#pragma once

#include "platform/Forward.h"
#include "base/Clock.h"
#include "records/HarnessId.h"
#include "store/ChatListing.h"
#include "store/Rescan.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace lumo::harness {

// {"folder": <folder>}: the payload of "lumo://sessions-synced".
std::string sessions_synced_payload(std::string_view folder);

// The folders whose agent sessions belong to the project: the project folder as given, then the
// folder of each workspace that is not the root and not the project folder itself, resolved by
// the file system (as stored when it can't be).
std::vector<std::string> agent_session_folders(const platform::DataFolder& data, std::string_view folder);

// The full sync of a project's chat list with every agent's history: chats whose transcript went
// missing are marked for import, Claude Code's sessions and the other agents' sessions of the
// project's folders become chats, Codex's own "guardian" sessions are kept out, and the agent
// index is tidied.
// The chats are listed through `listing`.
void sync_all_agent_sessions(const platform::DataFolder& data, store::AgentIndexCache& index,
                             store::ChatListing& listing, std::string_view folder);

// What the voice answers when asked for a project's previous chats (after a full sync): "There
// are no previous sessions for this project." or "<n> sessions. Most recent: " and the six newest
// chats' lines joined by "; ".
std::string describe_project_sessions(const platform::DataFolder& data, store::AgentIndexCache& index,
                                      std::string_view folder);

// The sessions sync of a project with one agent's history (Claude Code's session files of the
// project and its worktrees, or another agent's sessions of the project's folders) or, without an
// agent, with every agent's (sync_all_agent_sessions). The chats are listed before and after,
// and "lumo://sessions-synced" goes out when their number changed or any chat, in list order,
// differs in id, title or updated time.
class StoreSessionsSync final : public store::SessionsSync {
 public:
  // All four must outlive the object; the chats are listed through `listing`.
  StoreSessionsSync(const platform::DataFolder& data, store::AgentIndexCache& index, store::EventSink& events,
                    store::ChatListing& listing);

  // True the first time a folder is asked about, then at most once an hour for it (the data
  // folder's clock, monotonic time).
  bool once_per_hour(std::string_view folder) override;
  void sync_sessions_and_notify(std::string_view folder, std::optional<records::HarnessId> agent) override;

 private:
  const platform::DataFolder& m_data;
  store::AgentIndexCache& m_index;
  store::EventSink& m_events;
  store::ChatListing& m_listing;
  std::mutex m_hourly_lock;
  std::map<std::string, base::MonoTime, std::less<>> m_last_hourly;
};

}  // namespace lumo::harness
