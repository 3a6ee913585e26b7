// The turn runner as the application runs it: Claude Code's driver and the protocol driver, the
// session events to the windows, the runner and the road of typed requests, the question cards
// behind the protocol agents' permission requests, with the neighbours that are not built yet
// standing in as their do-nothing realisations.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"

#include <functional>
#include <memory>
#include <string_view>

namespace lumo::base {
class Runtime;
}
namespace lumo::platform {
class LiveEvents;
class RequestQueue;
class TurnClaims;
class TurnRegistry;
}  // namespace lumo::platform
namespace lumo::harness {
class AccountStore;
class ClaudeDriver;
class ClaudeProcesses;
struct HistoryCutContext;
}  // namespace lumo::harness
namespace lumo::chains {
class AutoContinue;
class LoopScheduler;
class ChainRunner;
}  // namespace lumo::chains
namespace lumo::store {
class ChatTitles;
class ChatsBeingMade;
class EventSink;
class SessionListCache;
}  // namespace lumo::store
namespace lumo::voice::routing {
class ProjectVocabulary;
}
namespace lumo::workspace {
class ChatActivity;
class GithubSide;
class GitRunner;
class SetupTable;
class SnapshotServices;
class UserEditTable;
class WorkspaceArchiver;
}  // namespace lumo::workspace
namespace lumo::turn {
class ActiveChat;
class ChatAttention;
class OwnToolCheck;
class QuestionFlow;
class RequestSender;
class SelfStartedTurns;
class SlashCommandCache;
class ProjectReadStarter;
class TurnRunner;
class VoiceRelay;
}  // namespace lumo::turn

namespace lumo::app {

class AgentServices;
struct AppAnalytics;

struct TurnParts {
  const platform::DataFolder& data;
  base::Runtime& runtime;
  base::Clock& clock;
  base::Logger& log;
  platform::TurnRegistry& turns;
  platform::TurnClaims& claims;
  platform::RequestQueue& queue;
  platform::LiveEvents& live;
  store::EventSink& windows;
  harness::ClaudeProcesses& claude_processes;
  // The drivers' neighbours (program lookup, permit tool, usage notes, the protocol launches).
  AgentServices& agents;
  harness::AccountStore& accounts;
  AppAnalytics& analytics;
  const workspace::GitRunner& git;
  workspace::SnapshotServices& snapshots;
  workspace::SetupTable& setup;
  workspace::UserEditTable& user_edits;
  store::ChatTitles& titles;
  // The question cards: the protocol agents' permission cards and the turn's own questions.
  turn::QuestionFlow& questions;
  turn::OwnToolCheck& own_tools;
  // After a turn that worked with GitHub or pushed: the chat's pull request is read, a new merge
  // noted and the workspace archived as the settings say.
  workspace::GithubSide& github;
  workspace::WorkspaceArchiver& archiver;
  workspace::ChatActivity& activity;
  // The live voice: its project, its relays and its notes.
  turn::VoiceRelay& voice;
  // The chats waiting for the user: a turn's start clears its chat, its end looks again.
  turn::ChatAttention& attention;
  // The spoken-name vocabulary, refreshed with the files each turn changed.
  voice::routing::ProjectVocabulary& vocabulary;
  // The chats whose making goes on.
  store::ChatsBeingMade& chats_being_made;
};

class TurnWiring {
 public:
  // The parts must outlive this.
  explicit TurnWiring(const TurnParts& parts);
  ~TurnWiring();

  turn::RequestSender& sender();
  // The chains of agent steps; their chats' side (new chats, installed agents) is attached by the
  // application.
  chains::ChainRunner& chains();
  // The chats waiting for a usage limit to reset, carried on by themselves once it has.
  chains::AutoContinue& auto_continue();
  // The scheduler of the repeated prompts. Both are started by the application's set-up.
  chains::LoopScheduler& loops();
  turn::SlashCommandCache& slash_commands();
  turn::TurnRunner& runner();
  // Reading, cutting and copying the agents' own histories, as the turns do it.
  const harness::HistoryCutContext& history_cut() const;
  // The windows' active chat, the one a project's typed requests go to.
  turn::ActiveChat& active_chat();
  // Claude Code's driver: whether it refused its auto mode in this run.
  const harness::ClaudeDriver& claude() const;
  // Told after the active chat changes (set before the windows can change it).
  void set_active_chat_changed(std::function<void()> changed);
  // The live voice the turns relay to.
  turn::VoiceRelay& voice();
  // The project's first reads: started now, or held until the chat's turn or set-up ends.
  turn::ProjectReadStarter& project_reads();
  // The turns the chats' kept Claude Code processes begin by themselves, each followed as a turn
  // of its chat.
  turn::SelfStartedTurns& self_started_turns();
  // What a chat does once it is free again (its set-up finished): its pending first read, else its
  // queued requests.
  void start_next_for_chat(std::string_view folder, std::string_view sid);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace lumo::app
