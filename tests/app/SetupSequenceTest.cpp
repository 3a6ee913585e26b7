#include "app/SetupSequence.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::app {
namespace {

using OrderedJson = nlohmann::ordered_json;

TEST(SetupSequenceTest, RetiresOnlyTheVoiceModesThatAreOn) {
  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  const OrderedJson before = {{"voice_router", false}, {"voice_super", true}, {"voice_super_plus", "true"},
                       {"voice_mega", true}};
  ASSERT_TRUE(data.write_config_value("voice_router", false));
  for (const auto& [key, value] : before.items()) ASSERT_TRUE(data.write_config_value(key, value));

  retire_voice_modes(data, log);
  OrderedJson after = before;
  after["voice_super"] = false;
  EXPECT_EQ(data.read_config(), after);
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] voice modes no longer offered, turned off: voice_super"));

  // The next start finds nothing to turn off: no write, no line.
  const auto written = std::filesystem::last_write_time(home / ".lumo/config.json");
  const std::size_t lines = log.lines().size();
  retire_voice_modes(data, log);
  EXPECT_EQ(std::filesystem::last_write_time(home / ".lumo/config.json"), written);
  EXPECT_EQ(log.lines().size(), lines);
}

}  // namespace
}  // namespace lumo::app
