// Lumo itself killed in the middle of a turn: the next start marks the chat interrupted and idle
// instead of leaving it working, and ends the agent the killed program left running. The killed program is this
// test binary run again as a host that runs one turn (TurnRestartHost, which does nothing unless
// the parent test starts it).
#include "ProcStat.h"
#include "TurnFixture.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/ChatsBeingMade.h"
#include "turn/InterruptedTurns.h"

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace lumo::turn::test {
namespace {

const char* env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  for (const pid_t child : testing::process_ids()) {
    const std::optional<testing::ProcStat> stat = testing::read_proc_stat(child);
    if (stat && stat->parent == pid && stat->state != 'Z') found.push_back(child);
  }
  return found;
}

bool process_gone(pid_t pid) {
  return testing::process_ended(pid);
}

// An agent whose start never ends (its program hangs before it runs, say): the turn waits in it
// until the host is killed.
class NeverStartingDriver final : public AgentDriver {
 public:
  harness::TurnResult<AttemptReply> run_attempt(const AttemptRequest&) override {
    for (;;)
      ::pause();
  }
};

// The host: one turn in the chat the parent made, until the parent kills this process.
TEST(TurnRestartHost, RunsOneTurn) {
  if (std::string(env_or_empty("LUMO_TURN_HOST_SID")).empty()) GTEST_SKIP() << "run by TurnRestartTest only";
  testing::CaptureLogger log;
  base::Clock& clock = base::Clock::system();
  platform::DataFolder data{fs::path(env_or_empty("LUMO_TURN_HOST_HOME")), clock, log};
  platform::ChildRegistry children{clock, log};
  platform::ChildAgentProcesses agent_processes{children};
  harness::ClaudeProcesses claude_processes{children, clock, log};
  platform::TurnRegistry turns{clock, log, agent_processes, claude_processes};
  claude_processes.attach_turns(turns);
  platform::RequestQueue queue{turns, clock};
  platform::NoAnalytics stalls;
  platform::NoFinishedTurnRecords finished;
  platform::TurnClaims claims{turns, queue, clock, stalls, finished};
  platform::LiveEvents live{clock};
  RecordedWindows windows;
  SessionEvents events{data, live, windows};
  harness::claude_test::TestAccount account;
  account.env = {{"HOME", env_or_empty("LUMO_TURN_HOST_AGENT_HOME")},
                 {"ANTHROPIC_BASE_URL", env_or_empty("LUMO_TURN_HOST_MODEL")},
                 {"ANTHROPIC_API_KEY", "sk-ant-test-key"},
                 {"DISABLE_AUTOUPDATER", "1"},
                 {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
                 {"DISABLE_TELEMETRY", "1"},
                 {"CLAUDE_CODE_MAX_RETRIES", "0"}};
  platform::NoAnalytics analytics;
  const std::string_view other_claude = env_or_empty("LUMO_TURN_HOST_CLAUDE");
  lumo::testing::FixedClaudeProgram program(other_claude.empty() ? kClaude : fs::path(other_claude));
  harness::NoClaudeAccounts claude_accounts;
  harness::NoClaudeTurnRecords claude_records;
  harness::ClaudeDriver claude(data, turns, claude_processes, account, analytics,
                               {program, claude_accounts, claude_records}, clock, log);
  ClaudeAgentDriver driver(claude);
  NeverStartingDriver never_starting;
  AgentDriver& used = std::string_view(env_or_empty("LUMO_TURN_HOST_AGENT")) == "never-starts"
                          ? static_cast<AgentDriver&>(never_starting)
                          : driver;
  NoChainHooks chains;
  NoVoiceRelay voice;
  platform::NoAnalytics turn_analytics;
  NoQuestionCards questions;
  NoHistorySync history;
  PlainActiveChat active;
  NoTurnAccounts accounts;
  NoTurnWorkspace workspace;
  NoTurnAgentSide agent_side;
  NoChatAttention attention;
  NoChainSteps chain_steps;
  NoTurnFollowUps follow_ups;
  NoSinkNeighbours no_sink_neighbours;
  store::ChatsBeingMade chats_being_made;
  TurnRunner runner(TurnServices{.data = data,
                                 .clock = clock,
                                 .log = log,
                                 .turns = turns,
                                 .claims = claims,
                                 .events = events,
                                 .drivers = AgentDrivers{&used, nullptr},
                                 .chains = chains,
                                 .voice = voice,
                                 .analytics = turn_analytics,
                                 .questions = questions,
                                 .history = history,
                                 .active = active,
                                 .chats_being_made = chats_being_made,
                                 .accounts = accounts,
                                 .workspace = workspace,
                                 .agents = agent_side,
                                 .attention = attention,
                                 .chain_steps = chain_steps,
                                 .follow_ups = follow_ups,
                                 .sink_neighbours = no_sink_neighbours});
  (void)runner.start_turn(env_or_empty("LUMO_TURN_HOST_PROJECT"), std::string(env_or_empty("LUMO_TURN_HOST_SID")),
                          "Take your time.", true, true, std::nullopt, {});
}

class TurnRestartTest : public TurnFixture {
 protected:
  // This test binary run again as the host of one turn in the chat, with `agent` as its driver
  // ("claude" or "never-starts"); -1 when it couldn't be started.
  pid_t start_host(const records::Session& made, std::string_view agent, const fs::path& claude = {}) {
    // Everything the child needs is made before the fork: after it, only exec.
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry; ++entry)
      env_texts.emplace_back(*entry);
    env_texts.push_back("LUMO_TURN_HOST_SID=" + made.id);
    env_texts.push_back("LUMO_TURN_HOST_HOME=" + home.path().string());
    env_texts.push_back("LUMO_TURN_HOST_PROJECT=" + project.string());
    env_texts.push_back("LUMO_TURN_HOST_AGENT_HOME=" + agent_home.string());
    env_texts.push_back("LUMO_TURN_HOST_AGENT=" + std::string(agent));
    if (!claude.empty()) env_texts.push_back("LUMO_TURN_HOST_CLAUDE=" + claude.string());
    if (server)
      env_texts.push_back("LUMO_TURN_HOST_MODEL=http://127.0.0.1:" + std::to_string(server->port()));
    std::vector<char*> envp;
    for (std::string& text : env_texts)
      envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string name = "lumo_turn_tests";
    std::string filter = "--gtest_filter=TurnRestartHost.RunsOneTurn";
    char* argv[] = {name.data(), filter.data(), nullptr};
    const pid_t host = fork();
    if (host == 0) {
      execve(self.c_str(), argv, envp.data());
      _exit(127);
    }
    return host;
  }
};

TEST_F(TurnRestartTest, LumoKilledMidTurnLeavesTheChatInterruptedAndTheAgentEnded) {
  serve(R"({"side":"Slow title","steps":[{"delay_ms":60000,"text":"Too late."}]})");
  const records::Session made = make_chat();
  const pid_t host = start_host(made, "claude");
  ASSERT_GE(host, 0);
  std::vector<pid_t> agents;
  const bool working = wait_until([&] {
    agents = children_of(host);
    auto record = chat(made.id);
    // The agent's process record is written once the agent has started, which can be after its
    // first model request: the kill comes once Lumo has recorded it.
    return record && record->status == "running" && model_request_waiting() && !agents.empty() &&
           fs::exists(*store::session_dir(data, project.string(), made.id) / kAgentProcessFile);
  });
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  ASSERT_TRUE(working);

  // The next start: the chat is interrupted and idle, once, and the agent the killed program
  // left working is ended.
  const auto no_turn = [](std::string_view) { return false; };
  EXPECT_EQ(chat(made.id)->status, "running");
  ASSERT_TRUE(fs::exists(*store::session_dir(data, project.string(), made.id) / kAgentProcessFile));
  EXPECT_EQ(resume_after_restart(data, project.string(), store::list_sessions(data, project.string()), no_turn), std::vector<std::string>{made.id});
  EXPECT_TRUE(wait_until([&] {
    return std::all_of(agents.begin(), agents.end(), [](pid_t pid) { return process_gone(pid); });
  }, std::chrono::seconds(20)));
  auto after = chat(made.id);
  EXPECT_EQ(after->status, "idle");
  const std::vector<Json> entries = transcript(made.id);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["kind"], "interrupted");
  EXPECT_EQ(entries.back()["text"], "Lumo was closed while Claude Code was working.");
  EXPECT_EQ(entries.back()["continue"], std::string(kInterruptedContinue));
  EXPECT_TRUE(resume_after_restart(data, project.string(), store::list_sessions(data, project.string()), no_turn).empty());
}

// Killed while Claude Code is still starting, before it has said anything: the next start ends
// the process all the same, instead of leaving it to work on the request unwatched.
TEST_F(TurnRestartTest, LumoKilledWhileTheAgentStartsLeavesNoAgentWorking) {
  // A Claude Code that never gets as far as a line of output and, as Claude Code does, drops the
  // signal that would end it with its parent.
  const fs::path silent = home.path() / "silent-claude";
  {
    std::ofstream script(silent);
    script << "#!/usr/bin/python3\n"
              "import ctypes, time\n"
              "ctypes.CDLL(None).prctl(1, 0)\n"
              "time.sleep(600)\n";
  }
  fs::permissions(silent, fs::perms::owner_all);
  const records::Session made = make_chat();
  const pid_t host = start_host(made, "claude", silent);
  ASSERT_GE(host, 0);
  std::vector<pid_t> agents;
  // The agent's process is noted once it runs, although it never says a word.
  const bool noted = wait_until(
      [&] {
        agents = children_of(host);
        return !agents.empty() &&
               fs::exists(*store::session_dir(data, project.string(), made.id) / kAgentProcessFile);
      },
      std::chrono::seconds(30));
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  ASSERT_FALSE(agents.empty()) << "the agent never started";
  EXPECT_TRUE(noted) << "the agent's process wasn't noted while it started";
  EXPECT_EQ(chat(made.id)->status, "running");

  const auto no_turn = [](std::string_view) { return false; };
  EXPECT_EQ(
      resume_after_restart(data, project.string(), store::list_sessions(data, project.string()), no_turn),
      std::vector<std::string>{made.id});
  EXPECT_TRUE(wait_until(
      [&] { return std::all_of(agents.begin(), agents.end(), [](pid_t pid) { return process_gone(pid); }); },
      std::chrono::seconds(20)))
      << "the agent the killed program started still runs";
  for (const pid_t agent : agents)
    if (!process_gone(agent)) ::kill(agent, SIGKILL);
  EXPECT_EQ(transcript(made.id).back()["kind"], "interrupted");
}

// Killed once the turn's request is in the transcript but before its agent has started: the
// chat's record already says the turn is under way, so the next start notes the cut-off turn
// after the request instead of leaving a request that nothing answered and nothing explains.
TEST_F(TurnRestartTest, LumoKilledBeforeTheAgentStartsLeavesTheRequestNotedAsCutOff) {
  const records::Session made = make_chat();
  const pid_t host = start_host(made, "never-starts");
  ASSERT_GE(host, 0);
  const auto request_recorded = [&] {
    const std::vector<Json> entries = transcript(made.id);
    return std::any_of(entries.begin(), entries.end(),
                       [](const Json& entry) { return entry["kind"] == "user"; });
  };
  const bool recorded = wait_until(request_recorded);
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  ASSERT_TRUE(recorded) << "the turn's request never reached the transcript";

  EXPECT_EQ(chat(made.id)->status, "running");
  const auto no_turn = [](std::string_view) { return false; };
  EXPECT_EQ(
      resume_after_restart(data, project.string(), store::list_sessions(data, project.string()), no_turn),
      std::vector<std::string>{made.id});
  EXPECT_EQ(chat(made.id)->status, "idle");
  const std::vector<Json> entries = transcript(made.id);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["kind"], "user");
  EXPECT_EQ(entries[0]["text"], "Take your time.");
  EXPECT_EQ(entries[1]["kind"], "interrupted");
}

// The start marks the chats a quit cut off while this run may already work: a chat whose turn
// this run took is left running and gets no note.
TEST_F(TurnRestartTest, AChatATurnOfThisRunTookIsNotMarked) {
  const std::string folder = project.string();
  records::Session cut = store::create_session(data, folder, "claude");
  records::Session taken = store::create_session(data, folder, "codex");
  for (records::Session* chat : {&cut, &taken}) {
    chat->status = "running";
    store::save_session(data, folder, *chat);
  }
  const auto running_now = [&taken](std::string_view sid) { return sid == taken.id; };
  EXPECT_EQ(resume_after_restart(data, folder, store::list_sessions(data, folder), running_now),
            std::vector<std::string>{cut.id});
  EXPECT_EQ(store::load_session(data, folder, cut.id)->status, "idle");
  EXPECT_EQ(store::load_session(data, folder, taken.id)->status, "running");
  EXPECT_TRUE(transcript(taken.id).empty());
  ASSERT_EQ(transcript(cut.id).size(), 1u);
  EXPECT_EQ(transcript(cut.id).back()["kind"], "interrupted");
}

// Only a status of exactly "running" counts; each such chat's entry names its agent ("the agent"
// for one not known), and a chat whose entry can't be written stays running for the next start
// and is not counted.
TEST_F(TurnRestartTest, EachRunningChatGetsItsNoteBeforeItBecomesIdle) {
  const std::string folder = project.string();
  const auto chat_with = [&](std::string harness, std::string status) {
    records::Session chat = store::create_session(data, folder, "claude");
    chat.harness = std::move(harness);
    chat.status = std::move(status);
    store::save_session(data, folder, chat);
    return chat.id;
  };
  const std::string gemini = chat_with("gemini", "running");
  const std::string unknown = chat_with("mystery", "running");
  const std::string idle = chat_with("codex", "idle");
  const std::string capital = chat_with("claude", "Running");
  const std::string unwritable = chat_with("claude", "running");
  // A folder where the transcript should be: no append can write it, whoever runs the test.
  fs::create_directories(*store::session_dir(data, folder, unwritable) / "transcript.jsonl");

  const std::vector<records::Session> listed = store::list_sessions(data, folder);
  std::vector<std::string> expected;
  for (const records::Session& chat : listed)
    if (chat.id == gemini || chat.id == unknown) expected.push_back(chat.id);
  EXPECT_EQ(resume_after_restart(data, folder, listed, [](std::string_view) { return false; }), expected);

  const struct {
    std::string sid;
    std::string status;
    const char* text;  // the one entry's text; null: no entry
  } cases[] = {
      {gemini, "idle", "Lumo was closed while Antigravity was working."},
      {unknown, "idle", "Lumo was closed while the agent was working."},
      {idle, "idle", nullptr},
      {capital, "Running", nullptr},
      {unwritable, "running", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sid);
    EXPECT_EQ(chat(c.sid)->status, c.status);
    if (c.sid == unwritable) continue;
    const std::vector<Json> entries = transcript(c.sid);
    if (!c.text) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : entries[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "text", "continue", "ts"}));
    EXPECT_EQ(entries[0]["kind"], "interrupted");
    EXPECT_EQ(entries[0]["text"], c.text);
    EXPECT_EQ(entries[0]["continue"], std::string(kInterruptedContinue));
  }
}

}  // namespace
}  // namespace lumo::turn::test
