#include "platform/Home.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumo::platform {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(Home, HomeDirIsHomeWhenSetAndNotEmpty) {
  {
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(home_dir(), std::filesystem::path("/home/someone"));
  }
  {
    ScopedEnv home("HOME", "");
    EXPECT_EQ(home_dir(), std::nullopt);
  }
  {
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(home_dir(), std::nullopt);
  }
}

TEST(Home, AppDataFolder) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(appdata_dir("/home/someone"), std::filesystem::path("/cfg/com.brellin.talkloom"));
    // Another home than the user's own is not redirected.
    EXPECT_EQ(appdata_dir("/home/other"), std::filesystem::path("/home/other/.config/com.brellin.talkloom"));
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(appdata_dir("/home/someone"),
            std::filesystem::path("/home/someone/.config/com.brellin.talkloom"));
}

}  // namespace
}  // namespace lumo::platform
