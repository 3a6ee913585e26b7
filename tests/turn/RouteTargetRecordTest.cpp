// Where a spoken request is going, as its records keep it, from real chat records of two recent
// projects.
#include "turn/RouteTargetRecord.h"

#include "TwoProjectChats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace lumo::turn {
namespace {

using Json = nlohmann::ordered_json;

class RouteTargetRecordTest : public ::testing::Test, protected lumo::testing::TwoProjectChats {
 protected:
  RouteTargetRecordTest() : TwoProjectChats(1'000'000) {}
  void SetUp() override {
    write_recent_projects(std::nullopt);
    save_chat(shop, "open-1", 2000, "idle", false, false);
    save_chat(blog, "open-2", 1000, "running", false, false);
  }
  void one_voice_for_all(bool on) {
    Json config = Json::parse(std::ifstream(*data.config_file_path()));
    config["voice_mega"] = on;
    std::ofstream(*data.config_file_path()) << config.dump();
  }
};

TEST_F(RouteTargetRecordTest, TargetsAndCandidates) {
  const Json shop_chat = {{"sid", "open-1"}, {"project", "shop"}, {"workspace", "root"},
                          {"title", "New session"}, {"agent", "Claude Code"}, {"about", ""}};
  Json record = route_candidates_json(data, shop.string(), std::string("open-1"), true);
  EXPECT_EQ(record["target"], shop_chat);
  EXPECT_EQ(record["routed"], true);
  // No cross-chat voice: no candidates, however many chats there are.
  EXPECT_EQ(record["router"], false);
  EXPECT_EQ(record["candidates"], Json::array());

  // A chat no candidate has keeps its id, the folder's name, and nothing else.
  record = route_candidates_json(data, "/work/projects/app", std::string("gone"), false);
  EXPECT_EQ(record.dump(), Json({{"target", {{"sid", "gone"}, {"project", "app"}, {"workspace", ""}, {"title", ""},
                                             {"agent", ""}}},
                                 {"routed", false},
                                 {"router", false},
                                 {"candidates", Json::array()}})
                               .dump());
  EXPECT_EQ(route_candidates_json(data, shop.string(), std::nullopt, false)["target"]["sid"], nullptr);

  one_voice_for_all(true);
  record = route_candidates_json(data, shop.string(), std::string("open-1"), true);
  EXPECT_EQ(record["router"], true);
  ASSERT_EQ(record["candidates"].size(), 2u);
  EXPECT_EQ(record["candidates"][0], shop_chat);
  EXPECT_EQ(record["candidates"][1]["sid"], "open-2");
}

}  // namespace
}  // namespace lumo::turn
