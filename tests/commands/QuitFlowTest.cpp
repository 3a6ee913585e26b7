// Quitting: the warning line and the Quit window's lists, the bounded wait under a fake clock, and
// the quit commands over a running shell loop: asking to quit while an agent works opens one Quit
// window, cancelling closes it, confirming stops the turn and exits; with nothing running, and on
// a second signal, the exit comes at once.
#include "commands/QuitFlow.h"

#include "CommandFixture.h"
#include "FakeClock.h"
#include "QuitSkip.h"
#include "base/QuitFlag.h"
#include "commands/QuitCommands.h"
#include "platform/DataFolder.h"
#include "platform/TurnRegistry.h"
#include "shell/Shell.h"
#include "store/ChatStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumo::commands {
namespace {

using namespace std::chrono_literals;
using QuitTestJson = nlohmann::ordered_json;

records::Working working(std::string sid, std::string name, std::string agent) {
  return records::Working{"/p", std::move(sid), std::move(name), std::move(agent), "claude"};
}

TEST(QuitWarnings, SentencesForWhatRunsInTheirOrder) {
  struct Case {
    std::vector<records::Working> agents;
    std::size_t terminals, runs, servers;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{}, 0, 0, 0, ""},
      {{working("a", "Fix login", "Claude Code")},
       0,
       0,
       0,
       "An agent is working \u2014 Fix login (Claude Code). Quitting stops it."},
      {{working("a", "Fix login", "Claude Code"), working("b", "Docs", "Codex")},
       1,
       0,
       0,
       "2 agents are working \u2014 Fix login (Claude Code), Docs (Codex). Quitting stops them. "
       "A terminal is running a command \u2014 quitting stops it."},
      {{}, 0, 3, 0, "3 Runs are going \u2014 they can keep going after Lumo quits."},
      {{}, 2, 1, 1,
       "Claude is running a background command (like a dev server) \u2014 quitting stops it. "
       "2 terminals are running commands \u2014 quitting stops them. "
       "A Run is going \u2014 it can keep going after Lumo quits."},
      {{}, 0, 0, 4, "Claude is running background commands in 4 chats \u2014 quitting stops them."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quit_warnings(c.agents, c.terminals, c.runs, c.servers), c.line) << c.line;
  EXPECT_EQ(working_names({working("a", "New session", "pi")}), std::vector<std::string>{"New session (pi)"});
}

// A terminal of a chat in no recent project: an empty folder and the chat id as its name; a run
// keeps its own folder; a chat listed among the agents is not a server again.
TEST(QuitWarnings, StatusListsEachKindWithItsChatsPlace) {
  const QuitInputs inputs{
      .agents = {working("a", "Fix login", "Claude Code")},
      .terminals = {{"lost", "npm test"}},
      .runs = {{"/p/work", "b", "npm run dev"}},
      .claude_children = {{"/p", "a", {"vite"}}, {"/p", "c", {}}},
  };
  const auto locate = [](std::string_view sid) {
    if (sid == "b") return std::pair<std::string, std::string>{"/p", "Dev"};
    if (sid == "c") return std::pair<std::string, std::string>{"/p", "Server"};
    return std::pair<std::string, std::string>{"", std::string(sid)};
  };
  EXPECT_EQ(quit_status_value(inputs, locate).dump(),
            QuitTestJson::parse(R"({
    "line": "An agent is working \u2014 Fix login (Claude Code). Quitting stops it. Claude is running a background command (like a dev server) \u2014 quitting stops it. A terminal is running a command \u2014 quitting stops it. A Run is going \u2014 it can keep going after Lumo quits.",
    "agents": [{"folder": "/p", "sid": "a", "name": "Fix login", "agent": "Claude Code", "harness": "claude"}],
    "terms": [{"folder": "", "sid": "lost", "name": "lost", "cmd": "npm test"}],
    "runs": [{"folder": "/p/work", "sid": "b", "name": "Dev", "cmd": "npm run dev"}],
    "servers": [{"folder": "/p", "sid": "c", "name": "Server", "cmd": "a background command"}]
  })")
                .dump());
}

// The wait under a fake clock: what it did, in order, and the time it took.
struct WaitRun {
  std::vector<std::string> steps;
  std::chrono::nanoseconds took{};
};

// Each step noted; the agents end `agents_end` after the start (never without it).
class NotedWait final : public QuitWaitSteps {
 public:
  NotedWait(testing::FakeClock& clock, WaitRun& run, std::optional<std::chrono::seconds> agents_end)
      : m_clock(clock), m_run(run), m_agents_end(agents_end), m_start(clock.mono_now()) {}
  void stop_all_runs() override { m_run.steps.push_back("stop runs"); }
  bool work_remains() override { return !m_agents_end || m_clock.mono_now() - m_start < *m_agents_end; }
  void record_stall() override { m_run.steps.push_back("stall"); }
  void end_all_claude_processes() override { m_run.steps.push_back("end claude"); }
  void exit() override { m_run.steps.push_back("exit"); }

 private:
  testing::FakeClock& m_clock;
  WaitRun& m_run;
  std::optional<std::chrono::seconds> m_agents_end;
  base::MonoTime m_start;
};

WaitRun wait_for_agents(std::optional<std::chrono::seconds> agents_end, KeepRuns keep, std::stop_token stop = {}) {
  testing::FakeClock clock;
  WaitRun run;
  const base::MonoTime start = clock.mono_now();
  NotedWait steps{clock, run, agents_end};
  run_quit_wait(clock, steps, keep, stop);
  run.took = clock.mono_now() - start;
  return run;
}

TEST(QuitWait, WaitsAtMostTenSecondsLookingEvery200Milliseconds) {
  // Agents that end after 3 s: the first look after their end leaves the wait, no stall.
  WaitRun ended = wait_for_agents(3s, KeepRuns::No);
  EXPECT_EQ(ended.steps, (std::vector<std::string>{"stop runs", "end claude", "exit"}));
  EXPECT_GE(ended.took, 3s);
  EXPECT_LT(ended.took, 3s + 200ms);

  // Still running at 10 s: one stall, then the exit anyway.
  WaitRun stalled = wait_for_agents(std::nullopt, KeepRuns::No);
  EXPECT_EQ(stalled.steps, (std::vector<std::string>{"stop runs", "stall", "end claude", "exit"}));
  EXPECT_GE(stalled.took, 10s);
  EXPECT_LT(stalled.took, 10s + 200ms);

  // Run scripts kept; nothing to wait for.
  WaitRun kept = wait_for_agents(0s, KeepRuns::Yes);
  EXPECT_EQ(kept.steps, (std::vector<std::string>{"end claude", "exit"}));
  EXPECT_EQ(kept.took, 0s);

  // Asked to stop (the application is going): it leaves without exiting.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(wait_for_agents(std::nullopt, KeepRuns::Yes, stop.get_token()).steps, std::vector<std::string>{});
}

// Runs every window job in place, as the window thread does for its own jobs.
class InPlaceWindows final : public AppWindows {
 public:
  Result<void> on_window_thread(std::string_view label, Job job) override {
    labels.emplace_back(label);
    return job();
  }
  Result<void> show_aux_window(std::string_view, bool) override { return Error("no such window here"); }
  std::vector<std::string> labels;
};

// The quit's outside parts, recorded; with `hold_wait` the wait is kept instead of run.
class RecordedQuitNeeds final : public QuitNeeds {
 public:
  explicit RecordedQuitNeeds(base::Logger& log) : m_wait(log) {}
  std::vector<harness::ClaudeChatActivity> claude_chats_with_running_children() override { return {}; }
  void end_all_claude_processes() override { ++ended; }
  void forget_voice_request(std::uint64_t turn_id) override {
    std::lock_guard lock(mutex);
    forgotten.push_back(turn_id);
  }
  void restart_app() override { ++restarts; }
  WaitStart start_quit_wait(std::function<void(std::stop_token)> wait) override {
    if (!hold_wait) return m_wait.start(std::move(wait));
    if (held) return WaitStart::AlreadyStarted;
    held = std::move(wait);
    return WaitStart::Started;
  }
  bool quit_wait_started() override { return held || m_wait.started(); }

  bool hold_wait = false;
  std::function<void(std::stop_token)> held;
  std::atomic<int> ended{0};
  std::atomic<int> restarts{0};
  std::mutex mutex;
  std::vector<std::uint64_t> forgotten;

 private:
  QuitWaitThread m_wait;
};

// The command fixture with the shell's loop running on a thread of its own, the exit requests it
// lets through noted.
class QuitFlowTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    stand_ins.windows = &windows;
    stand_ins.quit = &needs;
    ASSERT_NO_FATAL_FAILURE(CommandFixture::SetUp());
    add_quit_commands(*registry);
    shell->set_run_event_handler([this](shell::RunEvent& event) {
      std::lock_guard lock(m_mutex);
      // As the application does: until QUITTING is set, an exit request (the last window closed) is
      // held back.
      if (event.kind == shell::RunEventKind::ExitRequested) {
        event.prevent_exit = !base::quitting();
        if (!event.prevent_exit) exit_requests.push_back(event.exit_code);
      }
      m_cv.notify_all();
    });
    m_loop = std::thread([this] {
      const int code = shell->run();
      std::lock_guard lock(m_mutex);
      exit_code = code;
      m_cv.notify_all();
    });
    const std::string project = (home.path() / "p").string();
    std::filesystem::create_directories(project);
    ASSERT_TRUE(data.write_config_value("recent_projects", QuitTestJson::array({{{"folder", project}}})));
    records::Session chat;
    chat.id = "a";
    chat.folder = project;
    chat.title = "Fix login";
    chat.harness = "claude";
    store::save_session(data, project, chat);
  }
  void TearDown() override {
    shell->exit(0);
    if (m_loop.joinable()) m_loop.join();
    CommandFixture::TearDown();
  }
  std::shared_ptr<platform::RunningTurn> start_turn(std::string_view sid) {
    auto turn = stand_ins.turns->new_running_turn();
    auto held = stand_ins.turns->lock();
    (void)stand_ins.turns->put(held, sid, turn);
    return turn;
  }
  // The loop's exit code once it has ended, within 10 s.
  std::optional<int> loop_end() {
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, 10s, [this] { return exit_code.has_value(); });
    return exit_code;
  }
  std::size_t quit_windows() {
    return std::ranges::count(shell->window_labels(), std::string(kQuitWindow));
  }

  InPlaceWindows windows;
  RecordedQuitNeeds needs{log};
  std::vector<int> exit_requests;
  std::optional<int> exit_code;

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::thread m_loop;
};

TEST_F(QuitFlowTest, WhileAnAgentWorksTheQuitWindowAsksAndTheConfirmationStopsTheTurnThenExits) {
  auto turn = start_turn("a");
  EXPECT_EQ(call("quit_request", "{}").body, "null");
  EXPECT_EQ(windows.labels, std::vector<std::string>{"request_quit"});
  EXPECT_EQ(quit_windows(), 1u);
  // Asked again: the same window comes forward.
  call("quit_request", "{}");
  EXPECT_EQ(quit_windows(), 1u);
  EXPECT_FALSE(base::quitting());

  const QuitTestJson status = QuitTestJson::parse(call("quit_status", "{}").body);
  EXPECT_EQ(status["line"], "An agent is working \u2014 Fix login (Claude Code). Quitting stops it.");
  ASSERT_EQ(status["agents"].size(), 1u);
  EXPECT_EQ(status["agents"][0]["sid"], "a");
  EXPECT_EQ(status["terms"], QuitTestJson::array());

  // Keep working: the window closes, whatever keepRun says, and the turn goes on.
  EXPECT_EQ(call("quit_confirm", R"({"stop":false,"keepRun":true})").body, "null");
  EXPECT_EQ(quit_windows(), 0u);
  EXPECT_FALSE(turn->stop_requested);
  EXPECT_FALSE(call("quit_confirm", R"({"keepRun":null})").ok);

  // Confirmed (keepRun null reads as false): the turn is stopped, the voice forgets it, and the
  // wait (on the fake clock, so at once) ends in a stall and the exit.
  call("quit_request", "{}");
  EXPECT_EQ(call("quit_confirm", R"({"stop":true,"keepRun":null})").body, "null");
  EXPECT_EQ(loop_end(), 0);
  EXPECT_TRUE(turn->stop_requested);
  EXPECT_FALSE(turn->stopped_by_user);
  {
    std::lock_guard lock(needs.mutex);
    EXPECT_EQ(needs.forgotten, std::vector<std::uint64_t>{turn->turn_id});
  }
  EXPECT_EQ(needs.ended, 1);
  EXPECT_TRUE(base::quitting());
}

class QuitAtOnceTest : public QuitFlowTest {};

TEST_F(QuitAtOnceTest, NothingRunningQuitsWithoutAWindow) {
  EXPECT_EQ(call("quit_request", "{}").body, "null");
  EXPECT_EQ(loop_end(), 0);
  EXPECT_TRUE(base::quitting());
  EXPECT_EQ(quit_windows(), 0u);
}

// The first signal must find the quit flag unset, and the flag lasts for the process: after an
// earlier quit test in the same process the test can't run. CTest runs each suite in a process of
// its own.
class QuitForSignalTest : public QuitFlowTest {
 protected:
  void SetUp() override {
    QuitFlowTest::SetUp();
    LUMO_SKIP_AFTER_A_QUIT();
  }
};

// The first signal sets QUITTING and starts the stop-and-wait; a second exits at once. A
// confirmation meanwhile starts nothing new.
TEST_F(QuitForSignalTest, ASecondSignalWhileQuittingExitsAtOnce) {
  needs.hold_wait = true;
  auto turn = start_turn("a");
  quit_for_signal(*context);
  EXPECT_TRUE(base::quitting());
  ASSERT_TRUE(needs.held);
  call("quit_confirm", R"({"stop":true})");
  EXPECT_FALSE(turn->stop_requested);
  quit_for_signal(*context);
  EXPECT_EQ(loop_end(), 0);
  EXPECT_TRUE(exit_requests.empty());
}

class AppRelaunchTest : public QuitFlowTest {};

TEST_F(AppRelaunchTest, RelaunchSetsQuittingAndRestartsWhateverRuns) {
  start_turn("a");
  EXPECT_TRUE(call("app_relaunch", "{}").ok);
  EXPECT_TRUE(base::quitting());
  EXPECT_EQ(needs.restarts, 1);
}

}  // namespace
}  // namespace lumo::commands
