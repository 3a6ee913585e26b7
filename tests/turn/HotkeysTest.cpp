/*
 * Checks how the stored hotkey settings become global shortcuts and how a pressed shortcut is
 * traced back to its setting. Settings are written into a temporary data folder, then either
 * registered through a GlobalHotkeys implementation or read into a settings value for matching. A
 * shortcut that can't be taken comes back as a pair of setting name and reason, and the others are
 * still registered.
 */
#include "turn/HotkeySettings.h"

#include "CaptureLogger.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "platform/GlobalHotkeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {
namespace {

// Takes every shortcut except those already "held by another program".
class RecordingHotkeys final : public platform::GlobalHotkeys {
 public:
  // A refused accelerator is not recorded, so `taken` holds successes only; the error text here
  // resurfaces in the returned failures and the log.
  Result<void> register_shortcut(const platform::Accelerator& accelerator) override {
    if (accelerator.key == "KeyT") return Error("another program holds it");
    taken.push_back(accelerator);
    return {};
  }
  void unregister_all() override {
    ++clears;
    taken.clear();
  }
  std::vector<platform::Accelerator> taken;
  int clears = 0;
};

class HotkeysTest : public ::testing::Test {
 protected:
  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  // Declared after `home` and `log` because members initialise in declaration order and this
  // initialiser uses both.
  platform::DataFolder data{home.path(), base::Clock::system(), log};
};

TEST_F(HotkeysTest, RegisteringStartsCleanAndSkipsWhatCantBeTaken) {
  ASSERT_TRUE(data.write_config_value("next_session_hotkey", ""));
  RecordingHotkeys hotkeys;
  // A leftover from before the call: it must be missing from `taken` afterwards, which shows that
  // clearing comes before registering.
  hotkeys.taken.push_back({platform::kModAlt, "KeyX"});
  auto failures = register_hotkeys(data, hotkeys, log);
  EXPECT_EQ(hotkeys.clears, 1);
  const std::uint8_t all = platform::kModControl | platform::kModAlt | platform::kModShift;
  EXPECT_EQ(hotkeys.taken, (std::vector<platform::Accelerator>{{all, "Digit9"}, {all, "BracketLeft"}}));
  EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{
                          {"next_session_hotkey", "the shortcut is empty"},
                          {"progress_hotkey", "another program holds it"}}));
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] register next_session_hotkey '': the shortcut is empty"));
  EXPECT_THAT(log.lines(),
              ::testing::Contains("[lumo] register progress_hotkey 'CmdOrCtrl+Alt+Shift+T': another program holds it"));
}

TEST_F(HotkeysTest, WithoutADesktopEveryHotkeyIsRefusedWithASentence) {
  lumo::testing::ScopedEnv no_display("DISPLAY", nullptr);
  lumo::testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
  auto hotkeys = platform::make_global_hotkeys({}, log);
  auto failures = register_hotkeys(data, *hotkeys, log);
  // An assertion rather than an expectation, so that `failures[0]` is not read from an empty list.
  ASSERT_EQ(failures.size(), 4u);
  EXPECT_EQ(failures[0].second, "Global shortcuts need a desktop session, and none is running.");
}

TEST_F(HotkeysTest, APressedShortcutMatchesTheFirstHotkeyThatNamesIt) {
  // Gives two settings the same keys: this spelling parses to all three modifiers plus Digit9,
  // which screenshot_hotkey also has, and the tie goes to screenshot_hotkey.
  ASSERT_TRUE(data.write_config_value("prev_session_hotkey", "Ctrl+Alt+Shift+9"));
  ASSERT_TRUE(data.write_config_value("next_session_hotkey", ""));
  const auto settings = hotkey_settings(data);
  const std::uint8_t all = platform::kModControl | platform::kModAlt | platform::kModShift;
  EXPECT_EQ(match_global_shortcut(settings, {all, "KeyT"}), "progress_hotkey");
  EXPECT_EQ(match_global_shortcut(settings, {all, "Digit9"}), "screenshot_hotkey");
  EXPECT_EQ(match_global_shortcut(settings, {all, "BracketRight"}), std::nullopt);
  // Modifiers must match exactly: KeyT with Control alone finds nothing, though KeyT with all
  // three finds progress_hotkey.
  EXPECT_EQ(match_global_shortcut(settings, {platform::kModControl, "KeyT"}), std::nullopt);
}

}  // namespace
}  // namespace lumo::turn
