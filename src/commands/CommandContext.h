// What every command reaches through the application handle: the shell (windows, events), the
// asynchronous runtime, the log, the clock and the user's data folder. Later subsystems add their
// managed state here.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"

namespace lumo::backend {
class AnalyticsQueue;
class Backend;
class HttpClient;
}
namespace lumo::base {
class Runtime;
}
namespace lumo::harness {
class AccountSignIn;
class AccountStore;
class AccountUsageProbe;
class AntigravityConnect;
class AgentStatusCache;
struct ClaudeContextRun;
struct HistoryCutContext;
class ModelCatalogs;
}  // namespace lumo::harness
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
class AgentAccounts;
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
class ReviewFlow;
class ReviewState;
class TurnRunner;
class VoiceRelay;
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
class ProjectReadStarter;
class RequestSender;
class SlashCommandCache;
}

namespace lumo::commands {

class AppWindows;
class ChatSideWork;
class HubHandOver;
class LastStateRestore;
struct LinkIconSource;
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
  // The process's HTTP client, for requests to outside sites (link icons); without it none are
  // made. Where link icons are looked for: the sites themselves, public addresses only, when unset.
  backend::HttpClient* http = nullptr;
  const LinkIconSource* link_icon_source = nullptr;
  // The chats whose context is being compacted; the application makes one.
  store::CompactingChats* compacting = nullptr;
  // The store's events to the windows ("lumo://context", "lumo://models"); the application makes
  // one over the shell.
  store::EventSink* events = nullptr;
  // The road of typed requests to the chats' agents; the application makes one. Without it
  // `chat_send` and `chat_unqueue` refuse.
  turn::RequestSender* sender = nullptr;
  // Starts projects' first reads in chats. FIXME: the application makes none until the read turn
  // is built; without it `project_read` refuses.
  turn::ProjectReadStarter* project_reads = nullptr;
  // The agents' slash-command lists; without it `agent_commands` answers an empty list.
  turn::SlashCommandCache* slash_commands = nullptr;
  // The question cards agents put to the user and the question window's moves on them; the
  // application makes one. Without it the ask commands refuse.
  turn::QuestionFlow* questions = nullptr;
  // The spoken request that waits in the Review window; the application makes one. Without it
  // nothing ever waits there.
  turn::ReviewState* review = nullptr;
  // The user's decisions on that request (`review_submit`); without it the command refuses.
  turn::ReviewFlow* reviews = nullptr;
  // A chat's terminals and run script, which `chat_end` ends. FIXME: the application makes none
  // until in-app terminals and run scripts are built; without it `chat_end` ends nothing.
  ChatSideWork* side_work = nullptr;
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
  // The live voice, told when the active chat's agent changes; the application hands the turn
  // runner's. Without it the voice is never told.
  turn::VoiceRelay* voice = nullptr;
  // Runs a chat's turns: the first turn of a chat handed to another agent. Without it the new
  // chat waits for the user's next request.
  turn::TurnRunner* turn_runner = nullptr;
  // What the hub was opened for, until its page takes it; the application makes one. Without it
  // nothing is ever pending.
  HubHandOver* hub = nullptr;
  // The application's own windows, opened on the window thread; the application makes it. Without
  // it the commands that bring the hub forward refuse.
  AppWindows* windows = nullptr;
  // The state the user left, brought back once after start; the application makes one. Without
  // it `last_state_restore` answers null.
  LastStateRestore* last_state = nullptr;
  // The usage analytics kept on this machine; the application makes one. Without it nothing is
  // recorded.
  backend::AnalyticsQueue* analytics_queue = nullptr;
  // The agents' statuses as last detected, with their probes and announcements; the application
  // hands the agent registry's. Without it the agent status commands refuse.
  harness::AgentStatusCache* agent_statuses = nullptr;
  // The agents' model catalogues; without them the catalogue commands refuse.
  harness::ModelCatalogs* catalogs = nullptr;
  // The agents' accounts as the context report names them, with their plan limits; without them
  // the report names no account and no limits.
  store::AgentAccounts* agent_accounts = nullptr;
  // Claude Code's detailed context report; without it a chat's context is never measured.
  const harness::ClaudeContextRun* claude_context = nullptr;
  // The agents' accounts and connections, and their sign-in states; without them the account
  // commands refuse.
  harness::AccountStore* account_store = nullptr;
  const harness::AccountSignIn* sign_in = nullptr;
  // Asks an agent for an account's plan usage now; without it the refresh refuses.
  harness::AccountUsageProbe* usage_probe = nullptr;
  // Antigravity's sign-in from inside Lumo; without it a connect does nothing.
  harness::AntigravityConnect* antigravity = nullptr;
};

}  // namespace lumo::commands
