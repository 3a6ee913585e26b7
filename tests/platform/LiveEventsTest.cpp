/*
 * Checks the numbering, time stamps and retention of the live events LiveEvents keeps for each
 * session. Events come in two ways, as parsed JSON through record_live_event or as text stamped in
 * place, and both must give the same result and share one sequence. The tests read the list back
 * with session_live and compare serialised text or numbers. They also cover the limit on kept
 * events, the end of a turn and several threads stamping at once.
 */
#include "platform/LiveEvents.h"

#include "FakeClock.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>
#include <vector>

namespace lumo::platform {
namespace {

using lumo::testing::FakeClock;
using records::JsonValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

nlohmann::ordered_json event(std::string_view text) {
  return nlohmann::ordered_json::parse(text);
}

// Compares as text, so the order of the keys counts too.
std::vector<std::string> dumped(const std::vector<JsonValue>& values) {
  std::vector<std::string> texts;
  for (const auto& value : values)
    texts.push_back(value.dump());
  return texts;
}

TEST(LiveEventsTest, EventsAreNumberedAndStamped) {
  FakeClock clock(1'700'000'000'123);
  LiveEvents live(clock);
  EXPECT_EQ(live.record_live_event("a", event(R"({"kind":"text"})")),
            R"({"kind":"text","seq":1,"at":1700000000123})");
  // Its own "at" stays; a "seq" it brought is replaced.
  EXPECT_EQ(live.record_live_event("b", event(R"({"at":5,"seq":99})")), R"({"at":5,"seq":2})");
  // Not an object: kept as it is, though it uses up a number.
  EXPECT_EQ(live.record_live_event("a", event(R"([1,2])")), "[1,2]");
  // One counter serves all sessions: "a" took 1, "b" took 2 and the array used up 3, so this is 4.
  // Gaps within one session's list are therefore normal.
  EXPECT_EQ(live.record_live_event("a", event(R"({})")), R"({"seq":4,"at":1700000000123})");
  EXPECT_THAT(dumped(live.session_live("a")),
              ElementsAre(R"({"kind":"text","seq":1,"at":1700000000123})", "[1,2]", R"({"seq":4,"at":1700000000123})"));
  EXPECT_THAT(dumped(live.session_live("b")), ElementsAre(R"({"at":5,"seq":2})"));
  EXPECT_THAT(live.session_live("c"), IsEmpty());
}

TEST(LiveEventsTest, AnEventGivenAsTextIsStampedAsTheParsedOneWouldBe) {
  FakeClock clock(1'700'000'000'123);
  // Two instances, so that each counts from 1 and the numbers can match; the shared clock makes
  // the times match as well.
  LiveEvents text_live(clock);
  LiveEvents parsed_live(clock);
  // The first text has escaped quotes and a brace inside a string, which must not be taken for the
  // object's end. The empty object must get no comma before its first member.
  for (const char* text : {R"({"kind":"text","text":"a \"b\" }"})", "{}"}) {
    // "head:" is 5 bytes long, so the object starts at offset 5; the text before it isn't part of
    // the event.
    std::string stamped = std::string("head:") + text;
    text_live.stamp_live_object_in_place("a", stamped, 5, clock.now_unix_ms());
    EXPECT_EQ(stamped.substr(5), parsed_live.record_live_event("a", event(text))) << text;
  }
  EXPECT_EQ(dumped(text_live.session_live("a")), dumped(parsed_live.session_live("a")));
}

TEST(LiveEventsTest, ATurnKeepsItsNewest2000Events) {
  FakeClock clock;
  LiveEvents live(clock);
  for (int i = 1; i <= 2001; ++i)
    live.record_live_event("a", event(R"({"at":0})"));
  auto kept = live.session_live("a");
  ASSERT_EQ(kept.size(), 2000u);
  // Of 2001 events the first was dropped, so the list starts at 2.
  EXPECT_EQ(kept.front().get()["seq"], 2);
  EXPECT_EQ(kept.back().get()["seq"], 2001);
  // Past twice the list's length, both kinds of stamping mixed, the newest 2000 are still there in
  // order, each numbered and timed as it was stamped.
  for (int i = 2002; i <= 4500; ++i) {
    if (i % 2 == 0) {
      std::string text = R"(head:{"kind":"text","text":"x"})";
      // The time is passed in rather than read from the clock: event 2002 is stamped with 200.
      live.stamp_live_object_in_place("a", text, 5, static_cast<std::uint64_t>(i / 10));
      ASSERT_EQ(text, fmt::format(R"(head:{{"kind":"text","text":"x","seq":{},"at":{}}})", i, i / 10));
    } else {
      live.record_live_event("a", event(R"({"at":0})"));
    }
  }
  kept = live.session_live("a");
  ASSERT_EQ(kept.size(), 2000u);
  // 4500 events less the 2000 kept leaves 2501 as the oldest number, and the last is 2501 + 1999 =
  // 4500.
  for (std::size_t i = 0; i < kept.size(); ++i)
    ASSERT_EQ(kept[i].get()["seq"], 2501 + i) << i;
}

TEST(LiveEventsTest, TheEndOfATurnOrAClearForgetsTheList) {
  FakeClock clock;
  LiveEvents live(clock);
  live.record_live_event("a", event(R"({"kind":"text","at":0})"));
  // The closing event is numbered and returned like the others, but the list is empty right after
  // it.
  const std::string done = live.record_live_event("a", event(R"({"kind":"turn_done","at":0})"));
  EXPECT_EQ(done, R"({"kind":"turn_done","at":0,"seq":2})");
  EXPECT_THAT(live.session_live("a"), IsEmpty());
  live.record_live_event("a", event(R"({"kind":"text","at":0})"));
  // Forgetting the list doesn't restart the numbers: this event gets 3.
  EXPECT_THAT(dumped(live.session_live("a")), ElementsAre(R"({"kind":"text","at":0,"seq":3})"));
  live.clear_live_events("a");
  // Clearing a session that has no events is allowed.
  live.clear_live_events("nobody");
  EXPECT_THAT(live.session_live("a"), IsEmpty());
}

// The driver's thread and the voice's stamp one chat's events at once: a window that opens in
// the middle gets them in number order, both kinds of stamping mixed.
TEST(LiveEventsTest, EventsStampedFromSeveralThreadsAreKeptInNumberOrder) {
  FakeClock clock(1'700'000'000'000);
  LiveEvents live(clock);
  constexpr int kThreads = 8;
  // The threads together make no more events than are kept, so none is dropped and the count below
  // can be exact.
  constexpr int kEach = static_cast<int>(kLiveEventsKept) / kThreads;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&live, t] {
      for (int i = 0; i < kEach; ++i) {
        // Adding t makes neighbouring threads begin with different kinds of stamping.
        if ((i + t) % 2 == 0) {
          live.record_live_event("a", event(R"({"kind":"tool","id":"t","text":"a title of some length","output":"x"})"));
        } else {
          std::string text = "head:{\"kind\":\"text\",\"text\":\"chunk\"}";
          live.stamp_live_object_in_place("a", text, 5, 1);
        }
      }
    });
  for (std::thread& thread : threads) thread.join();
  const std::vector<JsonValue> kept = live.session_live("a");
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(kThreads * kEach));
  std::uint64_t previous = 0;
  for (const JsonValue& value : kept) {
    const std::uint64_t seq = value.get()["seq"].get<std::uint64_t>();
    // Strictly greater, so a number given out twice fails as well.
    ASSERT_GT(seq, previous) << "out of order after " << previous;
    previous = seq;
  }
  // With as many rising numbers as events and the last equal to that count, no number was skipped.
  EXPECT_EQ(previous, static_cast<std::uint64_t>(kThreads * kEach));
}

}  // namespace
}  // namespace lumo::platform
