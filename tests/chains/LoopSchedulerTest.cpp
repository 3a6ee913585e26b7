// The loop scheduler over a real data folder and a fake clock, with a stand-in for the turn
// runner that plays each turn's start and end at once: loops started as "/loop" starts them run
// on their schedule, end after their count or their seven days, and live on in "loops.json"
// across a second scheduler.
#include "chains/LoopScheduler.h"

#include "ArchivedWorkspaceChat.h"
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/QuitFlag.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatDeletion.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/Transcript.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace lumo::chains {
namespace {

using SchedJson = nlohmann::ordered_json;
constexpr std::uint64_t kSchedMin = 60'000;

class SchedEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string) override {
    std::lock_guard guard(m_mutex);
    m_sent.emplace_back(event);
  }
  std::size_t count(std::string_view event) {
    std::lock_guard guard(m_mutex);
    return std::count(m_sent.begin(), m_sent.end(), event);
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_sent;
};

// Plays each turn at once: its start hook, then (unless told to fail) its end hook.
class StandInTurns final : public LoopTurns {
 public:
  Result<void> run_turn(std::string_view, std::string_view sid, std::string request, std::string_view origin,
                        ChatTurnHooks hooks) override {
    {
      std::lock_guard guard(m_mutex);
      m_requests.push_back(std::string(sid) + " " + std::string(origin) + ": " + request);
    }
    if (fail) return Error("the agent could not start");
    if (hooks.on_started) hooks.on_started(sid);
    if (hooks.on_finished) hooks.on_finished(sid);
    return {};
  }
  bool turn_running(std::string_view sid) override {
    std::lock_guard guard(m_mutex);
    return running.contains(std::string(sid));
  }
  bool setup_busy(std::string_view sid) override {
    std::lock_guard guard(m_mutex);
    return setting_up.contains(std::string(sid));
  }
  void run_as_chat_turn(std::string_view, std::string_view sid,
                        const std::function<void(std::string_view)>& action) override {
    action(sid);
  }
  std::vector<std::string> requests() {
    std::lock_guard guard(m_mutex);
    return m_requests;
  }

  std::mutex m_mutex;
  std::set<std::string> running;
  std::set<std::string> setting_up;
  bool fail = false;

 private:
  std::vector<std::string> m_requests;
};

class LoopSchedulerTest : public ::testing::Test {
 protected:
  LoopSchedulerTest() : data(home.path(), clock, log) {
    std::filesystem::create_directories(project);
    for (const char* id : {"chat-1", "chat-2"}) {
      records::Session chat;
      chat.id = id;
      chat.harness = "claude";
      store::save_session(data, project.string(), chat);
    }
  }

  LoopServices services() { return LoopServices{data, clock, log, &events, nullptr}; }
  void start(std::string_view sid, std::string_view text, std::string_view by = "you") {
    ASSERT_TRUE(start_loop(services(), project.string(), sid, text, by));
  }
  // One pass of a scheduler, with its runs waited for.
  void pass(LoopScheduler& scheduler) {
    scheduler.run_due_loops();
    scheduler.stop();
  }
  std::vector<std::string> entries(std::string_view sid, std::string_view kind) {
    std::vector<std::string> texts;
    for (const SchedJson& entry : store::read_transcript(data, project.string(), sid))
      if (entry.value("kind", "") == kind)
        texts.push_back(kind == "loop_run" ? entry.value("label", "") : entry.value("text", ""));
    return texts;
  }
  std::string log_text() {
    std::string text;
    for (const std::string& line : log.lines()) text += line + "\n";
    return text;
  }
  std::filesystem::path loops_file() { return home.path() / ".lumo" / "loops.json"; }

  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data;
  SchedEvents events;
  StandInTurns turns;
  std::filesystem::path project = home.path() / "proj";
};

TEST(LoopSelectionTest, ExpiryFirstThenDueWhenFree) {
  auto loop = [](std::string sid, std::uint64_t next_at, std::uint64_t ends) {
    records::Loop made;
    made.sid = std::move(sid);
    made.next_at = next_at;
    made.ends = ends;
    return made;
  };
  const std::vector<records::Loop> loops{loop("waiting", 101, 1000), loop("due", 100, 1000),
                                         loop("busy", 50, 1000),     loop("ended", 100, 100),
                                         loop("ended-busy", 0, 90),  loop("due-late", 0, 1000)};
  auto selected = select_loops_to_handle(loops, 100, [](std::string_view sid) { return sid.starts_with("busy"); });
  std::vector<std::string> seen;
  for (const LoopToHandle& handled : selected)
    seen.push_back(handled.loop.sid + (handled.how == LoopDue::Expired ? " expired" : " due"));
  EXPECT_EQ(seen, (std::vector<std::string>{"due due", "ended expired", "ended-busy expired", "due-late due"}));
}

TEST_F(LoopSchedulerTest, RunsOnItsScheduleAndFinishesAfterItsCount) {
  start("chat-1", "5m x2 check the deploy");
  const std::uint64_t began = clock.now_unix_ms();
  {
    LoopScheduler scheduler(services(), turns);
    pass(scheduler);  // a loop the user started runs on the next pass
    ASSERT_EQ(turns.requests(),
              std::vector<std::string>{"chat-1 loop: (Lumo loop — run 1 of 2, every 5 min. Stop it with your Lumo loop "
                                       "tool when it's no longer needed.)\n\ncheck the deploy"});
    auto loops = load_loops(services());
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].runs, 1u);
    EXPECT_EQ(loops[0].next_at, began + 5 * kSchedMin);

    clock.advance(std::chrono::minutes(4) + std::chrono::seconds(59));
    pass(scheduler);
    EXPECT_EQ(turns.requests().size(), 1u);
  }
  // After a restart a second scheduler over the same data folder takes the loop up.
  clock.advance(std::chrono::seconds(1));
  LoopScheduler restarted(services(), turns);
  pass(restarted);
  ASSERT_EQ(turns.requests().size(), 2u);
  EXPECT_NE(turns.requests()[1].find("run 2 of 2, every 5 min"), std::string::npos);
  EXPECT_TRUE(load_loops(services()).empty());
  EXPECT_EQ(entries("chat-1", "loop_run"), (std::vector<std::string>{"Run 1 of 2", "Run 2 of 2"}));
  EXPECT_EQ(entries("chat-1", "loop_end"), std::vector<std::string>{"Loop finished — it ran 2 times."});

  clock.advance(std::chrono::minutes(10));
  pass(restarted);
  EXPECT_EQ(turns.requests().size(), 2u);
}

TEST_F(LoopSchedulerTest, TheThreadWakesEveryTickOnTheClock) {
  start("chat-1", "1m ping");
  LoopScheduler scheduler(services(), turns);
  scheduler.start();
  auto wait_for = [&](std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (turns.requests().size() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    return turns.requests().size();
  };
  clock.advance(std::chrono::seconds(14));
  EXPECT_EQ(turns.requests().size(), 0u);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(wait_for(1), 1u);
  // Stopped: later ticks run nothing more.
  stop_loop(services(), project.string(), "chat-1", "you");
  clock.advance(std::chrono::minutes(2));
  scheduler.stop();
  EXPECT_EQ(turns.requests().size(), 1u);
  EXPECT_EQ(entries("chat-1", "loop_end"), std::vector<std::string>{"Loop stopped after 1 run."});
}

TEST_F(LoopSchedulerTest, EndsAfterSevenDaysAndLeavesBusyGoneAndOffChats) {
  start("chat-1", "1h hourly");
  start("chat-2", "1h other");
  LoopScheduler scheduler(services(), turns);

  // A chat with a running turn or a set-up under way waits; nothing is made up afterwards.
  {
    std::lock_guard guard(turns.m_mutex);
    turns.running.insert("chat-1");
    turns.setting_up.insert("chat-2");
  }
  pass(scheduler);
  EXPECT_TRUE(turns.requests().empty());
  {
    std::lock_guard guard(turns.m_mutex);
    turns.running.clear();
    turns.setting_up.clear();
  }
  // With loops off nothing runs and nothing ends.
  testing::write_text(home.path() / ".lumo" / "config.json", R"({"loops": false})");
  clock.advance(std::chrono::days(8));
  pass(scheduler);
  EXPECT_TRUE(turns.requests().empty());
  EXPECT_EQ(load_loops(services()).size(), 2u);

  // On again, past the end: the records go and each chat is told once.
  testing::write_text(home.path() / ".lumo" / "config.json", R"({"loops": true})");
  pass(scheduler);
  EXPECT_TRUE(turns.requests().empty());
  EXPECT_TRUE(load_loops(services()).empty());
  EXPECT_EQ(entries("chat-1", "loop_end"), std::vector<std::string>{"Loop ended — 7 days are up (0 runs)."});
  EXPECT_EQ(entries("chat-2", "loop_end"), std::vector<std::string>{"Loop ended — 7 days are up (0 runs)."});

  // A due loop whose chat was archived goes without a word.
  start("chat-2", "1h other");
  records::Session archived = *store::load_session(data, project.string(), "chat-2");
  archived.archived = true;
  store::save_session(data, project.string(), archived);
  pass(scheduler);
  EXPECT_TRUE(turns.requests().empty());
  EXPECT_TRUE(load_loops(services()).empty());
  EXPECT_EQ(entries("chat-2", "loop_end").size(), 1u);
}

// A project folder that is away (moved, its disk unmounted) leaves the chat in place: its loop
// waits for it instead of being dropped as if the chat were gone, and runs once it is back.
TEST_F(LoopSchedulerTest, ALoopWaitsWhileItsProjectFolderIsAway) {
  start("chat-1", "10m check");
  const std::filesystem::path away = home.path() / "proj-away";
  std::filesystem::rename(project, away);
  LoopScheduler scheduler(services(), turns);
  pass(scheduler);
  EXPECT_TRUE(turns.requests().empty());
  auto loops = load_loops(services());
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].runs, 0u);

  std::filesystem::rename(away, project);
  pass(scheduler);
  EXPECT_EQ(turns.requests().size(), 1u);
  EXPECT_EQ(entries("chat-1", "loop_run"), std::vector<std::string>{"Run 1"});
  EXPECT_EQ(load_loops(services()).at(0).runs, 1u);
}

// An archived workspace's folder is gone, and its chat's turn would run in the project's own
// folder instead: the loop of a chat whose workspace was archived goes as an archived chat's does.
TEST_F(LoopSchedulerTest, ALoopWhoseWorkspaceWasArchivedGoesWithoutARun) {
  testing::move_into_archived_workspace(data, home.path(), project, "chat-1");
  start("chat-1", "10m check");
  LoopScheduler scheduler(services(), turns);
  pass(scheduler);
  EXPECT_TRUE(turns.requests().empty());
  EXPECT_TRUE(load_loops(services()).empty());
}

// A loop can reach its end in a chat deleted meanwhile (its 7 days up before it was due again): it
// goes without its closing line, which would bring the deleted chat's folder back without its
// record.
TEST_F(LoopSchedulerTest, ALoopThatEndsInADeletedChatLeavesTheChatDeleted) {
  start("chat-1", "1d daily", "agent");
  const std::filesystem::path chat_folder = *store::chat_folder_path(data, project.string(), "chat-1");
  ASSERT_TRUE(store::mark_chat_deleted(data, project.string(), "chat-1",
                                       [](const std::filesystem::path& path) -> Result<void> {
                                         std::filesystem::remove_all(path);
                                         return {};
                                       }));
  clock.advance(std::chrono::days(8));
  LoopScheduler scheduler(services(), turns);
  pass(scheduler);
  EXPECT_TRUE(load_loops(services()).empty());
  EXPECT_TRUE(turns.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(chat_folder));
}

// A suite of its own: the quit flag, once set, stays for the rest of the process.
class LoopSchedulerAtQuitTest : public LoopSchedulerTest {};

// A pass once the quit is decided starts no run: the runner would refuse its turn, and the run
// would count (the last one ending the loop) without having run. The quit flag lasts for the
// process, so the quit is made in a child process.
TEST_F(LoopSchedulerAtQuitTest, APassDuringTheQuitLeavesTheLoopsForTheNextStart) {
  start("chat-1", "10m x1 check");
  EXPECT_EXIT(
      {
        (void)base::set_quitting();
        LoopScheduler scheduler(services(), turns);
        pass(scheduler);
        std::fprintf(stderr, "requests %zu, loops %zu\n", turns.requests().size(),
                     load_loops(services()).size());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "requests 0, loops 1");
  ASSERT_EQ(load_loops(services()).size(), 1u);
  EXPECT_EQ(load_loops(services())[0].runs, 0u);
}

TEST_F(LoopSchedulerTest, AFailedRunStillCountsAndGoesOnAnIntervalLater) {
  start("chat-1", "10m check");
  turns.fail = true;
  LoopScheduler scheduler(services(), turns);
  pass(scheduler);
  EXPECT_NE(log_text().find("[lumo] loop run in chat-1: the agent could not start"), std::string::npos);
  auto loops = load_loops(services());
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].runs, 1u);
  EXPECT_EQ(loops[0].next_at, clock.now_unix_ms() + 10 * kSchedMin);
}

TEST_F(LoopSchedulerTest, AStopOrNewStartSinceTheReadIsNotUndone) {
  start("chat-1", "5m first");
  const records::Loop seen = load_loops(services()).at(0);
  start("chat-1", "5m second");
  records::Loop moved = seen;
  moved.runs = 1;
  EXPECT_FALSE(advance_chat_loop(services(), seen, moved));
  // Nor by the removal of a last run, an expiry or a gone chat.
  EXPECT_EQ(remove_chat_loop(services(), "chat-1", seen), std::nullopt);
  EXPECT_EQ(load_loops(services()).at(0).prompt, "second");
  const records::Loop current = load_loops(services()).at(0);
  EXPECT_EQ(remove_chat_loop(services(), "chat-1", current), current);
  EXPECT_TRUE(load_loops(services()).empty());
}

// Records Lumo would never write (edited by hand, or damaged) are kept to the loops' range and
// stored so: an interval of 0 runs once a minute, not on every pass, and an end years away comes
// seven days after the start at the latest.
TEST_F(LoopSchedulerTest, ARecordOutOfRangeIsKeptToAMinuteAndSevenDays) {
  const std::uint64_t now = clock.now_unix_ms();
  const std::uint64_t years = 10ull * 365 * 24 * 3'600'000;
  SchedJson list = SchedJson::array();
  for (const auto& [sid, every] : {std::pair{"chat-1", std::uint64_t{0}}, std::pair{"chat-2", years}})
    list.push_back(SchedJson{{"folder", project.string()}, {"sid", sid},      {"prompt", "check"},
                             {"every_ms", every},          {"times", nullptr}, {"runs", 0},
                             {"created", now},             {"ends", now + years}, {"next_at", now},
                             {"by", "you"}});
  std::filesystem::create_directories(loops_file().parent_path());
  testing::write_text(loops_file(), list.dump(2));

  LoopScheduler scheduler(services(), turns);
  pass(scheduler);
  ASSERT_EQ(turns.requests().size(), 2u);
  // The two loops due together are sent side by side, in either order.
  const auto request_of = [&](std::string_view sid) {
    for (const std::string& request : turns.requests())
      if (request.starts_with(std::string(sid) + " loop:")) return request;
    return std::string();
  };
  EXPECT_NE(request_of("chat-1").find("every 1 min."), std::string::npos) << request_of("chat-1");
  EXPECT_NE(request_of("chat-2").find("every 7 days."), std::string::npos) << request_of("chat-2");
  auto loops = load_loops(services());
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[0].every_ms, kSchedMin);
  EXPECT_EQ(loops[1].every_ms, 7 * 24 * 60 * kSchedMin);
  for (const records::Loop& loop : loops) EXPECT_EQ(loop.ends, now + 7 * 24 * 60 * kSchedMin) << loop.sid;
  EXPECT_NE(log_text().find("[lumo] loop in chat-1: its record was out of range (every 0 ms"), std::string::npos);

  // The next tick runs nothing; a minute on, the one-minute loop runs again.
  clock.advance(std::chrono::seconds(15));
  pass(scheduler);
  EXPECT_EQ(turns.requests().size(), 2u);
  clock.advance(std::chrono::seconds(45));
  pass(scheduler);
  EXPECT_EQ(turns.requests().size(), 3u);
  // Seven days on, both have ended.
  clock.advance(std::chrono::days(7));
  pass(scheduler);
  EXPECT_TRUE(load_loops(services()).empty());
  EXPECT_EQ(entries("chat-2", "loop_end").size(), 1u);
}

// A clock set back after a run (a wrong time corrected) leaves the next run stored in what is now
// the future: it comes one interval after the correction at the latest, not once the clock has
// caught up, and the loop does not end unrun.
TEST_F(LoopSchedulerTest, AClockSetBackDelaysTheNextRunByOneIntervalAtMost) {
  for (const std::uint64_t back : {24 * 60 * kSchedMin, 365 * 24 * 60 * kSchedMin}) {
    start("chat-1", "10m check");
    LoopScheduler scheduler(services(), turns);
    pass(scheduler);
    const std::size_t ran = turns.requests().size();
    clock.set_wall(clock.now_unix_ms() - back);
    pass(scheduler);
    EXPECT_EQ(turns.requests().size(), ran) << back;
    ASSERT_EQ(load_loops(services()).size(), 1u) << back;
    EXPECT_EQ(load_loops(services())[0].next_at, clock.now_unix_ms() + 10 * kSchedMin) << back;
    clock.advance(std::chrono::minutes(10));
    pass(scheduler);
    EXPECT_EQ(turns.requests().size(), ran + 1) << back;
    EXPECT_EQ(entries("chat-1", "loop_run").back(), "Run 2") << back;
    ASSERT_TRUE(stop_loop(services(), project.string(), "chat-1", "you"));
  }
}

TEST_F(LoopSchedulerTest, ABadLoopIsSkippedAndAFileThatIsNoListIsSetAside) {
  start("chat-1", "5m good");
  SchedJson list = SchedJson::parse(testing::read_text(loops_file()));
  list.push_back(SchedJson{{"sid", "broken"}});
  testing::write_text(loops_file(), list.dump(2));
  auto loops = load_loops(services());
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].prompt, "good");
  EXPECT_NE(log_text().find("[lumo] loops.json: loop 2 skipped"), std::string::npos);

  testing::write_text(loops_file(), "[{not json");
  EXPECT_TRUE(load_loops(services()).empty());
  start("chat-1", "5m fresh");
  bool set_aside = false;
  for (const auto& entry : std::filesystem::directory_iterator(loops_file().parent_path()))
    if (entry.path().filename().string().starts_with("loops.json.bad-"))
      set_aside = testing::read_text(entry.path()) == "[{not json";
  EXPECT_TRUE(set_aside);
  EXPECT_EQ(load_loops(services()).at(0).prompt, "fresh");
}

}  // namespace
}  // namespace lumo::chains
