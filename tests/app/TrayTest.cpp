// The tray's parts that need no desktop: its menu, the icon it shows, which clicks on the icon call
// up the hub, and the headless shell's answer.
#include "app/Tray.h"

#include "HeadlessShellHome.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace lumo::app {
namespace {

using shell::TrayIconEvent;

TEST(Tray, TheMenuIsOpenHubASeparatorAndQuit) {
  std::vector<std::string> entries;
  // Each menu item is flattened to one string, "-" for a separator or id, space and label for an
  // item, so a single comparison checks order, ids and labels together. A kind that is neither
  // becomes "?" and fails it.
  for (const shell::MenuItem& item : tray_menu_items())
    entries.push_back(item.kind == shell::MenuItem::Kind::Separator ? "-"
                      : item.kind == shell::MenuItem::Kind::Item    ? item.id + " " + item.label
                                                                    : "?");
  EXPECT_EQ(entries, (std::vector<std::string>{"menu_hub Open Hub", "-", "quit_lumo Quit"}));
}

TEST(Tray, TheIconIsTheFirstPngOfTheConfigurationBesideTheProgram) {
  testing::TempDir folder;
  // The .ico stands between the two PNGs so that it can be the only file present: the lookup must
  // then still answer nullopt, which shows that the ending counts and not just the file's
  // existence.
  constexpr std::string_view kIcons[] = {"icons/32x32.png", "icons/icon.ico", "icons/128x128.png"};
  EXPECT_EQ(default_window_icon(folder.path(), kIcons), std::nullopt);
  std::filesystem::create_directories(folder.path() / "icons");
  std::ofstream(folder.path() / "icons/icon.ico") << "ico";
  EXPECT_EQ(default_window_icon(folder.path(), kIcons), std::nullopt);
  std::ofstream(folder.path() / "icons/128x128.png") << "png";
  EXPECT_EQ(default_window_icon(folder.path(), kIcons), folder.path() / "icons/128x128.png");
  // A folder by that name is no picture.
  std::filesystem::create_directories(folder.path() / "icons/32x32.png");
  // icons/32x32.png comes first in the list and exists now, but as a directory, so the answer must
  // stay the later 128x128.png.
  EXPECT_EQ(default_window_icon(folder.path(), kIcons), folder.path() / "icons/128x128.png");
}

TEST(Tray, OnlyAReleasedLeftClickCallsUpTheHub) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  struct Row {
    TrayIconEvent event;
    bool shows;
  };
  // The first row is the one accepted event. Every other row differs from it in exactly one field
  // (button, released or kind), so a failing row names the condition that broke.
  const Row rows[] = {
      {{Kind::Click, Button::Left, true}, true},        {{Kind::Click, Button::Middle, true}, false},
      {{Kind::Click, Button::Left, false}, false},      {{Kind::Click, Button::Right, true}, false},
      {{Kind::DoubleClick, Button::Left, true}, false}, {{Kind::Enter, Button::Left, true}, false},
      {{Kind::Move, Button::Left, true}, false},        {{Kind::Leave, Button::Left, true}, false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(tray_click_shows_hub(row.event), row.shows)
        << int(row.event.kind) << " " << int(row.event.button) << " " << row.event.released;
}

class TrayHeadlessTest : public ::testing::Test, protected testing::HeadlessShellHome {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_shell()); }
};

TEST_F(TrayHeadlessTest, TheHeadlessShellHasNoTray) {
  shell::NoTrayListener none;
  // The real menu is passed, so the refusal does not come from an empty one. The message is read
  // only after the assertion that there is no value, since error() needs a failed result.
  auto set = shell->set_tray(shell::TraySpec{"lumo", "Lumo", {}, tray_menu_items()}, none);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().message(), "this shell has no tray");
}

}  // namespace
}  // namespace lumo::app
