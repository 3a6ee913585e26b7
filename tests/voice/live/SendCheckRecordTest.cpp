// The send check's record of a chat's voice talk over six hours on a fake clock: what is kept,
// what ages out, what a reading of the timeline and of the deliveries gives, and the rules around
// the check (its switch and the notes of the tools' actions).
#include "voice/live/SendCheckRecord.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "voice/tools/SendCheckRules.h"
#include "voice/live/ServerMessages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace lumo::voice::delivery {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Joins kind and text into one string, such as "sent:run tests", so a test can compare order and
// content without repeating chat and time.
std::vector<std::string> kinds(const std::vector<SendCheckEntry>& entries) {
  std::vector<std::string> out;
  for (const SendCheckEntry& entry : entries) out.push_back(entry.kind + ":" + entry.text);
  return out;
}

// Gives each test an empty record and its own clock. The record is told the time with every call,
// so a test ages entries by passing a later time and need not move the clock.
class SendCheckRecordTest : public ::testing::Test {
 protected:
  std::uint64_t now() const { return clock.now_unix_ms(); }

  testing::FakeClock clock;
  SendCheckRecord record;
};

TEST_F(SendCheckRecordTest, TextsAreTrimmedAndCutAndBlankNotesAreNotKept) {
  record.send_check_note("s1", "user", "  fix the login page \n", now());
  record.send_check_note("s1", "lumo", " \t\n ", now());
  // One character over the limit of 4000: the cut keeps 3999 and the ellipsis takes the last
  // place.
  record.send_check_note("s1", "did", std::string(4001, 'x'), now());
  // A blank send is dropped like a blank note, so two of the four calls leave a timeline entry.
  record.send_check_record_send("s1", "sent", "voice", "   ", now());
  // A delivery is kept even when it says nothing.
  record.record_voice_delivery("s1", now(), "   ");

  const std::vector<SendCheckEntry> timeline = record.send_check_timeline("s1");
  ASSERT_EQ(timeline.size(), 2u);
  // The last field is empty for a note; for a send it holds who sent it.
  EXPECT_EQ(timeline[0], (SendCheckEntry{"s1", now(), "user", "fix the login page", ""}));
  EXPECT_EQ(timeline[1].text, std::string(3999, 'x') + "…");
  EXPECT_EQ(record.recent_voice_deliveries("s1", now()), std::vector<std::string>{""});
}

TEST_F(SendCheckRecordTest, EntriesAgeOutAtTheNextInsertionAfterSixHours) {
  // Each row: how long before the new insertion the old entry was recorded, and whether it stays.
  struct Row {
    std::chrono::milliseconds age;
    bool stays;
  };
  // The edge is inclusive: exactly six hours stays, one millisecond more goes.
  const Row rows[] = {{6h, true}, {6h + 1ms, false}, {5h, true}, {7h, false}};
  for (const Row& row : rows) {
    // A new record per row, since entries of an earlier row would otherwise be counted or removed
    // with this one.
    SendCheckRecord fresh;
    const std::uint64_t old_time = now();
    fresh.send_check_note("s1", "user", "old words", old_time);
    fresh.record_voice_delivery("s1", old_time, "old request");
    const std::uint64_t later = old_time + static_cast<std::uint64_t>(row.age.count());
    // Nothing leaves before something new is recorded, though the reader filters deliveries.
    EXPECT_EQ(fresh.send_check_timeline("s1").size(), 1u);
    // The insertion is for another chat on purpose: it clears old entries of s1 too, so ageing
    // works across the whole record and not per chat.
    fresh.send_check_note("s2", "user", "new words", later);
    fresh.record_voice_delivery("s2", later, "new request");
    EXPECT_EQ(fresh.send_check_timeline("s1").size(), row.stays ? 1u : 0u) << row.age.count();
    // The reader filters by age itself, so this count shows what a caller gets, not whether the
    // old delivery has left the record.
    EXPECT_EQ(fresh.recent_voice_deliveries("s1", later).size(), row.stays ? 1u : 0u) << row.age.count();
  }
  // An entry from the future has age 0.
  record.send_check_note("s1", "user", "from later", now() + 10'000);
  // The entry before this one is 10 seconds ahead. Plain unsigned subtraction would make its age
  // enormous and drop it here; both must remain.
  record.send_check_note("s1", "lumo", "now", now());
  EXPECT_EQ(record.send_check_timeline("s1").size(), 2u);
}

TEST_F(SendCheckRecordTest, EachChatReadsOnlyItsOwnEntriesInOrder) {
  // The two chats are interleaved, so a limit applied before picking out one chat's entries would
  // leave too few of them.
  for (int i = 0; i < 450; ++i) {
    record.send_check_note("a", "user", "a" + std::to_string(i), now());
    record.send_check_note("b", "user", "b" + std::to_string(i), now());
  }
  record.send_check_record_send("a", "sent", "voice", "a-sent", now());
  record.send_check_note("a", "lumo", "a-after", now());
  // The send starts the window, so the 450 notes before it are not returned.
  EXPECT_EQ(kinds(record.send_check_timeline("a")), (std::vector<std::string>{"sent:a-sent", "lumo:a-after"}));
  const std::vector<SendCheckEntry> b = record.send_check_timeline("b");
  // Chat b has no send, so the limit of 200 entries decides: 450 - 200 = 250 is the first one
  // kept.
  ASSERT_EQ(b.size(), 200u);
  EXPECT_EQ(b.front().text, "b250");
  EXPECT_EQ(b.back().text, "b449");
  EXPECT_TRUE(record.send_check_timeline("c").empty());
}

TEST_F(SendCheckRecordTest, TheWindowStartsAtTheLastSentAndStaysWithinItsLimits) {
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;  // kind, text
    std::vector<std::string> window;
  };
  // A "typed" entry does not start a window: in the first row the words before it stay. A "sent"
  // entry does and is itself included, and with two of them the later one counts.
  const std::vector<Row> rows{
      {"only a typed send",
       {{"user", "fix it"}, {"typed", "fix it"}, {"lumo", "done"}},
       {"user:fix it", "typed:fix it", "lumo:done"}},
      {"a sent entry and three notes",
       {{"user", "old"}, {"sent", "run tests"}, {"user", "u"}, {"lumo", "l"}, {"did", "d"}},
       {"sent:run tests", "user:u", "lumo:l", "did:d"}},
      {"the last of two sends",
       {{"sent", "one"}, {"user", "u"}, {"sent", "two"}, {"typed", "three"}},
       {"sent:two", "typed:three"}},
  };
  for (const Row& row : rows) {
    SendCheckRecord fresh;
    for (const auto& [kind, text] : row.entries) {
      // Sends and notes enter through different methods; a typed send is recorded with an empty
      // sender.
      if (kind == "sent" || kind == "typed")
        fresh.send_check_record_send("s1", kind, kind == "sent" ? "voice" : "", text, now());
      else
        fresh.send_check_note("s1", kind, text, now());
    }
    EXPECT_EQ(kinds(fresh.send_check_timeline("s1")), row.window) << row.name;
  }

  SendCheckRecord many;
  for (int i = 0; i < 250; ++i) many.send_check_note("s1", "user", "n" + std::to_string(i), now());
  const std::vector<SendCheckEntry> newest = many.send_check_timeline("s1");
  ASSERT_EQ(newest.size(), 200u);
  // 250 notes less the newest 200 leaves n0 to n49 out.
  EXPECT_EQ(newest.front().text, "n50");
  EXPECT_EQ(newest.back().text, "n249");

  SendCheckRecord long_texts;
  for (int i = 0; i < 20; ++i)
  {
    std::string text = std::to_string(i % 10);
    // With the leading digit each text has 4101 characters, so it is first cut to 4000. Fifteen
    // make 60,000 and a sixteenth would pass that. In UTF-8 each cut text takes about 8000 bytes,
    // so counting bytes would let through 7.
    for (int c = 0; c < 4100; ++c) text += "é";
    long_texts.send_check_note("s1", "user", text, now());
  }
  const std::vector<SendCheckEntry> fifteen = long_texts.send_check_timeline("s1");
  EXPECT_EQ(fifteen.size(), 15u) << "15 texts of 4000 characters (not bytes) make 60,000";
}

TEST_F(SendCheckRecordTest, DeliveriesAreTheChatsNewestThirtyWithinSixHours) {
  for (int i = 0; i < 35; ++i) record.record_voice_delivery("s1", now(), "r" + std::to_string(i));
  record.record_voice_delivery("s2", now(), "other chat");
  const std::vector<std::string> recent = record.recent_voice_deliveries("s1", now());
  ASSERT_EQ(recent.size(), 30u);
  // Of 35 deliveries the oldest five, r0 to r4, are left out; the one for s2 takes no place from
  // s1.
  EXPECT_EQ(recent.front(), "r5");
  EXPECT_EQ(recent.back(), "r34");
  // 21,600,001 ms is six hours and one millisecond. Nothing was recorded in between, so it is the
  // reading that leaves them out.
  EXPECT_TRUE(record.recent_voice_deliveries("s1", now() + 21'600'001).empty());

  // A spoken request handed to the chat: a delivery, then its "sent" entry.
  record_spoken_send(record, "s3", "Lumo", " run the tests ", now());
  EXPECT_EQ(record.recent_voice_deliveries("s3", now()), std::vector<std::string>{"run the tests"});
  // One call fills both lists with the trimmed request, and the name passed in becomes the sender
  // of the entry.
  EXPECT_EQ(record.send_check_timeline("s3"), (std::vector<SendCheckEntry>{{"s3", now(), "sent", "run the tests", "Lumo"}}));
}

TEST(SendCheckRulesTest, TheSwitchIsOnUnlessTheSettingIsFalse) {
  // Just a JSON false turns the check off. Text, a number, broken JSON or a missing member leave
  // it on, so a damaged setting cannot disable it.
  const std::pair<std::string, bool> rows[] = {
      {"", true},  // no settings file
      {R"({})", true},
      {R"({"voice_send_check": "no"})", true},
      {R"({"voice_send_check": 0})", true},
      {R"({"voice_send_check": false})", false},
      {R"({"voice_send_check": true})", true},
      {"not json", true},
  };
  for (const auto& [config, enabled] : rows) {
    testing::TempDir home;
    testing::FakeClock clock;
    testing::CaptureLogger log;
    // The folder has to exist first, because an ofstream creates a file but not its parent
    // folders.
    std::filesystem::create_directories(home.path() / ".lumo");
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the settings are read.
    if (!config.empty()) std::ofstream(home.path() / ".lumo/config.json") << config;
    platform::DataFolder data{home.path(), clock, log};
    EXPECT_EQ(platform::read_settings(data).voice_send_check, enabled) << config;
  }
}

// Two separate answers about one call: whether it hands work to an agent, and which words describe
// it in the record. start_from has both, send_claude just the first, stop_agent just the second,
// and list_sessions neither.
TEST(SendCheckRulesTest, ToolCallsThatSendAndTheNotesOfTheirActions) {
  struct Row {
    std::string tool;
    Json args;
    bool sends;
    std::optional<std::string> note;
  };
  // Loose arguments still give a note. A number is cut to a whole one (7.9 gives 7), and a
  // negative or textual one becomes 0. A blank kind falls back to "issue". switch_harness is a
  // send when its task is not blank, and the harness is named before the model.
  const std::vector<Row> rows{
      {"send_claude", {{"instruction", "x"}}, true, std::nullopt},
      {"chain", Json::object(), true, std::nullopt},
      {"new_workspace", Json::object(), true, std::nullopt},
      {"start_from", {{"number", 42}}, true, "started a new chat from issue #42"},
      {"start_from", {{"kind", " pr "}, {"number", 7.9}}, true, "started a new chat from pr #7"},
      {"start_from", {{"kind", "  "}, {"number", -3}}, true, "started a new chat from issue #0"},
      {"start_from", {{"number", "12"}}, true, "started a new chat from issue #0"},
      {"switch_harness", {{"task", "   "}, {"model", " opus "}}, false, "switched the model to opus"},
      {"switch_harness", {{"task", "go on"}, {"harness", "codex"}}, true, "switched the agent to codex"},
      {"switch_harness", {{"harness", "codex"}, {"model", "o3"}}, false, "switched the agent to codex (o3)"},
      {"switch_harness", {{"harness", "   "}}, false, "switched the agent"},
      {"switch_harness", Json::object(), false, "switched the agent"},
      {"stop_agent", Json::object(), false, "stopped the agent"},
      {"screenshot", Json::object(), false, "took a screenshot"},
      {"switch_voice", Json::object(), false, "changed the voice"},
      {"switch_session", Json::object(), false, "switched to another chat"},
      {"answer_ask", {{"answer", " yes "}}, false, "answered the agent's question: yes"},
      {"answer_ask", {{"answer", 3}}, false, "answered the agent's question: "},
      {"answer_review", {{"decision", "approve"}}, false, "answered the Review window: approve"},
      {"chain_control", {{"action", "pause"}}, false, "changed the running chain: pause"},
      {"list_sessions", Json::object(), false, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(live::tool_call_is_send(row.tool, row.args), row.sends) << row.tool << " " << row.args.dump();
    EXPECT_EQ(send_check_action_note(row.tool, row.args), row.note) << row.tool << " " << row.args.dump();
  }
}

}  // namespace
}  // namespace lumo::voice::delivery
