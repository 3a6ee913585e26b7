// What a delivered global shortcut does, over the commands' context with every group standing in
// and windows that record what they are asked to show: only presses act, each matched hotkey is
// recorded, the board is asked for by the progress hotkey, the screenshot hotkey captures for the
// active project only, and a shortcut that matches no setting does nothing but log.
#include "app/GlobalShortcuts.h"

#include "../commands/CommandFixture.h"
#include "Eventually.h"
#include "ScopedEnv.h"
#include "commands/BoardVisibility.h"
#include "backend/AnalyticsQueue.h"
#include "commands/AppWindows.h"
#include "turn/WatchState.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace lumo::app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

class RecordingWindows final : public commands::AppWindows {
 public:
  Result<void> on_window_thread(std::string_view, Job) override { return Error("no window thread here"); }
  Result<void> show_aux_window(std::string_view kind, bool main_view) override {
    shown.push_back(std::string(kind) + (main_view ? " (main view)" : ""));
    return {};
  }
  std::vector<std::string> shown;
};

class GlobalShortcutsTest : public lumo::testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    stand_ins.windows = &windows;
    stand_ins.rewire();
    shell->listen("lumo://screen-off", [this](const shell::Event&) { screen_off.fetch_add(1); });
  }

  void deliver(const platform::Accelerator& shortcut, platform::ShortcutState state = platform::ShortcutState::Pressed) {
    stand_ins.rewire();
    on_global_shortcut({*context, board_source}, shortcut, state);
  }
  // The analytics events recorded so far, as "name props".
  std::vector<std::string> recorded() {
    std::vector<std::string> events;
    for (const backend::AnalyticsEvent& event : stand_ins.analytics_queue->queued())
      events.push_back(event.name + " " + event.props);
    return events;
  }

  static constexpr std::uint8_t kAll = platform::kModControl | platform::kModAlt | platform::kModShift;
  RecordingWindows windows;
  commands::BoardToggleSource board_source;
  std::atomic<int> screen_off{0};
};

TEST_F(GlobalShortcutsTest, OnlyPressesOfAHotkeyActAndAreRecorded) {
  deliver({kAll, "KeyT"}, platform::ShortcutState::Released);
  EXPECT_TRUE(windows.shown.empty());
  EXPECT_TRUE(recorded().empty());

  deliver({kAll, "KeyT"});
  EXPECT_THAT(windows.shown, ElementsAre("board (main view)"));
  EXPECT_EQ(board_source.take(), "hotkey");
  EXPECT_EQ(board_source.take(), "notch_icon");
  EXPECT_THAT(recorded(), ElementsAre("hotkey {\"name\":\"progress\"}"));

  // A shortcut taken under an older setting: logged, not recorded, and no screenshot.
  deliver({platform::kModControl, "KeyQ"});
  EXPECT_THAT(log.lines(), Contains("[lumo] hotkey Ctrl+Q matches no hotkey setting: ignored"));
  EXPECT_EQ(recorded().size(), 1u);

  deliver({kAll, "BracketRight"});
  deliver({kAll, "BracketLeft"});
  deliver({kAll, "Digit9"});
  EXPECT_THAT(recorded(), ElementsAre("hotkey {\"name\":\"progress\"}", "hotkey {\"name\":\"next_session\"}",
                                      "hotkey {\"name\":\"prev_session\"}", "hotkey {\"name\":\"screenshot\"}",
                                      "screenshot {\"via\":\"hotkey\"}"));
  EXPECT_THAT(log.lines(), Contains("[lumo] hotkey: no active project"));
  EXPECT_EQ(windows.shown.size(), 1u);
}

TEST_F(GlobalShortcutsTest, TheScreenshotHotkeyCapturesForTheActiveProject) {
  // No screen to capture here: the failure is logged and the windows are told.
  lumo::testing::ScopedEnv no_display("DISPLAY", nullptr);
  lumo::testing::TempDir project;
  stand_ins.watch->activate_project_folder(project.path().string());
  deliver({kAll, "Digit9"});
  ASSERT_TRUE(lumo::testing::eventually([&] { return screen_off.load() == 1; }));
  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) { return line.starts_with("[lumo] hotkey capture: "); }))
      << ::testing::PrintToString(lines);
  EXPECT_THAT(lines, ::testing::Not(Contains("[lumo] hotkey: no active project")));
}

}  // namespace
}  // namespace lumo::app
