// Automatic continuation after a usage limit over a real data folder and a fake clock, with a
// stand-in for the turn runner: due plans continue the chat as an ordinary turn, at most three
// times in a row, and not after 12 hours.
#include "chains/AutoContinue.h"

#include "ArchivedWorkspaceChat.h"
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/QuitFlag.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/AutoResumeList.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace lumo::chains {
namespace {

using ResumeTestJson = nlohmann::ordered_json;

// Each turn at once: the attempt number taken as a turn's start takes it, then the start hook.
class ContinueTurns final : public LoopTurns {
 public:
  Result<void> run_turn(std::string_view, std::string_view sid, std::string request, std::string_view origin,
                        ChatTurnHooks hooks) override {
    const std::uint32_t attempt = continuing->take_auto_continue_attempt(sid);
    std::lock_guard guard(mutex);
    turns.push_back(std::string(sid) + " " + std::string(origin) + " #" + std::to_string(attempt) + ": " + request);
    if (hooks.on_started) hooks.on_started(sid);
    return {};
  }
  bool turn_running(std::string_view sid) override { return sid == busy; }
  bool setup_busy(std::string_view) override { return false; }
  void run_as_chat_turn(std::string_view, std::string_view sid,
                        const std::function<void(std::string_view)>& action) override {
    action(sid);
  }

  AutoContinue* continuing = nullptr;
  std::string busy;
  std::mutex mutex;
  std::vector<std::string> turns;
};

class AutoContinueTest : public ::testing::Test {
 protected:
  AutoContinueTest() : data(home.path(), clock, log) {
    std::filesystem::create_directories(project);
    for (const char* id : {"chat-1", "chat-2", "chat-3"}) {
      records::Session chat;
      chat.id = id;
      chat.harness = "claude";
      store::save_session(data, project.string(), chat);
    }
    turns.continuing = &continuing;
  }
  records::Plan plan(std::string sid, std::uint64_t at, std::string account = "default", std::uint32_t tries = 0) {
    return records::Plan{project.string(), std::move(sid), "claude", std::move(account), at, tries};
  }
  std::vector<std::string> kinds(std::string_view sid) {
    std::vector<std::string> found;
    for (const ResumeTestJson& entry : store::read_transcript(data, project.string(), sid))
      found.push_back(entry.value("kind", "") + ": " + entry.value("text", ""));
    return found;
  }
  void pass() {
    continuing.auto_resume_pass();
    continuing.stop();
  }

  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data;
  std::filesystem::path project = home.path() / "proj";
  ContinueTurns turns;
  AutoContinue continuing{AutoContinueServices{data, clock, log}, turns};
};

TEST(PlanSelectionTest, DueStaleAndOneFreshPlanPerAccount) {
  const std::uint64_t now = 100'000'000;
  auto made = [](std::string sid, std::uint64_t at, std::string account) {
    return records::Plan{"/p", std::move(sid), "claude", std::move(account), at, 0};
  };
  const std::vector<records::Plan> plans{
      made("59s", now - 59'000, "a"),          made("later", now - 61'000, "b"),
      made("earlier", now - 62'000, "b"),      made("12h", now - 43'200'000, "c"),
      made("stale", now - 43'200'001, "c"),    made("cooling", now - 70'000, "d"),
      made("future", now + 1, "e"),
  };
  const std::map<std::string, std::uint64_t> cooldown{{"claude:d", now - 29'999}};
  std::vector<std::string> seen;
  for (const PlanToHandle& handled : select_plans_to_handle(plans, now, cooldown))
    seen.push_back(handled.plan.sid + (handled.stale ? " stale" : " fresh"));
  EXPECT_EQ(seen, (std::vector<std::string>{"stale stale", "12h fresh", "earlier fresh"}));
}

TEST_F(AutoContinueTest, ContinuesAtTheResetAtMostThreeTimesInARow) {
  const std::uint64_t reset = clock.now_unix_ms() + 3'600'000;
  continuing.save_plan(plan("chat-1", reset));
  clock.set_wall(reset + 59'000);
  pass();
  EXPECT_TRUE(turns.turns.empty());
  clock.set_wall(reset + 60'000);
  pass();
  ASSERT_EQ(turns.turns, std::vector<std::string>{"chat-1 auto_continue #1: " + std::string(kContinueRequest)});
  EXPECT_EQ(kinds("chat-1"),
            std::vector<std::string>{"resumed: Your Claude Code usage limit reset — Lumo continued this chat."});
  EXPECT_TRUE(store::read_auto_resumes(data).empty());

  // The continued turns hit the limit again: plans with their attempt numbers, none after the third.
  continuing.save_plan(plan("chat-1", reset, "default", 1));
  clock.advance(std::chrono::seconds(30));
  pass();
  continuing.save_plan(plan("chat-1", reset, "default", 2));
  clock.advance(std::chrono::seconds(30));
  pass();
  continuing.save_plan(plan("chat-1", reset, "default", 3));
  EXPECT_TRUE(store::read_auto_resumes(data).empty());
  ASSERT_EQ(turns.turns.size(), 3u);
  EXPECT_NE(turns.turns[2].find("#3"), std::string::npos);
  // A user's message takes the plan, and its turn counts from 0.
  continuing.save_plan(plan("chat-2", reset + 600'000));
  EXPECT_EQ(continuing.take_auto_continue_attempt("chat-2"), 0u);
  EXPECT_TRUE(store::read_auto_resumes(data).empty());
}

TEST_F(AutoContinueTest, StaleGoneBusyAndOffPlans) {
  const std::uint64_t now = clock.now_unix_ms();
  continuing.save_plan(plan("chat-1", now - 43'200'001, "one"));  // stale
  continuing.save_plan(plan("gone", now - 120'000, "two"));       // no such chat
  continuing.save_plan(plan("chat-2", now - 120'000, "three"));   // a turn runs
  turns.busy = "chat-2";
  pass();
  EXPECT_TRUE(turns.turns.empty());
  ASSERT_EQ(kinds("chat-1"),
            std::vector<std::string>{"interrupted: Your Claude Code usage limit reset while Lumo was closed."});
  auto left = store::read_auto_resumes(data);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].sid, "chat-2");

  // The setting off: the due plan goes without a turn.
  testing::write_text(home.path() / ".lumo" / "config.json", R"({"auto_continue_limit": false})");
  EXPECT_FALSE(continuing.auto_continue_limit_setting());
  turns.busy.clear();
  pass();
  EXPECT_TRUE(turns.turns.empty());
  EXPECT_TRUE(store::read_auto_resumes(data).empty());
}

// Where the chat's turn can't run where it belongs: a project folder that is away (moved, its disk
// unmounted) keeps the plan until it is back; a workspace that was archived (its folder gone, so
// the turn would run in the project's own folder) ends the plan as an archived chat does.
TEST_F(AutoContinueTest, APlanWaitsForItsProjectFolderAndGoesWithAnArchivedWorkspace) {
  const std::uint64_t now = clock.now_unix_ms();
  testing::move_into_archived_workspace(data, home.path(), project, "chat-2");
  continuing.save_plan(plan("chat-2", now - 120'000, "two"));
  pass();
  EXPECT_TRUE(turns.turns.empty());
  EXPECT_TRUE(store::read_auto_resumes(data).empty());

  continuing.save_plan(plan("chat-1", now - 120'000, "one"));
  const std::filesystem::path away = home.path() / "proj-away";
  std::filesystem::rename(project, away);
  pass();
  EXPECT_TRUE(turns.turns.empty());
  EXPECT_EQ(store::read_auto_resumes(data).size(), 1u);
  std::filesystem::rename(away, project);
  pass();
  EXPECT_EQ(turns.turns, std::vector<std::string>{"chat-1 auto_continue #1: " + std::string(kContinueRequest)});
  EXPECT_TRUE(store::read_auto_resumes(data).empty());
}

// A suite of its own: the quit flag, once set, stays for the rest of the process.
class AutoContinueAtQuitTest : public AutoContinueTest {};

// A pass once the quit is decided continues nothing and keeps the plan for the next start (the
// runner would refuse the turn the plan was taken for). The quit is made in a child process.
TEST_F(AutoContinueAtQuitTest, APassDuringTheQuitKeepsThePlan) {
  continuing.save_plan(plan("chat-1", clock.now_unix_ms() - 120'000));
  EXPECT_EXIT(
      {
        (void)base::set_quitting();
        pass();
        std::fprintf(stderr, "turns %zu, plans %zu\n", turns.turns.size(),
                     store::read_auto_resumes(data).size());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "turns 0, plans 1");
  EXPECT_EQ(store::read_auto_resumes(data).size(), 1u);
}

TEST_F(AutoContinueTest, TheThreadPassesEveryTick) {
  const std::uint64_t now = clock.now_unix_ms();
  continuing.save_plan(plan("chat-3", now - 120'000));
  continuing.start();
  clock.advance(std::chrono::seconds(15));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard guard(turns.mutex);
      if (!turns.turns.empty()) break;
    }
    std::this_thread::yield();
  }
  continuing.stop();
  EXPECT_EQ(turns.turns.size(), 1u);
}

TEST_F(AutoContinueTest, ASavedPlanGivesTheChatsWaitEventAndAnUnsavedOneNone) {
  EXPECT_EQ(continuing.save_plan(plan("chat-1", 42, "default", 2)),
            R"({"kind":"limit_wait","text":"Claude Code hit its usage limit.","at":42,"harness":"claude"})");
  EXPECT_EQ(continuing.save_plan(plan("chat-1", 42, "default", 3)), std::nullopt);
  // A list that can't be read is not replaced, so no continuation is promised.
  const std::filesystem::path file = home.path() / ".lumo" / "resume.json";
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  EXPECT_EQ(continuing.save_plan(plan("chat-2", 42)), std::nullopt);
}

TEST_F(AutoContinueTest, ABadPlanIsSkippedAndAFileThatIsNoListIsSetAside) {
  const std::filesystem::path file = home.path() / ".lumo" / "resume.json";
  continuing.save_plan(plan("chat-1", 5));
  ResumeTestJson list = ResumeTestJson::parse(testing::read_text(file));
  list.push_back(ResumeTestJson{{"sid", "broken"}});
  testing::write_text(file, list.dump(2));
  auto plans = store::read_auto_resumes(data);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].sid, "chat-1");
  bool logged = false;
  for (const std::string& line : log.lines()) logged |= line.starts_with("[lumo] resume.json: plan 2 skipped");
  EXPECT_TRUE(logged);
  // The others still change as ever; the record that did not read is kept aside, not lost.
  continuing.save_plan(plan("chat-2", 6));
  plans = store::read_auto_resumes(data);
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[1].sid, "chat-2");

  auto set_aside = [&](std::string_view text) {
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
      if (entry.path().filename().string().starts_with("resume.json.bad-") && testing::read_text(entry.path()) == text)
        return true;
    return false;
  };
  EXPECT_TRUE(set_aside(list.dump(2)));
  testing::write_text(file, "[{not json");
  EXPECT_TRUE(store::read_auto_resumes(data).empty());
  EXPECT_TRUE(set_aside("[{not json"));
  continuing.save_plan(plan("chat-3", 7));
  plans = store::read_auto_resumes(data);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].sid, "chat-3");
}

TEST(AutoContinueTextTest, EventsAndNames) {
  EXPECT_EQ(limit_wait_event("Codex", "codex", 42).dump(),
            R"({"kind":"limit_wait","text":"Codex hit its usage limit.","at":42,"harness":"codex"})");
  EXPECT_EQ(resumed_event("mystery").dump(),
            R"({"kind":"resumed","text":"Your mystery usage limit reset — Lumo continued this chat."})");
}

}  // namespace
}  // namespace lumo::chains
