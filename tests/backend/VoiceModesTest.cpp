/*
 * Writes settings texts to a config file in a temporary folder and checks what the voice
 * predicates and the mode name make of each, then checks which keys voice_mode_keys lists for a
 * switched key. The first test goes through the fixture's DataFolder, so each row travels from the
 * JSON text on disk to the answers. The second needs no fixture: it passes a key and a flag and
 * compares the returned list.
 */
#include "backend/VoiceModes.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace lumo::backend {
namespace {

class VoiceModesTest : public ::testing::Test {
 protected:
  testing::FakeClock clock{1'000};
  testing::CaptureLogger log;
  testing::TempDir home;
  // Built from the three members above, so it must stay declared after them: members are
  // initialized in declaration order.
  platform::DataFolder data{home.path(), clock, log};
};

TEST_F(VoiceModesTest, PredicatesAndModeNameFollowTheKeysThatHoldTrue) {
  struct Case {
    const char* settings;
    bool super_plus, super, mega, cross_chat;
    const char* mode;
  };
  // super_plus also counts as super, but super does not count as super_plus. With mega and
  // super_plus both true, both predicates hold and the name is "mega". With no key true the name
  // falls back to "session".
  const Case cases[] = {
      {"{}", false, false, false, false, "session"},
      {R"({"voice_super_plus": true})", true, true, false, true, "super_plus"},
      {R"({"voice_super": true})", false, true, false, true, "super"},
      {R"({"voice_router": true})", false, false, false, true, "router"},
      {R"({"voice_mega": true})", false, false, true, true, "mega"},
      {R"({"voice_mega": true, "voice_super_plus": true})", true, true, true, true, "mega"},
      // Only the JSON value true turns a mode on.
      {R"({"voice_mega": "true", "voice_super": 1, "voice_router": null})", false, false, false, false,
       "session"},
      {R"({"voice_mega": false})", false, false, false, false, "session"},
      // A settings file that is not an object reads as empty.
      {"[true]", false, false, false, false, "session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // reads below. Opening it truncates the row before.
    std::ofstream(*data.config_file_path()) << c.settings;
    EXPECT_EQ(voice_super_plus_on(data), c.super_plus);
    EXPECT_EQ(voice_super_on(data), c.super);
    EXPECT_EQ(voice_mega_on(data), c.mega);
    EXPECT_EQ(cross_chat_voice_on(data), c.cross_chat);
    EXPECT_EQ(voice_mode_name(data), c.mode);
  }
}

TEST(VoiceModeKeysTest, TurningOneModeOnNamesTheOtherThreeInOrder) {
  using Keys = std::vector<std::string>;
  struct Case {
    const char* key;
    bool turning_on;
    Keys expected;
  };
  // The order is router, super, super_plus, mega, with the key itself left out. Turning a mode
  // off, or passing a key that is not exactly one of the four, gives an empty list.
  const Case cases[] = {
      {"voice_mega", true, {"voice_router", "voice_super", "voice_super_plus"}},
      {"voice_super", true, {"voice_router", "voice_super_plus", "voice_mega"}},
      {"voice_router", true, {"voice_super", "voice_super_plus", "voice_mega"}},
      {"voice_super_plus", true, {"voice_router", "voice_super", "voice_mega"}},
      {"voice_mega", false, {}},
      {"analytics", true, {}},
      {"voice_megas", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(voice_mode_keys(c.key, c.turning_on), c.expected);
  }
}

}  // namespace
}  // namespace lumo::backend
