// The notch bar's page telling the shade sampler where the bar rests, over the real bridge: the
// rectangle stored (a new one counted as a change, the same one not), cleared by null or by
// leaving it out, the sampler woken each time, and malformed rectangles refused.
#include "commands/NotchShadeCommands.h"

#include "BridgeCommandFixture.h"
#include "surfaces/NotchShade.h"
#include "surfaces/NotchShared.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace lumo::commands {
namespace {

using ShadeJson = nlohmann::json;

class NotchShadeCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    add_notch_shade_commands(*registry);
    ASSERT_TRUE(stand_ins.notch->shade_wake.set([this] { ++wakes; }));
    start_bridge();
  }

  std::atomic<int> wakes = 0;
};

TEST_F(NotchShadeCommandsTest, RestIsStoredClearedAndWakesTheSampler) {
  surfaces::NotchShade& shade = *stand_ins.shade;
  EXPECT_EQ(value("notch_win_shade", {{"rest", {10, 5.5, 100, 20}}}), nullptr);
  ASSERT_TRUE(shade.rest().has_value());
  EXPECT_EQ(shade.rest()->x, 10);
  EXPECT_EQ(shade.rest()->y, 5.5);
  EXPECT_EQ(shade.rest()->w, 100);
  EXPECT_EQ(shade.rest()->h, 20);
  EXPECT_EQ(shade.generation(), 1u);
  EXPECT_TRUE(shade.take_force());

  EXPECT_EQ(value("notch_win_shade", {{"rest", {10, 5.5, 100, 20}}}), nullptr);
  EXPECT_EQ(shade.generation(), 1u);
  EXPECT_TRUE(shade.take_force());
  EXPECT_EQ(value("notch_win_shade", {{"rest", nullptr}}), nullptr);
  EXPECT_FALSE(shade.rest().has_value());
  EXPECT_EQ(shade.generation(), 2u);
  EXPECT_EQ(value("notch_win_shade", {{"rest", {0, 0, 1, 1}}}), nullptr);
  EXPECT_EQ(value("notch_win_shade", ShadeJson::object()), nullptr);
  EXPECT_FALSE(shade.rest().has_value());
  EXPECT_EQ(wakes.load(), 5);

  struct Case {
    ShadeJson rest;
    std::string error;
  };
  const Case cases[] = {
      {{1, 2, 3}, "invalid args `rest` for command `notch_win_shade`: invalid length 3, expected an array of length 4"},
      {{1, 2, 3, "4"}, "invalid args `rest` for command `notch_win_shade`: invalid type: string \"4\", expected f64"},
      {{{"x", 1}}, "invalid args `rest` for command `notch_win_shade`: invalid type: map, expected an array of 4 numbers"},
  };
  for (const Case& c : cases) EXPECT_EQ(error("notch_win_shade", {{"rest", c.rest}}), c.error) << c.rest.dump();
  EXPECT_EQ(wakes.load(), 5);
}

}  // namespace
}  // namespace lumo::commands
