// The fixture of the turn runner's tests: a project that is a git repository with the chat's
// workspace as a git worktree, the real Claude Code against the fake model server, the protocol
// driver starting the fake protocol agent through the agents' own launch, the running turns, the
// request queue and claims, the live buffer, and the windows' events recorded.
#pragma once

#include "../harness/ClaudeTurnFixture.h"
#include "FixedLaunchFinder.h"
#include "ProgramOnPath.h"
#include "SampleRecords.h"
#include "base/JsonTree.h"
#include "harness/acp/AcpLaunch.h"
#include "harness/acp/AcpTurn.h"
#include "platform/DataFolder.h"
#include "platform/LiveEvents.h"
#include "platform/RequestQueue.h"
#include "platform/TurnClaims.h"
#include "records/Workspace.h"
#include "snapshot/Services.h"
#include "store/ChatStore.h"
#include "store/ChatsBeingMade.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"
#include "turn/RequestSending.h"
#include "turn/SessionEvents.h"
#include "turn/SnapshotTurnWorkspace.h"
#include "turn/TurnAccounts.h"
#include "turn/TurnRunner.h"
#include "workspace/BranchGuard.h"
#include "workspace/GitIdentity.h"
#include "workspace/GitRunner.h"
#include "workspace/SetupTable.h"
#include "workspace/SnapshotServices.h"
#include "workspace/TurnCheckpoints.h"
#include "workspace/UserEdits.h"

#include <cstdlib>
#include <sstream>

namespace lumo::turn::test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using harness::claude_test::kClaude;

// The windows: every event sent, in order.
class RecordedWindows final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_events.emplace_back(std::string(event), Json::parse(payload));
  }
  std::vector<Json> payloads(std::string_view event) const {
    std::lock_guard guard(m_mutex);
    std::vector<Json> found;
    for (const auto& [name, payload] : m_events)
      if (name == event) found.push_back(payload);
    return found;
  }
  // The session events' event objects, in the order sent.
  std::vector<Json> session_events() const {
    std::vector<Json> events;
    for (const Json& payload : payloads(kSessionEvent)) events.push_back(payload["event"]);
    return events;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, Json>> m_events;
};

inline void run_or_fail(const fs::path& folder, std::vector<std::string> args) {
  std::string command = "git -C '" + folder.string() + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The live voice: the project it is on (none: off) and the relays handed to it.
class RecordedVoice final : public VoiceRelay {
 public:
  std::optional<std::string> voice_active_chat() override {
    std::lock_guard guard(mutex);
    return on_project;
  }
  void queue_voice_relay(VoiceRelayItem item) override {
    std::lock_guard guard(mutex);
    items.push_back(std::move(item));
  }
  void post_project_context(std::optional<std::string> route, std::string text) override {
    std::lock_guard guard(mutex);
    contexts.emplace_back(route.value_or("(current)"), std::move(text));
  }
  void note_typed_request(std::string_view sid, std::string_view text, std::uint64_t) override {
    std::lock_guard guard(mutex);
    typed.push_back(std::string(sid) + ": " + std::string(text));
  }
  std::optional<std::string> chat_update_note(std::string_view sid) override {
    std::lock_guard guard(mutex);
    update_asks.emplace_back(sid);
    return update_note;
  }
  void finish_inflight_voice_request(std::uint64_t in_flight) override {
    std::function<void(std::uint64_t)> forward;
    {
      std::lock_guard guard(mutex);
      finished.push_back(in_flight);
      forward = on_finished;
    }
    if (forward) forward(in_flight);
  }
  std::vector<VoiceRelayItem> relays() {
    std::lock_guard guard(mutex);
    return items;
  }
  void chat_turn_ended(std::string_view, std::string_view sid) override {
    std::function<void(std::string_view)> forward;
    {
      std::lock_guard guard(mutex);
      forward = on_turn_ended;
    }
    if (forward) forward(sid);
  }
  std::vector<std::string> typed_sends() {
    std::lock_guard guard(mutex);
    return typed;
  }
  std::vector<std::pair<std::string, std::string>> posted() {
    std::lock_guard guard(mutex);
    return contexts;
  }
  std::mutex mutex;
  std::optional<std::string> on_project;
  std::vector<VoiceRelayItem> items;
  std::vector<std::pair<std::string, std::string>> contexts;  // (route, text) given as project context
  std::vector<std::string> typed;  // "<sid>: <request>" of each typed request that reached a chat
  std::optional<std::string> update_note;  // the one voice's note of a chat whose topic changed
  std::vector<std::string> update_asks;     // the chats that note was asked for
  std::vector<std::uint64_t> finished;      // the spoken requests in flight that the turns ended
  std::function<void(std::uint64_t)> on_finished;  // and where that goes on, as the app's voice does
  std::function<void(std::string_view sid)> on_turn_ended;  // told as each chat's turn ends
};

// The chats' question cards: the cancels asked for ("<sid>: <message>"), and the answer given to
// the turn's own questions (none: cancelled).
class RecordedQuestions final : public QuestionCards {
 public:
  void cancel_chat_questions(std::string_view sid, std::string_view message) override {
    std::lock_guard guard(m_mutex);
    m_cancels.push_back(std::string(sid) + ": " + std::string(message));
  }
  std::optional<std::string> ask_choice(std::string_view, std::string_view question, std::string_view,
                                        std::string_view, std::string_view, std::string_view,
                                        std::string_view) override {
    std::lock_guard guard(m_mutex);
    m_asked.emplace_back(question);
    return answer;
  }
  std::vector<std::string> cancels() {
    std::lock_guard guard(m_mutex);
    return m_cancels;
  }
  std::vector<std::string> asked() {
    std::lock_guard guard(m_mutex);
    return m_asked;
  }
  std::optional<std::string> answer;

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_cancels;
  std::vector<std::string> m_asked;
};

// The chats' attention marks, as calls in order ("clear <sid>", "update <sid>").
class RecordedAttention final : public ChatAttention {
 public:
  void clear_attention(std::string_view sid) override { add("clear " + std::string(sid)); }
  void update_chat_attention(std::string_view, std::string_view sid) override { add("update " + std::string(sid)); }
  std::vector<std::string> calls() {
    std::lock_guard guard(m_mutex);
    return m_calls;
  }

 private:
  void add(std::string call) {
    std::lock_guard guard(m_mutex);
    m_calls.push_back(std::move(call));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// What follows the fixture's turns: each pull-request check started ("<folder> <sid>") and each
// file a turn changed ("<work folder> <path>") noted, and the chat's waiting requests handed to
// the road of typed requests.
class RecordedFollowUps final : public TurnFollowUps {
 public:
  explicit RecordedFollowUps(std::optional<RequestSender>& sender) : m_sender(sender) {}
  void check_pull_request(std::string_view folder, std::string_view sid) override {
    std::lock_guard guard(mutex);
    pr_checks.push_back(std::string(folder) + " " + std::string(sid));
  }
  void files_changed(const std::string& work_folder, std::vector<std::string> paths) override {
    std::lock_guard guard(mutex);
    for (const std::string& path : paths) changed.push_back(work_folder + " " + path);
  }
  void after_turn(std::string_view folder, std::string_view sid, platform::TurnEnd end) override {
    m_sender->continue_or_return_queue(folder, sid, std::move(end));
  }

  std::mutex mutex;
  std::vector<std::string> pr_checks;
  std::vector<std::string> changed;

 private:
  std::optional<RequestSender>& m_sender;
};

// The user's git identity for the protocol agents, from the settings, as the app gives it.
class IdentityAgentSide final : public TurnAgentSide {
 public:
  explicit IdentityAgentSide(workspace::GitIdentity& identity) : m_identity(identity) {}
  platform::EnvPairs git_identity() override { return m_identity.github_identity(); }

 private:
  workspace::GitIdentity& m_identity;
};

// Claude Code's program with the user's git identity, as the app gives it, and the permission
// helper the test set.
class IdentityClaudeProgram final : public lumo::testing::FixedClaudeProgram {
 public:
  IdentityClaudeProgram(fs::path program, workspace::GitIdentity& identity,
                        std::optional<platform::CommandSpec> permit)
      : FixedClaudeProgram(std::move(program)), m_identity(identity), m_permit(std::move(permit)) {}
  std::optional<platform::CommandSpec> permit_tool() override { return m_permit; }
  platform::EnvPairs git_identity() override { return m_identity.github_identity(); }

 private:
  workspace::GitIdentity& m_identity;
  std::optional<platform::CommandSpec> m_permit;
};

// The fixture's running turns for protocol turns: steering is stored in its registry, failure
// codes are not noted.
class FixtureAcpTurns final : public harness::acp::AcpRunningTurns {
 public:
  explicit FixtureAcpTurns(std::optional<platform::TurnRegistry>& turns) : m_turns(turns) {}
  void set_control(std::string_view chat, platform::SteerFn steer) override {
    m_turns->running_turn_set_control(chat, std::move(steer));
  }
  void note_chat_error(std::string_view, std::string_view) override {}

 private:
  std::optional<platform::TurnRegistry>& m_turns;
};

// The turns' analytics events as "<name> <properties>", in order.
class KeptTurnEvents final : public platform::Analytics {
 public:
  void track_event(std::string_view name, const nlohmann::ordered_json& props) override {
    std::lock_guard guard(m_mutex);
    m_events.push_back(std::string(name) + " " + base::compact_json(props));
  }
  std::vector<std::string> events() const {
    std::lock_guard guard(m_mutex);
    return m_events;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_events;
};

class TurnFixture : public ::testing::Test {
 public:
  TurnFixture() {
    fs::create_directories(project);
    fs::create_directories(agent_home);
    run_or_fail(project, {"init", "-q", "-b", "main"});
    run_or_fail(project, {"config", "user.email", "t@example.com"});
    run_or_fail(project, {"config", "user.name", "T"});
    testing::write_text(project / "README.md", "hello\n");
    run_or_fail(project, {"add", "README.md"});
    run_or_fail(project, {"commit", "-qm", "start"});
    run_or_fail(project, {"worktree", "add", "-q", "-b", "lumo/notes", worktree.string()});
    turns.emplace(base::Clock::system(), log, agent_processes, claude_processes);
    claude_processes.attach_turns(*turns);
    queue.emplace(*turns, base::Clock::system());
    claims.emplace(*turns, *queue, base::Clock::system(), stalls, finished);
    snapshots = snapshot::make_snapshot_services(git, data);
    snapshot_context.emplace(workspace::SnapshotContext{data, git, *snapshots});
    turn_workspace.emplace(WorkspaceParts{.snapshots = *snapshot_context,
                                          .checkpoint_locks = checkpoint_locks,
                                          .branch_notes = branch_notes,
                                          .user_edits = user_edits,
                                          .setup = setup});
    // Every protocol agent's launch finds the fake agent's starter.
    const fs::path starter = dir.path() / "fake-acp-agent";
    finder.npx = starter;
    finder.opencode = starter;
    finder.cursor = starter;
    finder.antigravity = starter;
    const char* path = std::getenv("PATH");
    finder.search_path = path ? path : "";
    finder.home = home.path().string();
  }
  ~TurnFixture() override {
    if (sender) sender->join();
    sender.reset();
    runner.reset();
    claude.reset();
    turns.reset();
  }

  // A Claude Code chat whose workspace is the worktree.
  records::Session make_chat() {
    const records::Workspace workspace = lumo::testing::worktree_record(project, "ws-notes", "notes", worktree);
    store::save_workspace(data, workspace);
    records::Session chat = store::create_session(data, project.string(), "claude");
    chat.workspace_id = workspace.id;
    chat.permission_mode = "ask-destructive";
    store::save_session(data, project.string(), chat);
    return chat;
  }

  // The fake protocol agent of tests/fakes/acp-agent plays the scenario for the next protocol
  // turns ({CWD} is the worktree); what it received is in received().
  void fake_acp_agent(const Json& scenario) {
    std::string text = scenario.dump();
    for (std::size_t at; (at = text.find("{CWD}")) != std::string::npos;) text.replace(at, 5, worktree.string());
    std::ofstream(dir.path() / "acp-scenario.json") << text;
    const fs::path starter = dir.path() / "fake-acp-agent";
    std::ofstream(starter) << "#!/bin/sh\nexec '" << lumo::testing::program_on_path("node").string() << "' '"
                           << LUMO_FAKES_DIR << "/acp-agent/agent.mjs' '"
                           << (dir.path() / "acp-scenario.json").string() << "' '"
                           << (dir.path() / "acp-received.jsonl").string() << "'\n";
    fs::permissions(starter, fs::perms::owner_all);
  }
  // The params of each message of `method` the fake protocol agent received, in order.
  std::vector<Json> received(std::string_view method) {
    std::vector<Json> out;
    std::ifstream in(dir.path() / "acp-received.jsonl");
    for (std::string line; std::getline(in, line);) {
      Json entry = Json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("method", "") == method) out.push_back(entry["params"]);
    }
    return out;
  }
  // A protocol agent's chat in the project folder.
  records::Session acp_chat(std::string_view agent, std::string mode,
                            std::optional<std::string> agent_session = std::nullopt) {
    records::Session chat = store::create_session(data, project.string(), agent);
    chat.permission_mode = std::move(mode);
    chat.harness_session_id = std::move(agent_session);
    store::save_session(data, project.string(), chat);
    return chat;
  }
  // The runner for protocol agents alone (no Claude Code model server).
  void serve_acp() {
    runner.emplace(make_services(events));
    sender.emplace(*runner, *queue, *turns, nullptr, windows, turn_analytics, log);
  }
  // Serves the script ({CWD} is the worktree) and makes the runner.
  void serve(std::string script) {
    for (std::size_t at; (at = script.find("{CWD}")) != std::string::npos;) script.replace(at, 5, worktree.string());
    std::ofstream(dir / "script.json") << script;
    server.emplace(dir / "script.json", dir / "requests.jsonl");
    EXPECT_NE(server->port(), 0) << "the fake model server did not start";
    account.env = lumo::testing::claude_offline_env(std::to_string(server->port()));
    account.env.emplace_back("HOME", agent_home.string());
    claude.reset();
    claude_side.emplace(claude_program, identity, permit_tool ? permit_tool() : std::nullopt);
    claude.emplace(data, *turns, claude_processes, account, analytics,
                   harness::ClaudeNeighbours{*claude_side, no_claude_accounts, no_claude_records},
                   base::Clock::system(), log);
    claude_driver.emplace(*claude);
    TurnServices services = make_services(events);
    runner.emplace(std::move(services));
    sender.emplace(*runner, *queue, *turns, nullptr, windows, turn_analytics, log);
  }

  // The runner's services, with the session events going through `with` (and the cards through
  // `cards`, when given).
  TurnServices make_services(SessionEvents& with, QuestionCards* cards = nullptr) {
    TurnServices services{.data = data,
                          .clock = base::Clock::system(),
                          .log = log,
                          .turns = *turns,
                          .claims = *claims,
                          .events = with,
                          .drivers = AgentDrivers{claude_driver ? &*claude_driver : nullptr, &acp_driver},
                          .chains = chain_hooks ? *chain_hooks : static_cast<ChainHooks&>(chains),
                          .voice = voice,
                          .analytics = turn_analytics,
                          .questions = cards ? *cards : questions,
                          .history = history,
                          .active = active,
                          .chats_being_made = chats_being_made,
                          .accounts = accounts ? *accounts : static_cast<TurnAccounts&>(no_accounts),
                          .workspace =
                              workspace_side ? *workspace_side : static_cast<TurnWorkspace&>(*turn_workspace),
                          .agents = agent_side,
                          .attention = attention,
                          .chain_steps = chain_steps ? *chain_steps : static_cast<ChainSteps&>(no_chain_steps),
                          .follow_ups = follow_ups,
                          .sink_neighbours = no_sink_neighbours};
    return services;
  }

  std::vector<Json> transcript(std::string_view sid) {
    return store::read_transcript(data, project.string(), sid);
  }
  std::optional<records::Session> chat(std::string_view sid) { return store::load_session(data, project.string(), sid); }

  // The model requests that offered tools (the turns' own).
  std::vector<Json> model_requests() { return lumo::testing::tool_requests(dir.path() / "requests.jsonl"); }
  bool model_request_waiting() {
    return harness::claude_test::read_all(dir.path() / "requests.jsonl").find("delaying_ms") != std::string::npos;
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    return harness::claude_test::ClaudeTurnTest::wait_until(done, limit);
  }

  testing::TempDir home;
  testing::TempDir dir;
  fs::path project = home.path() / "proj";
  fs::path worktree = home.path() / "proj-notes";
  fs::path agent_home = home.path() / "agent-home";
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  workspace::GitRunner git{base::Clock::system(), log};
  // The user's git identity, from the settings, as the app gives it to every agent.
  workspace::GitIdentity identity{data, git};
  std::unique_ptr<workspace::SnapshotServices> snapshots;
  std::optional<workspace::SnapshotContext> snapshot_context;
  workspace::CheckpointLocks checkpoint_locks;
  workspace::BranchNotes branch_notes;
  workspace::UserEditTable user_edits;
  platform::NoAnalytics setup_analytics;
  workspace::SetupTable setup{setup_analytics};
  std::optional<SnapshotTurnWorkspace> turn_workspace;  // over the snapshots, made with them
  TurnWorkspace* workspace_side = nullptr;  // none: turn_workspace. Set before serve()
  fs::path claude_program = kClaude;  // the agent serve() runs. Set before serve()
  IdentityAgentSide agent_side{identity};
  platform::NoAnalytics analytics;
  platform::ChildRegistry children{base::Clock::system(), log};
  platform::ChildAgentProcesses agent_processes{children};
  harness::ClaudeProcesses claude_processes{children, base::Clock::system(), log};
  platform::NoAnalytics stalls;
  platform::NoFinishedTurnRecords finished;
  std::optional<platform::TurnRegistry> turns;
  std::optional<platform::RequestQueue> queue;
  std::optional<platform::TurnClaims> claims;
  platform::LiveEvents live{base::Clock::system()};
  RecordedWindows windows;
  SessionEvents events{data, live, windows};
  NoChainHooks chains;
  RecordedVoice voice;
  RecordedAttention attention;
  RecordedFollowUps follow_ups{sender};
  NoSinkNeighbours no_sink_neighbours;
  KeptTurnEvents turn_analytics;
  RecordedQuestions questions;
  NoHistorySync history;
  PlainActiveChat active;
  store::ChatsBeingMade chats_being_made;
  harness::claude_test::TestAccount account;
  std::optional<harness::claude_test::ModelServer> server;
  std::optional<IdentityClaudeProgram> claude_side;
  harness::NoClaudeAccounts no_claude_accounts;
  harness::NoClaudeTurnRecords no_claude_records;
  std::optional<harness::ClaudeDriver> claude;
  std::optional<ClaudeAgentDriver> claude_driver;
  TurnAccounts* accounts = nullptr;  // none: no accounts are kept. Set before serve()
  NoTurnAccounts no_accounts;
  ChainSteps* chain_steps = nullptr;  // none: no chains run. Set before serve()
  NoChainSteps no_chain_steps;
  ChainHooks* chain_hooks = nullptr;  // the loops' and continuations' hooks; none: none. Set before serve()
  // Claude Code's permission tool (the helper's lumo_permit); none: it has none. Set before serve().
  std::function<std::optional<platform::CommandSpec>()> permit_tool;
  platform::NoAnalytics acp_analytics;
  harness::acp::OnceRegister warned;
  harness::acp::PlainProgramStart acp_programs;
  FixtureAcpTurns acp_turns{turns};
  harness::acp::OpencodeFirstStarts first_starts{base::Clock::system()};
  harness::acp::AcpServices acp{base::Clock::system(), log,       acp_analytics, warned,
                                acp_programs,          acp_turns, first_starts};
  lumo::testing::FixedLaunchFinder finder;
  // Makes each protocol turn's permission callback; none answers every request as cancelled.
  PermissionMaker make_permission;
  AcpAgentDriver acp_driver{acp, finder, [this](const AttemptRequest& request) {
                              return make_permission ? make_permission(request) : harness::acp::AcpPermissionFn();
                            }};
  std::optional<TurnRunner> runner;
  std::optional<RequestSender> sender;
};

}  // namespace lumo::turn::test
