// The board shown and hidden: the windows hear it, and the analytics say how it was toggled, the
// source going back to the notch's icon after each use.
#include "commands/BoardVisibility.h"

#include "BroadcastLog.h"
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "backend/AnalyticsQueue.h"
#include "platform/DataFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo::commands {
namespace {

TEST(BoardVisibility, WindowsHearItAndAnalyticsSayHowItWasToggled) {
  testing::TempDir home;
  testing::FakeClock clock{1'000'000};
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue analytics{data, sender};
  testing::BroadcastLog events;
  BoardToggleSource source;

  source.set("menu");
  announce_board_visibility(events, analytics, source, true);
  announce_board_visibility(events, analytics, source, false);
  source.set("hotkey");
  announce_board_visibility(events, analytics, source, false);

  EXPECT_EQ(events.events(), (std::vector<std::string>{"lumo://board-visible true", "lumo://board-visible false",
                                                       "lumo://board-visible false"}));
  std::vector<std::string> tracked;
  for (const backend::AnalyticsEvent& event : analytics.queued()) tracked.push_back(event.name + " " + event.props);
  EXPECT_EQ(tracked, (std::vector<std::string>{
                         R"(ui_action {"area":"board","action":"open","via":"menu"})",
                         R"(ui_action {"area":"board","action":"close","via":"notch_icon"})",
                         R"(ui_action {"area":"board","action":"close","via":"hotkey"})",
                     }));
}

}  // namespace
}  // namespace lumo::commands
