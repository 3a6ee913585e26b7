#include "app/TurnWiring.h"

#include "app/AgentServices.h"
#include "app/QueueAnalytics.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "chains/AutoContinue.h"
#include "chains/ChainRunner.h"
#include "chains/LoopScheduler.h"
#include "chains/LoopTurns.h"
#include "chains/ProjectRead.h"
#include "config/BuiltinConfig.h"
#include "harness/accounts/AccountStore.h"
#include "harness/accounts/ClaudeUsage.h"
#include "harness/acp/AcpLaunch.h"
#include "harness/acp/AcpTurn.h"
#include "harness/claude/ClaudeTurn.h"
#include "harness/claude/KeptClaude.h"
#include "harness/histories/AgentHistoryCut.h"
#include "harness/histories/OpencodeServers.h"
#include "harness/models/ClaudeVersions.h"
#include "harness/models/ModelLimits.h"
#include "harness/registry/AgentErrorCodes.h"
#include "harness/registry/HarnessPrograms.h"
#include "harness/registry/HelperTools.h"
#include "platform/AgentPrograms.h"
#include "platform/DataFolder.h"
#include "platform/FileTree.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramResolution.h"
#include "platform/TurnRegistry.h"
#include "records/HarnessId.h"
#include "store/ChatTitles.h"
#include "store/ProjectFolders.h"
#include "store/SessionListCache.h"
#include "turn/AgentDrivers.h"
#include "turn/AgentPermissions.h"
#include "turn/ChatRelay.h"
#include "turn/FlowQuestionCards.h"
#include "turn/ProjectReadStart.h"
#include "turn/PullRequestCheck.h"
#include "turn/QuestionFlow.h"
#include "turn/RequestSending.h"
#include "turn/SelfStartedTurns.h"
#include "turn/SessionEvents.h"
#include "turn/SlashCommandCache.h"
#include "turn/SnapshotTurnWorkspace.h"
#include "turn/TurnAccounts.h"
#include "turn/TurnNeighbours.h"
#include "turn/TurnRunner.h"
#include "voice/routing/ProjectVocabulary.h"
#include "workspace/BranchGuard.h"
#include "workspace/SnapshotContext.h"
#include "workspace/TurnCheckpoints.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace lumo::app {

// What Claude Code's turns ask of the application: the program as the search finds it now, the
// permission helper's copy, the accounts' data, plan usage and billing, and the failure codes.
class AppClaudeNeighbours final : public harness::ClaudeProgramSide,
                                  public harness::ClaudeAccountSide,
                                  public harness::ClaudeTurnRecords {
 public:
  explicit AppClaudeNeighbours(const TurnParts& parts) : m_parts(parts) {}

  std::optional<std::filesystem::path> find_claude() override {
    return harness::find_harness_program(records::HarnessId::Claude, m_parts.agents.programs());
  }
  // The application has never looked for Git Bash before a turn: every turn passes.
  harness::GitBashCheck git_bash_check() override { return {}; }
  std::optional<platform::CommandSpec> permit_tool() override {
    auto path = harness::permit_tool_path(m_parts.agents.needs.data.home());
    if (!path || !platform::path_exists(*path)) return std::nullopt;
    return platform::CommandSpec{.program = path->string()};
  }
  std::optional<std::string> cli_version() override { return m_parts.agents.claude_version.claude_cli_version(); }
  // The same git identity variables as the protocol agents get: the ones `git` applies.
  platform::EnvPairs git_identity() override { return m_parts.git.identity_env(); }

  nlohmann::ordered_json account_cache(const std::optional<std::string>& account) override {
    const AgentServices::Needs& needs = m_parts.agents.needs;
    return harness::read_claude_account_cache(needs.accounts, account, needs.data.home(), needs.clock);
  }
  void note_rate_limit(const std::optional<std::string>& account, std::string_view line) override {
    harness::note_claude_rate_limit(m_parts.agents.needs.data, account, line);
  }
  void result_billing(std::string_view sid, const std::vector<nlohmann::ordered_json>& results) override {
    m_parts.agents.costs.claude_result_billing(sid, results);
  }

  std::string classify_error(std::string_view text) override { return harness::classify_agent_error(text); }
  void note_chat_error(std::string_view sid, std::string_view code) override {
    m_parts.agents.needs.analytics.notes.note_turn_error_code(sid, code);
  }

 private:
  const TurnParts& m_parts;
};

// The agents' side of the application's turns.
class AppTurnAgentSide final : public turn::TurnAgentSide {
 public:
  AppTurnAgentSide(const TurnParts& parts, harness::ClaudeDriver& claude) : m_parts(parts), m_claude(claude) {}

  std::expected<bool, std::string> wait_for_agent_update(records::HarnessId agent, std::string_view sid) override {
    return m_parts.agents.updates.wait_for_agent_update(agent, sid);
  }
  bool kept_claude_alive(std::string_view sid) override { return m_parts.claude_processes.kept_claude_alive(sid); }
  std::optional<std::string> take_claude_model(std::string_view sid) override {
    return m_claude.take_reported_claude_model(sid);
  }
  std::optional<std::string> claude_cli_version() override {
    return m_parts.agents.claude_version.claude_cli_version();
  }
  harness::PublicModelLimits public_model_limits() override {
    return m_parts.agents.public_models.public_model_limits();
  }
  harness::TurnNotes take_turn_notes(std::string_view sid) override {
    return m_parts.analytics.notes.take_turn_notes(sid);
  }
  // The protocol agents get the identity variables after their account's: the ones `git` applies.
  platform::EnvPairs git_identity() override { return m_parts.git.identity_env(); }

 private:
  const TurnParts& m_parts;
  harness::ClaudeDriver& m_claude;
};

struct TurnWiring::State final : turn::TurnFollowUps, chains::ChainStepTurns, turn::SinkNeighbours {
  explicit State(const TurnParts& parts)
      : parts(parts),
        events(parts.data, parts.live, parts.windows),
        claude_neighbours(this->parts),
        claude(parts.data, parts.turns, parts.claude_processes, parts.accounts, parts.analytics.recorder,
               {claude_neighbours, claude_neighbours, claude_neighbours}, parts.clock, parts.log),
        claude_driver(claude),
        acp_driver(parts.agents.acp, parts.agents.launch_finder,
                   turn::agent_permission_maker(parts.questions, &parts.own_tools, parts.log)),
        accounts(parts.accounts, parts.data, parts.agents.costs),
        agent_side(this->parts, claude),
        opencode_servers(parts.agents.start_programs, parts.agents.needs.children, parts.clock, parts.log),
        history_cut{.data = parts.data,
                    .accounts = parts.accounts,
                    .programs = parts.agents.start_programs,
                    .children = parts.agents.needs.children,
                    .app_version = config::kVersion,
                    .opencode_servers = &opencode_servers},
        snapshot_context{parts.data, parts.git, parts.snapshots},
        turn_workspace(turn::WorkspaceParts{.snapshots = snapshot_context,
                                            .checkpoint_locks = checkpoint_locks,
                                            .branch_notes = branch_notes,
                                            .user_edits = parts.user_edits,
                                            .setup = parts.setup}),
        flow_questions(parts.questions),
        history(parts.data, history_cut) {
    // The chains: around every turn with the chain flag, and their steps' turns through the runner.
    chain_runner.emplace(chains::ChainServices{parts.data, parts.clock, parts.log, parts.windows,
                                               parts.analytics.recorder, parts.turns, parts.voice, active});
    pr_checks.emplace(workspace::MergedWorkContext{parts.data, parts.git, parts.archiver, parts.activity,
                                                   &parts.analytics.recorder},
                      parts.github, parts.log);
    turn::TurnServices services{.data = parts.data,
                                .clock = parts.clock,
                                .log = parts.log,
                                .turns = parts.turns,
                                .claims = parts.claims,
                                .events = events,
                                .drivers = turn::AgentDrivers{&claude_driver, &acp_driver},
                                .chains = chains,
                                .voice = voice,
                                .analytics = parts.analytics.recorder,
                                .questions = flow_questions,
                                .history = history,
                                .active = active,
                                .chats_being_made = parts.chats_being_made,
                                .accounts = accounts,
                                .workspace = turn_workspace,
                                .agents = agent_side,
                                .attention = parts.attention,
                                .chain_steps = *chain_runner,
                                .follow_ups = *this,
                                .sink_neighbours = *this};
    runner.emplace(std::move(services));
    chain_runner->attach_turns(*this);
    sender.emplace(*runner, parts.queue, parts.turns, &parts.setup, parts.windows, parts.analytics.recorder, parts.log,
                   &slash_commands);
    read_turns.emplace(*runner, parts.git, read_chats);
    read_starter.emplace(parts.data, voice, *read_turns, parts.runtime, parts.log);
    chains.set_starter(*read_starter);
    chains.set_notes(notes);
    // The loops' runs and the continuations after a usage limit are ordinary turns of their chats,
    // started by two threads that look every 15 seconds for the life of the process.
    loop_turns.emplace(*runner, &parts.setup);
    loops.emplace(chains::LoopServices{parts.data, parts.clock, parts.log, &parts.windows, &parts.analytics.recorder},
                  *loop_turns);
    auto_continue.emplace(
        chains::AutoContinueServices{parts.data, parts.clock, parts.log, &parts.windows, &parts.analytics.recorder},
        *loop_turns);
    chains.set_auto_continue(*auto_continue);
    self_turns.emplace(*runner);
  }

  // A protocol agent's reported running total of its session's cost, settled at the turn's end.
  void context_used(std::string_view, std::string_view sid, std::uint64_t, std::uint64_t,
                    std::optional<double> cost) override {
    if (cost) parts.agents.costs.note_reported_cost(sid, *cost);
  }
  void agent_commands(std::string_view folder, records::HarnessId agent,
                      const std::vector<records::Cmd>& commands) override {
    if (slash_commands.remember(folder, agent, commands)) {
      nlohmann::ordered_json payload{{"folder", std::string(folder)},
                                     {"harness", std::string(records::harness_id_text(agent))}};
      parts.windows.broadcast("lumo://commands", payload.dump());
    }
  }

  void schedule_title(std::string_view folder, std::string_view sid) override {
    parts.titles.schedule_chat_title(folder, sid, store::Force::No, std::nullopt);
  }
  void check_pull_request(std::string_view folder, std::string_view sid) override {
    pr_checks->start(std::string(folder), std::string(sid));
  }
  // The spoken-name vocabulary is refreshed with the files each turn changed.
  void files_changed(const std::string& work_folder, std::vector<std::string> paths) override {
    parts.vocabulary.refresh_in_background(work_folder, std::move(paths));
  }
  // A read that waited for the turn goes first; the chat's queued requests wait for the read.
  // When a stop already gave the chat its next turn (the requests sent after the stop), that
  // turn runs and the read waits for its end.
  // A chain step's turn, through the runner: the request is the step's prompt, not the user's.
  void start_turn(const std::string& folder, const std::string& sid, std::string request, turn::TurnOptions options,
                  const turn::TurnOrigin& origin) override {
    (void)runner->start_turn(folder, sid, std::move(request), /*record_request=*/false, /*announce=*/true,
                             std::nullopt, std::move(options), origin);
  }

  void after_turn(std::string_view folder, std::string_view sid, platform::TurnEnd end) override {
    if (!end.claim && read_starter->take_pending(folder, sid))
      read_starter->start(std::string(folder), std::string(sid));
    else
      sender->continue_or_return_queue(folder, sid, std::move(end));
  }

  const TurnParts parts;
  turn::SessionEvents events;
  AppClaudeNeighbours claude_neighbours;
  harness::ClaudeDriver claude;
  turn::ClaudeAgentDriver claude_driver;
  turn::AcpAgentDriver acp_driver;
  turn::StoreTurnAccounts accounts;
  AppTurnAgentSide agent_side;
  harness::OpencodeServers opencode_servers;  // started by an undo, taken by the next history cut
  harness::HistoryCutContext history_cut;
  workspace::SnapshotContext snapshot_context;
  workspace::CheckpointLocks checkpoint_locks;
  workspace::BranchNotes branch_notes;
  turn::SnapshotTurnWorkspace turn_workspace;
  turn::FlowQuestionCards flow_questions;
  // FIXME: the windows' active chat replaces this once it is built; the chains' hooks answer for
  // the project's first reads only.
  chains::ProjectReadChats read_chats;
  std::optional<turn::ProjectReadStarter> read_starter;
  chains::ProjectNotes notes{parts.data, parts.git};
  chains::ProjectReadHooks chains{read_chats};
  turn::VoiceRelay& voice = parts.voice;
  turn::AgentHistorySync history;
  turn::SlashCommandCache slash_commands{parts.data};
  turn::PlainActiveChat active;
  // Before the runner: the runner goes first, then the checks still running are waited for.
  std::optional<turn::PullRequestChecks> pr_checks;
  std::optional<turn::TurnRunner> runner;
  std::optional<turn::RequestSender> sender;
  std::optional<chains::ProjectReadTurns> read_turns;
  std::optional<turn::SelfStartedTurns> self_turns;
  // After the runner, so that its step threads are joined before the runner goes.
  std::optional<chains::ChainRunner> chain_runner;
  // After the runner too: their threads end before it goes.
  std::optional<chains::RunnerLoopTurns> loop_turns;
  std::optional<chains::LoopScheduler> loops;
  std::optional<chains::AutoContinue> auto_continue;
};

TurnWiring::TurnWiring(const TurnParts& parts) : m_state(std::make_unique<State>(parts)) {}

TurnWiring::~TurnWiring() {
  // No loop run or continuation starts while the rest ends.
  if (m_state->auto_continue) m_state->auto_continue->stop();
  if (m_state->loops) m_state->loops->stop();
  // A followed turn may start the chat's next one (a waiting request, a first read): it goes first.
  if (m_state->chain_runner) m_state->chain_runner->join();
  if (m_state->self_turns) m_state->self_turns->join();
  if (m_state->read_starter) m_state->read_starter->join();
  if (m_state->sender) m_state->sender->join();
}

chains::ChainRunner& TurnWiring::chains() {
  return *m_state->chain_runner;
}

chains::AutoContinue& TurnWiring::auto_continue() {
  return *m_state->auto_continue;
}

chains::LoopScheduler& TurnWiring::loops() {
  return *m_state->loops;
}

turn::RequestSender& TurnWiring::sender() {
  return *m_state->sender;
}

const harness::ClaudeDriver& TurnWiring::claude() const {
  return m_state->claude;
}

const harness::HistoryCutContext& TurnWiring::history_cut() const {
  return m_state->history_cut;
}

turn::SlashCommandCache& TurnWiring::slash_commands() {
  return m_state->slash_commands;
}

turn::TurnRunner& TurnWiring::runner() {
  return *m_state->runner;
}

turn::ActiveChat& TurnWiring::active_chat() {
  return m_state->active;
}

void TurnWiring::set_active_chat_changed(std::function<void()> changed) {
  m_state->active.set_changed(std::move(changed));
}

turn::VoiceRelay& TurnWiring::voice() {
  return m_state->voice;
}

turn::ProjectReadStarter& TurnWiring::project_reads() {
  return *m_state->read_starter;
}

turn::SelfStartedTurns& TurnWiring::self_started_turns() {
  return *m_state->self_turns;
}

void TurnWiring::start_next_for_chat(std::string_view folder, std::string_view sid) {
  if (m_state->read_starter->take_pending(folder, sid))
    m_state->read_starter->start(std::string(folder), std::string(sid));
  else
    m_state->sender->start_next_for_chat(folder, sid);
}

}  // namespace lumo::app
