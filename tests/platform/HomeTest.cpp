/*
 * Checks how the home and app data folders follow from HOME and XDG_CONFIG_HOME, each set by a
 * ScopedEnv for one scope.
 */
#include "platform/Home.h"

#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumo::platform {
namespace {

TEST(Home, HomeDirIsHomeWhenSetAndNotEmpty) {
  {
    testing::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(home_dir(), std::filesystem::path("/home/someone"));
  }
  {
    // An empty HOME counts as unset and gives nullopt, not an empty path.
    testing::ScopedEnv home("HOME", "");
    EXPECT_EQ(home_dir(), std::nullopt);
  }
  {
    testing::ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(home_dir(), std::nullopt);
  }
}

TEST(Home, AppDataFolder) {
  // Stays set for the whole test, because XDG_CONFIG_HOME applies only when the home passed in is
  // this one.
  testing::ScopedEnv home("HOME", "/home/someone");
  {
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(appdata_dir("/home/someone"), std::filesystem::path("/cfg/com.brellin.talkloom"));
    // Another home than the user's own is not redirected.
    EXPECT_EQ(appdata_dir("/home/other"), std::filesystem::path("/home/other/.config/com.brellin.talkloom"));
  }
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(appdata_dir("/home/someone"),
            std::filesystem::path("/home/someone/.config/com.brellin.talkloom"));
}

}  // namespace
}  // namespace lumo::platform
