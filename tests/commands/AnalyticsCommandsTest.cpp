// The windows' analytics commands over the real bridge, against the local event queue.
#include "commands/AnalyticsCommands.h"

#include "BridgeCommandFixture.h"
#include "backend/AnalyticsQueue.h"
#include "commands/HubHandOver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumo::commands {
namespace {

using AnJson = nlohmann::json;

// Sends the analytics commands through a started bridge and checks what ends up in the local
// queue. A test reads the reply with `value` or `error`, then reads the queue back through
// `events()`. A dropped event still gets a null reply, so only the queue shows the difference. The
// queue and the hub hand-over belong to the fixture and are lent by pointer, which lets a test
// switch or time the very objects the commands use.
class AnalyticsCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    add_analytics_commands(*registry);
    stand_ins.analytics_queue = &queue;
    stand_ins.hub = &hub;
    start_bridge();
  }

  // The queued events as "name props".
  std::vector<std::string> events() const {
    std::vector<std::string> lines;
    for (const backend::AnalyticsEvent& event : queue.queued()) lines.push_back(event.name + " " + event.props);
    return lines;
  }

  backend::NoAnalyticsSender sender;
  // Members are built in the order they are declared, so `sender` has to stay above the queue that
  // is given it.
  backend::AnalyticsQueue queue{data, sender};
  HubHandOver hub;
};

TEST_F(AnalyticsCommandsTest, TrackPassesOnlyWindowEventsWithCleanProperties) {
  // The first four properties survive. The others are a key with a capital, a text with a capital,
  // an array and a path, and each is left out without losing the event.
  const AnJson props = {{"area", "board"}, {"action", "open"}, {"n", 3},           {"changed", true},
                        {"Bad", "x"},      {"text", "Hello"},  {"nested", {1}},     {"path", "/home/me"}};
  EXPECT_EQ(value("analytics_track", {{"name", "ui_action"}, {"props", props}}), nullptr);
  // Names are matched by exact case, and `chat_created` is not one a window may send. Both calls
  // reply null but queue nothing, so six calls leave four events.
  EXPECT_EQ(value("analytics_track", {{"name", "UI_ACTION"}, {"props", props}}), nullptr);
  EXPECT_EQ(value("analytics_track", {{"name", "chat_created"}}), nullptr);
  // Properties that are a list rather than an object count as none: the event is kept with `{}`.
  EXPECT_EQ(value("analytics_track", {{"name", "hub_view"}, {"props", {1, 2}}}), nullptr);
  EXPECT_EQ(value("analytics_track", {{"name", "whatsnew_seen"}, {"props", {{"version", "1.2.3"}}}}), nullptr);
  EXPECT_EQ(value("analytics_track", {{"name", "ui_shown"}, {"props", {{"what", "toast"}}}}), nullptr);
  EXPECT_EQ(events(), (std::vector<std::string>{R"(ui_action {"action":"open","area":"board","changed":true,"n":3})",
                                                "hub_view {}", R"(whatsnew_seen {"version":"1.2.3"})",
                                                R"(ui_shown {"what":"toast"})"}));

  EXPECT_EQ(error("analytics_track", {{"props", AnJson::object()}}),
            "invalid args `name` for command `analytics_track`: command analytics_track missing required key name");

  // Switched off, nothing is kept, and what waited goes unsent.
  EXPECT_TRUE(queue.set_analytics_enabled(false));
  EXPECT_EQ(value("analytics_track", {{"name", "ui_shown"}}), nullptr);
  EXPECT_TRUE(queue.queued().empty());
}

TEST_F(AnalyticsCommandsTest, FailuresAreClassedAndLimitedPerAreaAndCode) {
  EXPECT_EQ(value("analytics_ui_error", {{"place", "chat view"}, {"message", "The connection timed out"}}), nullptr);
  // The limit goes by area and code, not by place or message: both calls are `ui` and `toast`, so
  // this one is held back though its text differs.
  EXPECT_EQ(value("analytics_ui_error", {{"place", "hub"}, {"message", "timeout again"}}), nullptr);  // within the minute
  EXPECT_EQ(value("analytics_cmd_failed", {{"cmd", "session_open"}, {"message", "That chat wasn't found"}}), nullptr);
  EXPECT_EQ(value("analytics_cmd_failed", {{"cmd", "pr_create"}, {"message", "! [rejected] main (non-fast-forward)"}}), nullptr);
  // Exactly one minute is enough to let the next one through, and it carries `"held":1` for the
  // one held back.
  clock.advance(std::chrono::minutes(1));
  EXPECT_EQ(value("analytics_ui_error", {{"place", "hub"}, {"message", "timeout again"}}), nullptr);
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(error {"area":"ui","code":"toast","fatal":false,"where":"other","stage":"git_network"})",
                          R"(error {"area":"chat","code":"not_found","fatal":false,"cmd":"session_open"})",
                          R"(error {"area":"workspace","code":"push_rejected","fatal":false,"cmd":"pr_create"})",
                          R"(error {"area":"ui","code":"toast","fatal":false,"where":"hub","stage":"timeout","held":1})",
                      }));
}

TEST_F(AnalyticsCommandsTest, HubReadyRecordsOneOpeningOnce) {
  // No opening is being timed yet, so this call records nothing.
  EXPECT_EQ(value("analytics_hub_ready", AnJson::object()), nullptr);
  hub.start_open_timing(clock.mono_now());
  clock.advance(std::chrono::milliseconds(420));
  EXPECT_EQ(value("analytics_hub_ready", AnJson::object()), nullptr);
  // The first report used up the timing, so a repeated one adds no second event.
  EXPECT_EQ(value("analytics_hub_ready", AnJson::object()), nullptr);
  EXPECT_EQ(events(), std::vector<std::string>{R"(hub_open {"hub_open_ms":420,"cold":true})"});
}

}  // namespace
}  // namespace lumo::commands
