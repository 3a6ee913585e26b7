// What every command reaches through the application handle: the shell (windows, events), the
// asynchronous runtime, the log, the clock and the user's data folder. Later subsystems add their
// managed state here.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"

namespace lumo::backend {
class Backend;
}
namespace lumo::base {
class Runtime;
}
namespace lumo::harness {
struct HistoryCutContext;
}
namespace lumo::shell {
class Shell;
}
namespace lumo::platform {
class GitStatus;
class LiveEvents;
class RequestQueue;
class TurnClaims;
class TurnRegistry;
}  // namespace lumo::platform
namespace lumo::store {
class ChatTitles;
}
namespace lumo::store {
class AgentIndexCache;
class AgentReadinessSource;
class CompactingChats;
class EventSink;
class SessionListCache;
class SessionsSync;
}  // namespace lumo::store
namespace lumo::turn {
class ActiveChat;
class QuestionFlow;
class TurnRunner;
class WatchState;
}  // namespace lumo::turn
namespace lumo::workspace {
class ChatActivity;
class GitRunner;
class GithubCli;
struct RemovalContext;
class RunningTurns;
class SetupRunner;
class SetupTable;
class SnapshotServices;
class UserEditTable;
class WorkspaceAnalytics;
class WorkspaceArchiver;
}  // namespace lumo::workspace

namespace lumo::turn {
class RequestSender;
}

namespace lumo::commands {

class PrDraftAgent;

struct CommandContext {
  shell::Shell& shell;
  base::Runtime& runtime;
  base::Logger& log;
  base::Clock& clock;
  const platform::DataFolder& data;
  // The one way commands run git: the user's pinned git, prompts off, the user's identity.
  const workspace::GitRunner& git;
  // The chats' titles: the user's renames and the title jobs a sent request schedules; the
  // application makes one.
  store::ChatTitles* titles = nullptr;
  // The user's own edits to workspace files, noted for the next agent turn; the application
  // makes one. Without it the commands that change workspace files refuse.
  workspace::UserEditTable* user_edits = nullptr;
  // Whether git is there, as onboarding and the settings show it; the application makes one.
  // Without it `git_check` and `git_choose` refuse.
  platform::GitStatus* git_status = nullptr;
  // The chats' workspace set-up states and their events; the application makes one, attached to
  // the windows.
  workspace::SetupTable* setup_table = nullptr;
  // Archiving a workspace, and what runs for the chats: the merged-work archive needs both, and
  // its commands refuse without them.
  workspace::WorkspaceArchiver* archiver = nullptr;
  workspace::ChatActivity* chat_activity = nullptr;
  // The snapshot code, for turn diffs; the application makes it. Without it `turn_diff` refuses.
  workspace::SnapshotServices* snapshots = nullptr;
  // Where the workspace operations' analytics go; without it nothing is recorded.
  workspace::WorkspaceAnalytics* analytics = nullptr;
  // The agent turns running: the commands that put files back (Spotlight, reverts, restoring an
  // archived workspace) need it and the snapshot code, and refuse without them.
  workspace::RunningTurns* running_turns = nullptr;
  // The running agent turns, the requests that wait for them, claiming and finishing a chat's
  // turn, and each turn's live events; the application makes one of each.
  platform::TurnRegistry* turns = nullptr;
  platform::RequestQueue* request_queue = nullptr;
  platform::TurnClaims* turn_claims = nullptr;
  platform::LiveEvents* live_events = nullptr;
  // The client of Lumo's server (backend_request, backend_call); the application makes one.
  // Without it the calls to the server are not made and their callers take their fallbacks.
  backend::Backend* backend = nullptr;
  // The chats whose context is being compacted; the application makes one.
  store::CompactingChats* compacting = nullptr;
  // The store's events to the windows ("lumo://context", "lumo://models"); the application makes
  // one over the shell.
  store::EventSink* events = nullptr;
  // The road of typed requests to the chats' agents; the application makes one. Without it
  // `chat_send` and `chat_unqueue` refuse.
  turn::RequestSender* sender = nullptr;
  // The question cards agents put to the user and the question window's moves on them; the
  // application makes one. Without it the ask commands refuse.
  turn::QuestionFlow* questions = nullptr;
  // Removing a workspace for good; the application makes it. Without it `workspace_delete`
  // refuses.
  const workspace::RemovalContext* removal = nullptr;
  // GitHub through its command-line client; the application makes one. Without it the GitHub
  // and pull-request commands refuse.
  workspace::GithubCli* github = nullptr;
  // The agent that drafts pull requests in an internal turn. Without it `pr_draft` answers the
  // draft made from the branch's facts alone.
  PrDraftAgent* pr_draft_agent = nullptr;
  // The active project and the watch on its helper request folder; the application makes one.
  // Without it `lumo_set_active` only remembers the project in the recent projects.
  turn::WatchState* watch = nullptr;
  // The chat the windows show, the one the turn runner sends a project's typed requests to; the
  // application hands the turn runner's. A fork and a hand-over to another agent make their new
  // chat the active one. Without it no chat is ever active.
  turn::ActiveChat* active_chat = nullptr;
  // The catch-up of a project's chat list with the agents' own histories, and the index of how
  // far the agents' files were read; the application makes one of each. Without the first the
  // chat list is never synced; without the second a chat's peek reads only its transcript.
  store::SessionsSync* sessions_sync = nullptr;
  store::AgentIndexCache* agent_index = nullptr;
  // The projects' chat lists kept between calls; the application makes one. Without it every
  // `sessions_list` reads all of the project's chat records.
  store::SessionListCache* chat_lists = nullptr;
  // How ready each agent is, for the agent a new chat gets; without it a new chat gets the
  // user's default agent unchecked.
  store::AgentReadinessSource* agent_readiness = nullptr;
  // Reading, cutting and copying the agents' own histories: a fork copies its agent's session
  // through it. Without it every fork of a chat with an agent session hands the conversation over
  // as text.
  const harness::HistoryCutContext* history_cut = nullptr;
  // Runs a new workspace's set-up for its chat; without it a fork's workspace is not set up.
  workspace::SetupRunner* setup_runner = nullptr;
  // Runs a chat's turns: the first turn of a chat handed to another agent. Without it the new
  // chat waits for the user's next request.
  turn::TurnRunner* turn_runner = nullptr;
};

}  // namespace lumo::commands
