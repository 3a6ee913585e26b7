/*
 * Drives the loop commands from request text to stored record, over a temporary data folder and a
 * clock that moves only when told to. The fixture saves one chat, and each test then calls start,
 * stop or the helper's request handler and checks the results in up to three places: the loops
 * file read back, the chat's transcript and the events sent. Because the clock stands still
 * between calls, the tests compare run and end times exactly.
 */
#include "chains/LoopControl.h"

#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace lumo::chains {
namespace {

using Json = nlohmann::ordered_json;
using testing::read_text;
using testing::write_text;

constexpr std::uint64_t kMin = 60'000;

// Keeps each event's name and payload in sending order. The lock covers writers only: tests read
// `sent` directly, so they must do it when no broadcast can be under way.
class LoopEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    sent.emplace_back(event, std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> sent;

 private:
  std::mutex m_mutex;
};

class LoopControlTest : public ::testing::Test {
 protected:
  LoopControlTest() : data(home.path(), clock, log) {
    std::filesystem::create_directories(project);
    records::Session chat;
    chat.id = "chat-1";
    chat.harness = "claude";
    store::save_session(data, project.string(), chat);
  }

  LoopServices services() { return LoopServices{data, clock, log, &events, nullptr}; }
  // Flattens each entry to "kind: text" so that one string comparison checks both. A missing field
  // reads as an empty string, but one of another type makes `value` throw and fails the test.
  std::vector<std::string> transcript_kinds() {
    std::vector<std::string> kinds;
    for (const Json& entry : store::read_transcript(data, project.string(), "chat-1"))
      kinds.push_back(entry.value("kind", "") + ": " + entry.value("text", ""));
    return kinds;
  }

  // Declaration order matters here: `data` is built from `home`, `clock` and `log`, and `project`
  // from `home`, so those must come first. `project` is already set when the constructor body
  // creates its folder.
  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data;
  LoopEvents events;
  std::filesystem::path project = home / "code" / "app";
};

TEST(LoopIntervalTest, ParsesAndFormatsIntervals) {
  struct Case {
    std::string_view word;
    std::optional<std::uint64_t> ms;
  };
  // Seconds round up to whole minutes, so 61s and 90s both give 2, and units are read in any case.
  // The two huge values differ: twenty nines don't fit in 64 bits and are no interval, while
  // 999999999999999 does fit and only its product with a day's milliseconds overflows, which gives
  // the maximum instead of a wrapped, short interval.
  const Case cases[] = {
      {"5m", 5 * kMin},       {"2HOURS", 120 * kMin}, {"1d", 1440 * kMin},   {"30s", kMin},
      {"61s", 2 * kMin},      {"90s", 2 * kMin},      {"0m", std::nullopt},  {"10", std::nullopt},
      {"abc", std::nullopt},  {"5mx", std::nullopt},  {"m5", std::nullopt},
      {"99999999999999999999d", std::nullopt},  // past 64 bits as a number
      {"999999999999999d", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_loop_interval(c.word), c.ms) << c.word;
  // The largest unit that divides evenly is used: 129,600,000 ms is a day and a half, so it stays
  // at 36 h, and an hour and a half stays at 90 min.
  EXPECT_EQ(format_loop_interval(86'400'000), "1 day");
  EXPECT_EQ(format_loop_interval(172'800'000), "2 days");
  EXPECT_EQ(format_loop_interval(129'600'000), "36 h");
  EXPECT_EQ(format_loop_interval(5'400'000), "90 min");
}

TEST_F(LoopControlTest, RefusesRequestsThatAreNotLoops) {
  struct Case {
    std::string_view text;
    std::string_view refusal;
  };
  // A number and its unit may be two words, but "mx" is no unit, so the refusal quotes just the
  // "5". 169h is one hour over the limit of 168. The overflowing interval gets the same answer as
  // 8d because parsing caps it at the maximum.
  const Case cases[] = {
      {"", "Say how often and what to do — /loop 5m check the deploy"},
      {"  every ", "Say how often and what to do — /loop 5m check the deploy"},
      {"0m check", "“0m” isn't an interval — use 1m, 10m, 2h or 1d"},
      {"10 check", "“10” isn't an interval — use 1m, 10m, 2h or 1d"},
      {"5 mx check", "“5” isn't an interval — use 1m, 10m, 2h or 1d"},
      {"8d check", "The longest interval is 7 days"},
      {"169h check", "The longest interval is 7 days"},
      {"999999999999999d check", "The longest interval is 7 days"},
      {"5m x0 check", "Say how many times — x6 runs it 6 times"},
      {"5m x3", "Say what to repeat after the interval — /loop 5m check the deploy"},
      {"5m", "Say what to repeat after the interval — /loop 5m check the deploy"},
  };
  for (const Case& c : cases) {
    auto started = start_loop(services(), project.string(), "chat-1", c.text, "you");
    ASSERT_FALSE(started) << c.text;
    EXPECT_EQ(started.error().message(), c.refusal) << c.text;
  }
  // Checked after all the refusals together: a single one that stored a loop or wrote a line to
  // the chat would show here.
  EXPECT_TRUE(load_loops(services()).empty());
  EXPECT_TRUE(transcript_kinds().empty());

  auto gone = start_loop(services(), project.string(), "chat-9", "5m check", "you");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "That chat isn't here any more");
  // Comes last because the setting turns down later starts too, and would hide the refusals tested
  // above it.
  write_text(home / ".lumo" / "config.json", R"({"loops": false})");
  auto off = start_loop(services(), project.string(), "chat-1", "5m check", "agent");
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message(), "Loops are off — Settings → General → Experimental → Loops");
}

TEST_F(LoopControlTest, StartsReplacesAndStopsTheChatsLoop) {
  struct Case {
    std::string_view text;
    std::uint64_t every_ms;
    std::optional<std::uint32_t> times;
    std::string_view prompt;
  };
  // A count is taken only straight after the interval, as x3, X3, 6x or 3×. "x-3" and a count at
  // the end stay part of the prompt, and the loop then has no limit of runs. 7d is exactly the
  // longest interval and is accepted.
  const Case cases[] = {
      {"every 2 hours x3 run the tests", 120 * kMin, 3, "run the tests"},
      {"1d 6x summarise the day", 1440 * kMin, 6, "summarise the day"},
      {"5m X3 check", 5 * kMin, 3, "check"},
      {"5m 3× check", 5 * kMin, 3, "check"},
      {"5m x-3 check", 5 * kMin, std::nullopt, "x-3 check"},
      {"10 min check the queue ×4", 10 * kMin, std::nullopt, "check the queue ×4"},
      {"7d check", 7 * 1440 * kMin, std::nullopt, "check"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(start_loop(services(), project.string(), "chat-1", c.text, "you")) << c.text;
    auto loops = load_loops(services());
    // Each case starts a loop in the same chat without stopping the last one, so a size of 1 shows
    // that a start replaces the record.
    ASSERT_EQ(loops.size(), 1u) << c.text;
    EXPECT_EQ(loops[0].every_ms, c.every_ms) << c.text;
    EXPECT_EQ(loops[0].times, c.times) << c.text;
    EXPECT_EQ(loops[0].prompt, c.prompt) << c.text;
    EXPECT_EQ(loops[0].next_at, clock.now_unix_ms()) << "the user's loop runs at once";
  }

  // Relies on the loop left by the last case above, which is why the reply ends with the note
  // about replacing. An agent's loop first runs one interval from now, where the user's is due at
  // once.
  auto replaced = start_loop(services(), project.string(), "chat-1", "5m check the deploy", "agent");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced,
            "Loop started in this chat: every 5 min — “check the deploy”. The first run is in 5 min. It ends when the "
            "user stops it, or in 7 days. (It replaced the chat's earlier loop.)");
  auto loops = load_loops(services());
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].next_at, clock.now_unix_ms() + 5 * kMin);
  EXPECT_EQ(loops[0].ends, clock.now_unix_ms() + kLoopMaxMs);
  EXPECT_EQ(loops[0].by, "agent");

  EXPECT_TRUE(stop_loop(services(), project.string(), "chat-1", "you"));
  EXPECT_FALSE(stop_loop(services(), project.string(), "chat-1", "you"));
  EXPECT_TRUE(load_loops(services()).empty());
  auto kinds = transcript_kinds();
  // Stops the test before the unsigned `size() - 3` below could wrap on a short list.
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[kinds.size() - 3], "loop_end: The loop before it stopped — one loop per chat.");
  EXPECT_EQ(kinds[kinds.size() - 2], "loop: Repeats every 5 min: “check the deploy”.");
  EXPECT_EQ(kinds.back(), "loop_end: Loop stopped after 0 runs.");
  ASSERT_GE(events.sent.size(), 2u);
  EXPECT_EQ(events.sent.back().first, "lumo://session-event");
  EXPECT_EQ(events.sent.back().second, R"({"sid":"chat-1","event":{"kind":"loop"}})");
}

TEST_F(LoopControlTest, ABrokenLoopsFileIsSetAsideNotLost) {
  // Valid JSON and a list, but its entry is no loop: the folder is a number.
  write_text(home / ".lumo" / "loops.json", "[{\"folder\": 1}]");
  EXPECT_TRUE(load_loops(services()).empty());
  ASSERT_TRUE(start_loop(services(), project.string(), "chat-1", "5m check", "you"));
  EXPECT_EQ(load_loops(services()).size(), 1u);
  bool kept = false;
  // The name is matched by its start because the test doesn't fix what follows "bad-". The content
  // must be the old text, byte for byte.
  for (const auto& entry : std::filesystem::directory_iterator(home / ".lumo"))
    if (entry.path().filename().string().starts_with("loops.json.bad-"))
      kept = read_text(entry.path()) == "[{\"folder\": 1}]";
  EXPECT_TRUE(kept);
}

TEST_F(LoopControlTest, ALoopThatCannotBeStoredIsNotReportedAsStarted) {
  // A folder in the file's place makes the save fail without relying on file permissions.
  std::filesystem::create_directories(home / ".lumo" / "loops.json");
  auto started = start_loop(services(), project.string(), "chat-1", "5m check", "you");
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().message().starts_with("The loop couldn't be saved: ")) << started.error().message();
  // The record has to be stored before the chat is told: a failed save leaves neither a transcript
  // line nor an event.
  EXPECT_TRUE(transcript_kinds().empty());
  EXPECT_TRUE(events.sent.empty());
}

TEST_F(LoopControlTest, AnswersTheHelpersLoopRequests) {
  // The parentheses around each expected Json keep the commas in its braces from splitting the
  // macro's arguments.
  EXPECT_EQ(handle_loop_request(services(), project.string(), std::nullopt, Json{{"action", "list"}}),
            (Json{{"error", "no chat"}}));
  EXPECT_EQ(handle_loop_request(services(), project.string(), "chat-1", Json{{"action", "list"}}),
            (Json{{"loop", nullptr}, {"text", "This chat has no loop."}}));
  EXPECT_EQ(handle_loop_request(services(), project.string(), "chat-1",
                                Json{{"action", "start"}, {"every", "5m"}, {"prompt", "check"}, {"times", 0}}),
            (Json{{"error", "Say how many times — x6 runs it 6 times"}}));

  Json started = handle_loop_request(
      services(), project.string(), "chat-1",
      Json{{"action", "start"}, {"every", "1h"}, {"prompt", "check the deploy"}, {"times", 1}});
  EXPECT_EQ(started.value("text", ""),
            "Loop started in this chat: every 1 h — “check the deploy”. The first run is in 1 h. It ends after 1 "
            "run, or in 7 days at the latest.");
  // Unlike 0, which is refused, a negative, fractional or text count is ignored and the loop
  // starts without a limit. Each start replaces the last, so the record is at index 0.
  for (Json times : {Json(-2), Json(1.5), Json("3")}) {
    Json request{{"action", "start"}, {"every", "1h"}, {"prompt", "check"}, {"times", times}};
    ASSERT_TRUE(handle_loop_request(services(), project.string(), "chat-1", request).value("ok", false));
    EXPECT_EQ(load_loops(services()).at(0).times, std::nullopt) << times.dump();
  }
  // Ten minutes into the 1 h interval leaves 3600 - 600 = 3000 seconds. Of the 168 hours, 167 h 50
  // min remain, given as 167 because part hours are dropped.
  clock.advance(std::chrono::minutes(10));
  EXPECT_EQ(handle_loop_request(services(), project.string(), "chat-1", Json{{"action", "list"}}),
            (Json{{"loop",
                   {{"every", "1 h"},
                    {"prompt", "check"},
                    {"runs", 0},
                    {"times", nullptr},
                    {"next_in_s", 3000},
                    {"ends_in_h", 167}}}}));
  EXPECT_EQ(handle_loop_request(services(), project.string(), "chat-1", Json{{"action", "stop"}}),
            (Json{{"ok", true}, {"text", "Loop stopped."}}));
  // Stopping with no loop still answers ok, and only the text differs, whereas `stop_loop` itself
  // returns false.
  EXPECT_EQ(handle_loop_request(services(), project.string(), "chat-1", Json{{"action", "stop"}}),
            (Json{{"ok", true}, {"text", "This chat has no loop."}}));
}

}  // namespace
}  // namespace lumo::chains
