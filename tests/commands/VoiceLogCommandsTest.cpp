// The voice log's and the daily voice use's commands over the real bridge, and the voice side
// of the chat search.
#include "commands/VoiceLogCommands.h"

#include "BridgeCommandFixture.h"
#include "BroadcastLog.h"
#include "commands/ChatSearchCommands.h"
#include "platform/VoiceLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::commands {
namespace {

using AppJson = nlohmann::json;
constexpr std::uint64_t kJan31 = 1'738'281'600'000;  // 2025-01-31 00:00 UTC

// Runs the commands on a log that each test fills through say(). The event sink and both sets of
// commands are in place before the bridge starts.
class VoiceLogCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    stand_ins.events = &events;
    add_voice_log_commands(*registry);
    add_chat_search_commands(*registry);
    start_bridge();
  }

  // The entry is dated by the fixture's clock, so a test that cares about the day sets the clock
  // before it calls this.
  void say(std::string_view role, std::string_view text) {
    ASSERT_TRUE(platform::append_voice_log(data, role, text, std::nullopt, std::nullopt));
  }
  std::vector<std::string> texts(const AppJson& page) {
    std::vector<std::string> out;
    for (const AppJson& row : page["rows"])
      out.push_back(row["text"]);
    return out;
  }

  testing::BroadcastLog events;
};

TEST_F(VoiceLogCommandsTest, PagesTheLogByTheFirstCursorGiven) {
  // An empty log is no error: the page comes back with no rows and both flags false.
  EXPECT_EQ(value("voice_log_page", AppJson::object()),
            AppJson::parse(R"({"rows":[],"has_before":false,"has_after":false})"));
  // All 120 lines share this one time, so their order and their keys rest on the running number,
  // 00000 to 00119.
  clock.set_wall(kJan31 + 23 * 3'600'000 + 30 * 60'000);  // 23:30 UTC
  for (int i = 0; i < 120; ++i)
    say("user", "line " + std::to_string(i));

  const AppJson latest = value("voice_log_page", AppJson::object());
  ASSERT_EQ(latest["rows"].size(), 100u);
  EXPECT_EQ(latest["rows"][0]["text"], "line 20");
  EXPECT_EQ(latest["rows"][0]["k"], "2025-01-31:00020");
  EXPECT_EQ(latest["has_before"], true);
  // `before` wins over `after`; nulls count as absent.
  const AppJson older = value("voice_log_page", {{"before", "2025-01-31:00003"},
                                                 {"after", "2025-01-31:00100"},
                                                 {"around", nullptr},
                                                 {"fromTs", nullptr},
                                                 {"n", 2}});
  EXPECT_EQ(texts(older), (std::vector<std::string>{"line 1", "line 2"}));
  EXPECT_EQ(texts(value("voice_log_page", {{"around", "2025-01-31:00050"}, {"n", 3}})),
            (std::vector<std::string>{"line 49", "line 50", "line 51"}));
  // This time is midnight after the last line, so no row is as late as that. The page falls back
  // to the newest row instead of coming back empty.
  EXPECT_EQ(value("voice_log_page", {{"fromTs", kJan31 + 24 * 3'600'000}, {"n", 1}})["rows"][0]["text"],
            "line 119");

  // Position 0 means that the message starts with this text; the rest of its wording is left open.
  EXPECT_EQ(error("voice_log_page", {{"fromTs", -1}}).find("invalid args `fromTs`"), 0u);
  EXPECT_EQ(error("voice_log_page", {{"n", 1.5}}).find("invalid args `n`"), 0u);
}

TEST_F(VoiceLogCommandsTest, DaysFollowTheOffsetAndClearingEmptiesTheLogAndTellsTheWindows) {
  clock.set_wall(kJan31 + 23 * 3'600'000 + 30 * 60'000);
  say("lumo", "late");
  // The offset is in minutes and is added to UTC before the day is taken. 23:30 on January 31
  // stays there with 0, becomes 01:30 on February 1 with 120, and 18:30 on January 31 with -300.
  EXPECT_EQ(value("voice_log_days", AppJson::object()), AppJson::array({"2025-01-31"}));
  EXPECT_EQ(value("voice_log_days", {{"offsetMin", nullptr}}), AppJson::array({"2025-01-31"}));
  EXPECT_EQ(value("voice_log_days", {{"offsetMin", 120}}), AppJson::array({"2025-02-01"}));
  EXPECT_EQ(value("voice_log_days", {{"offsetMin", -300}}), AppJson::array({"2025-01-31"}));

  EXPECT_EQ(value("voice_log_clear", AppJson::object()), nullptr);
  EXPECT_EQ(value("voice_log_days", AppJson::object()), AppJson::array());
  EXPECT_EQ(value("voice_log_clear", AppJson::object()), nullptr);  // nothing left to delete
  // Each call sends its event, even the second one, which found the log already empty.
  EXPECT_EQ(events.events(),
            (std::vector<std::string>{"lumo://voice-log-cleared null", "lumo://voice-log-cleared null"}));
}

TEST_F(VoiceLogCommandsTest, ChatSearchFindsTheVoiceLogOnlyWhenAskedTo) {
  for (int i = 0; i < 3; ++i)
    say("user", "deploy the site " + std::to_string(i));
  // This row holds the searched word too, but has the role "session". The total of 3 below shows
  // that such rows aren't counted as hits.
  say("session", "New voice session deploy");
  const AppJson without = value("chat_search", {{"query", "deploy"}});
  EXPECT_EQ(without["voice"], AppJson::array());
  EXPECT_EQ(without["total_voice"], 0);
  // The query ignores case. `limit` shortens the list and not the total, so 2 rows come back of 3
  // hits, newest first.
  const AppJson with = value("chat_search", {{"query", "DEPLOY"}, {"voice", true}, {"limit", 2}});
  EXPECT_EQ(with["total_voice"], 3);
  ASSERT_EQ(with["voice"].size(), 2u);
  EXPECT_EQ(with["voice"][0]["snippet"], "deploy the site 2");
  // No test clock is set here, so the key's day is the one the fixture's clock starts on.
  EXPECT_EQ(with["voice"][0]["k"], "2023-11-14:00002");
  EXPECT_EQ(with["voice"][0]["role"], "user");
}

TEST_F(VoiceLogCommandsTest, VoicePaceSumsTheLast30Days) {
  // Today (the fixture's clock) and a day past the window.
  std::filesystem::create_directories(home.path() / ".lumo");
  // October 1 is 44 days before November 14, so its 99 seconds are left out. Of the other day,
  // 1.23456 is rounded to 1.235 and 10.5 to 11, and the missing open_s counts as 0.
  testing::write_text(home.path() / ".lumo" / "voice-pace.json",
                      R"({"2023-10-01":{"talk_s":99},"2023-11-14":{"talk_credits":1.23456,"talk_s":10.5}})");
  EXPECT_EQ(value("voice_pace", AppJson::object()),
            AppJson::parse(R"({"talk_credits":1.235,"talk_s":11,"open_s":0,"days":30})"));
  // The reply's keys in their order.
  EXPECT_EQ(call("voice_pace", "{}").body, R"({"talk_credits":1.235,"talk_s":11,"open_s":0,"days":30})");
}

}  // namespace
}  // namespace lumo::commands
