#include "commands/LoopCommands.h"

#include "BridgeCommandFixture.h"
#include "commands/AskCommands.h"
#include "store/ChatStore.h"
#include "turn/ReviewState.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {
namespace {

using LoopJson = nlohmann::json;

class LoopCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    add_loop_commands(*registry);
    add_ask_commands(*registry);
    std::filesystem::create_directories(project);
    sid = store::create_session(data, project.string(), "claude").id;
    start_bridge();
  }
  std::filesystem::path project = home / "code" / "app";
  std::string sid;
};

TEST_F(LoopCommandsTest, TheUserStartsListsAndStopsAChatsLoop) {
  EXPECT_EQ(value("loop_list", LoopJson::object()), LoopJson::array());
  EXPECT_EQ(value("chain_list", LoopJson::object()), LoopJson::array());
  EXPECT_EQ(value("loop_stop", {{"folder", project.string()}, {"sid", sid}}), false);

  EXPECT_EQ(error("loop_start", {{"folder", project.string()}, {"sid", sid}, {"arg", "5m x0 check"}}),
            "Say how many times — x6 runs it 6 times");
  EXPECT_EQ(error("loop_start", {{"folder", project.string()}, {"sid", sid}}), "invalid args `arg` for command `loop_start`: command loop_start missing required key arg");
  EXPECT_EQ(value("loop_start", {{"folder", project.string()}, {"sid", sid}, {"arg", "every 2h x3 run the tests"}}),
            "Loop started in this chat: every 2 h — “run the tests”. The first run is now. It ends after 3 runs, or "
            "in 7 days at the latest.");
  LoopJson loops = value("loop_list", LoopJson::object());
  // One entry: the two refused starts above left nothing behind.
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0]["sid"], sid);
  EXPECT_EQ(loops[0]["by"], "you");
  EXPECT_EQ(loops[0]["times"], 3);

  EXPECT_EQ(value("loop_stop", {{"folder", project.string()}, {"sid", sid}}), true);
  // true means that a loop was stopped, so the second call, with none left, answers false.
  EXPECT_EQ(value("loop_stop", {{"folder", project.string()}, {"sid", sid}}), false);
  EXPECT_EQ(value("loop_list", LoopJson::object()), LoopJson::array());
}

TEST_F(LoopCommandsTest, TheReviewWindowReadsItsWaitingRequest) {
  EXPECT_EQ(value("review_get", LoopJson::object()), nullptr);
  turn::ReviewState review;
  stand_ins.review = &review;
  // A state with no request set reads the same as no state at all.
  EXPECT_EQ(value("review_get", LoopJson::object()), nullptr);
  review.set(records::JsonValue(nlohmann::ordered_json{{"instruction", "Run the tests"}, {"may_join", true}}));
  EXPECT_EQ(value("review_get", LoopJson::object()), (LoopJson{{"instruction", "Run the tests"}, {"may_join", true}}));
}

}  // namespace
}  // namespace lumo::commands
