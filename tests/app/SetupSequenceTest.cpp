/*
 * Checks the program's start-up sequence twice: against stubs that record which steps ran, and in
 * the real program through the step lines it logs. The stub struct plays all three step interfaces
 * handed to setup_app and sorts the calls into three lists: steps in sequence order, background
 * jobs with no order, and the pass over the recent projects. Its run() drives one whole start,
 * waits for the background work and stops the pool, so the tests read the lists only afterwards.
 * Settings that steer the sequence go into the stub's temporary data folder before run() is
 * called.
 */
#include "app/SetupSequence.h"

#include "CaptureLogger.h"
#include "Child.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/Runtime.h"
#include "platform/DataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

namespace lumo::app {
namespace {

using OrderedJson = nlohmann::ordered_json;

TEST(SetupSequenceTest, RetiresOnlyTheVoiceModesThatAreOn) {
  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  // One value for each way a mode can stand: off, on, the string "true", and on under a key that
  // is not retired. Only voice_super changes, so neither a truthy string nor an unlisted voice key
  // may be touched.
  const OrderedJson before = {{"voice_router", false}, {"voice_super", true}, {"voice_super_plus", "true"},
                       {"voice_mega", true}};
  ASSERT_TRUE(data.write_config_value("voice_router", false));
  for (const auto& [key, value] : before.items()) ASSERT_TRUE(data.write_config_value(key, value));

  retire_voice_modes(data, log);
  OrderedJson after = before;
  after["voice_super"] = false;
  EXPECT_EQ(data.read_config(), after);
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] voice modes no longer offered, turned off: voice_super"));

  // The next start finds nothing to turn off: no write, no line.
  const auto written = std::filesystem::last_write_time(home / ".lumo/config.json");
  // The line count and the file's time are both taken after the first call, so the second call has
  // to leave both as they are.
  const std::size_t lines = log.lines().size();
  retire_voice_modes(data, log);
  EXPECT_EQ(std::filesystem::last_write_time(home / ".lumo/config.json"), written);
  EXPECT_EQ(log.lines().size(), lines);
}

// Every step a stub that notes its name; the background jobs are noted apart, since nothing
// orders them, and so is the pass over the recent projects, a job whose steps come in order.
struct StubbedSetup final : SetupWindows, SetupJobs, SetupServices {
  // The data folder is built from home, clock and log, so these three must stay declared above it:
  // members are constructed in this order and destroyed in reverse.
  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  // Filled without a lock, unlike jobs and pass. A step that comes to run on the pool has to
  // record itself through job() or passed() instead of note().
  std::vector<std::string> steps;
  std::mutex jobs_mutex;
  std::vector<std::string> jobs;
  std::vector<std::string> pass;
  // Returns 0 so that a stub can record its step and add the count it reports in one expression.
  std::size_t passed(std::string step) {
    std::lock_guard guard(jobs_mutex);
    pass.push_back(std::move(step));
    return 0;
  }
  void note(std::string name) { steps.push_back(std::move(name)); }
  void job(std::string name) {
    std::lock_guard guard(jobs_mutex);
    jobs.push_back(std::move(name));
  }

  // This step, the bubble and the onboarding return errors, each with its own text, so a test can
  // see that the sequence logs the failure and still reaches the later steps.
  Result<void> tray() override {
    note("tray");
    return Error("no status area");
  }
  void main_window_style() override { note("main_window_style"); }
  Result<void> bubble() override {
    note("bubble");
    return Error("no window");
  }
  Result<void> open_onboarding() override {
    note("onboarding");
    return Error("no view");
  }
  void refresh_agent_skill_files() override { job("skills"); }
  void move_config_keys_to_vault() override { job("vault"); }
  void git_check() override { job("git"); }
  void title_recent_chats() override { job("titles"); }
  // Reports 2 lines for /p/a and 0 for any other folder, so a single run covers both the logged
  // count and the zero that must log nothing.
  std::size_t flush_pending_said(const std::string& folder) override {
    return passed("said " + folder) + (folder == "/p/a" ? 2 : 0);
  }
  std::size_t resume_after_restart(const std::string& folder) override {
    return passed("resume " + folder) + (folder == "/p/b" ? 3 : 0);
  }
  std::size_t settle_chain_steps() override { return passed("chains") + 1; }
  void scan_attention(const std::vector<std::string>& folders) override {
    (void)passed("attention " + std::to_string(folders.size()));
  }
  void spawn_auto_resume() override { note("auto_resume"); }
  void install_claude_hooks() override { note("claude_hooks"); }
  void spawn_loop_scheduler() override { note("loops"); }
  void offer_login_item() override { note("login_item"); }
  void start_analytics(bool at_login) override { note(at_login ? "analytics at login" : "analytics"); }
  void register_hotkeys() override { note("hotkeys"); }
  void start_watchers() override { note("watchers"); }
  void watch_network() override { note("network"); }
  void agent_auto_update() override { note("agent_update"); }
  void audio_device_notices() override { note("audio"); }
  void delayed_update_check() override { note("update_check"); }
  void apply_talk_key() override { note("talk_key"); }

  // With `after_start`, the steps it is handed wait until the sequence has returned (the start then
  // prints its address) and run in their order; until then no pass over the chats has begun.
  void run(bool at_login, bool after_start = false) {
    // Local to run(), so every start gets a fresh pool. It runs on the system clock, while the
    // data folder keeps the fake one.
    base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
    std::vector<std::function<void()>> held;
    SetupParts parts{.data = data, .runtime = runtime, .log = log, .at_login = at_login};
    if (after_start)
      parts.after_start = [&held](std::function<void()> task) { held.push_back(std::move(task)); };
    setup_app(parts, SetupSteps{.windows = *this, .jobs = *this, .services = *this});
    if (after_start) {
      // The checks below name what must still be held back at this point: the watchers, the pass
      // over the projects and the chat titles.
      EXPECT_EQ(held.size(), 3U);
      EXPECT_EQ(std::ranges::count(steps, "watchers"), 0);
      // Gives a job that was wrongly started early time to show up. Without the pause the checks
      // could succeed merely because the pool had not got to it yet.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      {
        // The jobs that are not held back may be adding their names on the pool right now.
        std::lock_guard guard(jobs_mutex);
        EXPECT_TRUE(pass.empty());
        EXPECT_EQ(std::ranges::count(jobs, "titles"), 0);
      }
      for (auto& task : held)
        task();
    }
    // The jobs are started, not awaited: they end on the pool, in time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Running out of time is not reported here: the loop just ends, and the caller's expectations
    // then fail on the entries that are missing.
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // The lock is released before each yield, since the jobs need it to record themselves.
        std::lock_guard guard(jobs_mutex);
        // The pass over the recent projects ends with the look for waiting chats.
        if (jobs.size() == 4 && !pass.empty() && pass.back().starts_with("attention")) break;
      }
      std::this_thread::yield();
    }
    // The callers read jobs and pass without the lock once this returns, so the pool has to be
    // stopped first.
    runtime.shutdown();
  }
};

TEST(SetupSequenceTest, RunsEveryStepInOrderAndGoesOnPastFailures) {
  StubbedSetup setup;
  // The middle entry has no folder and must be skipped: the pass visits /p/a and /p/b only and
  // ends with "attention 2", not 3.
  ASSERT_TRUE(setup.data.write_config_value("recent_projects", OrderedJson::array({{{"folder", "/p/a"}}, {{"name", "no folder"}}, {{"folder", "/p/b"}}})));
  ASSERT_TRUE(setup.data.write_config_value("voice_router", true));
  setup.run(true);
  // An exact list, so a step that is added, dropped or moved has to be changed here too.
  EXPECT_THAT(setup.steps,
              ::testing::ElementsAre("tray", "main_window_style", "bubble", "onboarding", "auto_resume", "claude_hooks",
                                     "loops", "login_item", "analytics at login", "hotkeys", "watchers", "network",
                                     "agent_update", "audio", "update_check", "talk_key"));
  EXPECT_THAT(setup.jobs, ::testing::UnorderedElementsAre("skills", "vault", "git", "titles"));
  // The pass over the recent projects reads every chat: a job, its steps in their order.
  EXPECT_THAT(setup.pass, ::testing::ElementsAre("said /p/a", "resume /p/a", "said /p/b", "resume /p/b",
                                                 "chains", "attention 2"));
  // Unordered because lines from the pool mix with those of the sequence, but still complete: an
  // extra line, such as a zero count for /p/b, fails the test.
  EXPECT_THAT(setup.log.lines(), ::testing::UnorderedElementsAre(
                                     "[lumo] tray icon: no status area", "[bubble] create: no window",
                                     "[lumo] open onboarding: no view",
                                     "[lumo] 2 spoken line(s) from turns that never ended saved in /p/a",
                                     "[lumo] 3 turn(s) interrupted by the last quit in /p/b",
                                     "[lumo] 1 chain step(s) left running by the last quit wait for the user",
                                     "[lumo] voice modes no longer offered, turned off: voice_router",
                                     "[lumo] launch: started by the desktop at sign-in (Hub closed, muted)"));
}

// The passes over every chat start once the start has printed its address, and then do the same.
TEST(SetupSequenceTest, ThePassesOverTheChatsWaitForTheStartsEnd) {
  StubbedSetup setup;
  ASSERT_TRUE(setup.data.write_config_value("recent_projects", OrderedJson::array({{{"folder", "/p/a"}}})));
  setup.run(false, /*after_start=*/true);
  // In a direct start the watchers come eleventh of sixteen steps. Held back, they are noted after
  // all the others.
  EXPECT_EQ(setup.steps.back(), "watchers");
  EXPECT_THAT(setup.jobs, ::testing::UnorderedElementsAre("skills", "vault", "git", "titles"));
  EXPECT_THAT(setup.pass, ::testing::ElementsAre("said /p/a", "resume /p/a", "chains", "attention 1"));
}

TEST(SetupSequenceTest, OnlyTheBooleanTrueCountsAsOnboarded) {
  // Each pair is the stored value and whether the onboarding opens. The string "true", the number
  // 1 and null all count as not onboarded.
  const std::vector<std::pair<OrderedJson, bool>> cases = {
      {true, false}, {false, true}, {"true", true}, {1, true}, {nullptr, true}};
  for (const auto& [value, opens] : cases) {
    SCOPED_TRACE(value.dump());
    // A new stub for each value, so neither the stored setting nor the recorded steps carry over.
    StubbedSetup setup;
    ASSERT_TRUE(setup.data.write_config_value("onboarded", value));
    setup.run(false);
    EXPECT_EQ(std::ranges::count(setup.steps, "onboarding"), opens ? 1 : 0);
  }
}

// The real program's set-up, step by step as it logs them under the trace switch.
TEST(SetupSequenceTest, TheProgramsStartTakesTheStepsInTheirOrder) {
  using namespace std::chrono_literals;
  testing::TempDir home;
  testing::Child app({{LUMO_PROGRAM, "--headless"},
                      {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY=",
                       "ASAN_OPTIONS=detect_leaks=0", "LUMO_SETUP_TRACE=1"},
                      true});
  ASSERT_TRUE(app.started());
  // The talk key is the last step in the list below, so once its line is there the earlier ones
  // are too. The newline in the text makes sure the line is complete.
  ASSERT_TRUE(app.wait_for_err("[lumo] setup: apply_talk_key\n", 120s)) << app.err();
  std::vector<std::string> seen;
  static const std::regex kStep(R"(\[lumo\] setup: (\w+))");
  // Kept in a named string because the regex iterators point into it while the loop runs.
  const std::string err = app.err();
  for (std::sregex_iterator it(err.begin(), err.end(), kStep), end; it != end; ++it) seen.push_back((*it)[1]);
  // The tray and the open-at-login offer come in their places once they are built.
  std::erase_if(seen, [](const std::string& step) { return step == "tray" || step == "offer_login_item"; });
  // These are the names the program traces, which differ in places from the stub's, such as
  // title_recent_chats for "titles".
  EXPECT_THAT(seen, ::testing::ElementsAre("child_path", "attachment_previews", "main_window_style", "bubble",
                                           "toast_identity", "refresh_agent_skill_files", "move_config_keys_to_vault",
                                           "git_check", "open_onboarding", "recent_projects", "retire_voice_modes",
                                           "auto_resume", "claude_hooks", "loop_scheduler", "start_analytics",
                                           "register_hotkeys", "start_watchers", "watch_network", "agent_auto_update",
                                           "audio_device_notices", "title_recent_chats", "update_check",
                                           "apply_talk_key"));
  ::kill(app.pid(), SIGTERM);
  // Status 0 shows that the program handled the signal and ended by itself, since a process killed
  // by SIGTERM has no exit status of its own.
  EXPECT_EQ(testing::Child::exit_code(app.wait(120s)), 0) << app.err();
}

}  // namespace
}  // namespace lumo::app
