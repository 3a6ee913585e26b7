// The floating windows' sizes over the real bridge: kept in the settings as given, cleared by a
// partial size, refused without their numbers.
#include "commands/FloatWindowCommands.h"

#include "BridgeCommandFixture.h"
#include "platform/DataFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {
namespace {

using SizeJson = nlohmann::json;

class FloatWindowCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    add_float_window_commands(*registry);
    start_bridge();
  }
};

// The two commands treat a missing number differently: progress_size_set clears its stored size
// and answers null, while board_size_set refuses the call.
TEST_F(FloatWindowCommandsTest, SizesAreKeptAsGivenAndAPartialOneClears) {
  EXPECT_EQ(value("board_size_set", {{"w", 320}, {"h", 600.5}}), nullptr);
  EXPECT_EQ(value("progress_size_set", {{"w", 300}, {"h", 320}}), nullptr);
  // Comparing the dumped text also fixes the key order and the number form: the integer 320 is
  // stored as the floating-point 320.0.
  EXPECT_EQ(data.read_config()["board_size"].dump(), R"({"w":320.0,"h":600.5})");
  EXPECT_EQ(data.read_config()["progress_size"].dump(), R"({"w":300.0,"h":320.0})");

  EXPECT_EQ(value("progress_size_set", {{"w", 300}}), nullptr);
  EXPECT_TRUE(data.read_config()["progress_size"].is_null());

  EXPECT_EQ(error("board_size_set", {{"w", 320}}),
            "invalid args `h` for command `board_size_set`: command board_size_set missing required key h");
  EXPECT_NE(error("board_size_set", {{"w", "wide"}, {"h", 1}}).find("invalid args `w`"), std::string::npos);
  // Neither refused call may touch the stored size, so the value from the first call is still
  // there.
  EXPECT_EQ(data.read_config()["board_size"].dump(), R"({"w":320.0,"h":600.5})");
}

}  // namespace
}  // namespace lumo::commands
