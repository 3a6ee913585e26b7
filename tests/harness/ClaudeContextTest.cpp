/*
 * Runs fetch_claude_context against small fake programs and checks the report, the command line,
 * the working folder and what happens at the time limit. The fixture holds the temporary folders,
 * the data folder, the child registry and the recorded needs that go into each call. A fake
 * program learns from FAKE_CLAUDE_NOTE where to write what it saw, and a test then reads that note
 * or checks that it does not exist. Programs that answer run on the system clock, while the one
 * that hangs runs on a gated fake clock, so the full limit passes without a real wait.
 */
#include "harness/models/ClaudeContext.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/JsonTree.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/ProcessInfo.h"
#include "platform/ProgramContext.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace lumo::harness {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The path is put together without a look at the disk, so a kind with no file behind it gives a
// path that leads to nothing.
std::filesystem::path fake_claude(std::string_view kind) {
  return std::filesystem::path(LUMO_FAKES_DIR) / "claude-context" / kind;
}

// A file that cannot be opened gives an empty string, so a missing note shows up in the caller as
// a failed parse or as absent numbers.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Polls a real condition (processes take real time to start and end).
using lumo::testing::eventually;

class RecordingNeeds final : public ClaudeContextNeeds {
 public:
  bool updating = false;
  platform::EnvPairs env;
  // Gets one entry per account_agent_env call, in call order, so a match on a single element also
  // proves that the environment was asked for once.
  std::vector<std::string> accounts;
  bool agent_update_running(records::HarnessId agent) override {
    EXPECT_EQ(agent, records::HarnessId::Claude);
    return updating;
  }
  platform::EnvPairs account_agent_env(records::HarnessId, std::optional<std::string_view> account) override {
    // A missing account is written down as a word of its own, which keeps it apart from an account
    // with an empty name.
    accounts.emplace_back(account.value_or("(none)"));
    return env;
  }
};

class ClaudeContextTest : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::TempDir project;
  testing::TempDir scratch;
  testing::CaptureLogger log;
  testing::FakeClock data_clock;
  // Members are built in the order they are declared, so home, data_clock and log must stay above
  // data, and log above children.
  platform::DataFolder data{home.path(), data_clock, log};
  platform::ChildRegistry children{base::Clock::system(), log};
  RecordingNeeds needs;
  std::string folder = project.path().string();
  std::filesystem::path note = scratch.path() / "note";

  // Set in the constructor body because note is declared after needs and has no value yet while
  // needs is being built.
  ClaudeContextTest() { needs.env = {{"FAKE_CLAUDE_NOTE", note.string()}}; }

  // The clock and the log are handed over by address, so both must outlive the returned context.
  platform::ProgramContext programs(std::string_view kind, base::Clock& clock) {
    return platform::ProgramContext{platform::SearchRules::posix(),
                                    platform::EnvVars::of({}),
                                    fake_claude(kind).string(),
                                    home.path(),
                                    platform::LoginEnvironment("/nonexistent/environment", {}, clock),
                                    nullptr,
                                    &clock,
                                    &log};
  }

  // A chat without a workspace. Its session id and account are the values the tests look for
  // later, after --resume and in needs.accounts.
  records::Session chat() {
    records::Session s;
    s.id = "c1";
    s.folder = folder;
    s.harness = "claude";
    s.harness_session_id = "9f1c2d";
    s.account = "work";
    return s;
  }
};

TEST_F(ClaudeContextTest, ReadsTheReportOfTheAgentSessionInTheChatsWorkFolder) {
  // The printing program answers at once; its run is waited for on real time.
  base::Clock& clock = base::Clock::system();
  auto where = programs("prints", clock);
  records::Session session = chat();
  testing::TempDir tree;
  records::Workspace workspace;
  workspace.id = "w1";
  workspace.folder = folder;
  workspace.directory = tree.path().string();
  workspace.state = "active";
  // The session carries only the id "w1", so the workspace must be in the data folder before the
  // fetch. Its directory differs from the chat's folder, which lets the check of cwd tell the two
  // apart.
  store::save_workspace(data, workspace);
  session.workspace_id = "w1";

  auto report = fetch_claude_context({data, where, children, needs, clock, log}, folder, session, kClaudeContextLimit);

  ASSERT_TRUE(report);
  EXPECT_EQ(report->used, 45200u);
  EXPECT_EQ(report->size, 200000u);
  EXPECT_THAT(report->categories,
              ElementsAre(store::ContextCategory{"System prompt", 3100}, store::ContextCategory{"Messages", 41100},
                          store::ContextCategory{"Autocompact buffer", 45000}));
  EXPECT_THAT(needs.accounts, ElementsAre("work"));
  auto seen = nlohmann::json::parse(read_text(note));
  EXPECT_EQ(seen["args"], nlohmann::json({"-p", "/context", "--output-format", "json", "--resume", "9f1c2d"}));
  // A process sees its working folder with symbolic links resolved, so the temporary path is
  // resolved too before the two are compared.
  EXPECT_EQ(seen["cwd"], std::filesystem::canonical(tree.path()).string());
}

TEST_F(ClaudeContextTest, NoReportWithoutSessionProgramOrWhileUpdating) {
  base::Clock& clock = base::Clock::system();
  auto where = programs("prints", clock);
  ClaudeContextRun run{data, where, children, needs, clock, log};

  records::Session no_session = chat();
  no_session.harness_session_id.reset();
  EXPECT_FALSE(fetch_claude_context(run, folder, no_session, kClaudeContextLimit));

  needs.updating = true;
  EXPECT_FALSE(fetch_claude_context(run, folder, chat(), kClaudeContextLimit));
  // Switched back so that the missing program is the only reason left for the next call to give no
  // report.
  needs.updating = false;

  auto nowhere = programs("missing", clock);
  EXPECT_FALSE(fetch_claude_context({data, nowhere, children, needs, clock, log}, folder, chat(), kClaudeContextLimit));
  // None of them started the program.
  EXPECT_FALSE(std::filesystem::exists(note));
}

// A fake clock whose first pause waits (on real time, bounded) until the program has started its
// child, so the time limit is reached with the whole tree running; after that time only moves
// through the clock.
class GatedClock final : public base::Clock {
 public:
  explicit GatedClock(std::filesystem::path gate) : m_gate(std::move(gate)) {}
  base::WallTime wall_now() const override { return m_fake.wall_now(); }
  base::MonoTime mono_now() const override { return m_fake.mono_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    // Once the gate file has been seen, later pauses go straight to the fake clock. If the wait
    // runs out first, m_opened stays false and the next pause waits again.
    if (!m_opened) m_opened = eventually([&] { return std::filesystem::exists(m_gate); });
    m_fake.sleep_for(duration);
  }
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            base::MonoTime deadline) override {
    return m_fake.wait_until(cv, lock, deadline);
  }
  std::vector<std::chrono::nanoseconds> sleeps() const { return m_fake.sleeps(); }

 private:
  std::filesystem::path m_gate;
  bool m_opened = false;
  testing::FakeClock m_fake;
};

TEST_F(ClaudeContextTest, AProgramThatNeverAnswersIsEndedWithItsTreeAtTheLimit) {
  GatedClock clock(note);
  auto where = programs("hangs", clock);

  auto report = fetch_claude_context({data, where, children, needs, clock, log}, folder, chat(), kClaudeContextLimit);

  EXPECT_FALSE(report);
  // Polled every 50 ms until the 20 s had passed.
  auto sleeps = clock.sleeps();
  // 20,000 ms in pauses of 50 ms makes 400, so one poll more or less fails here.
  EXPECT_EQ(sleeps.size(), 400u);
  for (auto pause : sleeps) ASSERT_EQ(pause, 50ms);
  std::istringstream pids(read_text(note));
  platform::Pid program = 0;
  platform::Pid grandchild = 0;
  pids >> program >> grandchild;
  // Both ids start at 0 and grandchild stays 0 if the note holds fewer than two numbers, so the
  // test stops here before it looks up a process that was never named.
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(eventually([&] { return !platform::process_identity(program); }));
  // Checked apart from the program, because ending only the direct child would leave this one
  // running.
  EXPECT_TRUE(eventually([&] { return !platform::process_identity(grandchild); }));
}

}  // namespace
}  // namespace lumo::harness
