// The hub's commands over the real bridge: the hand-overs answered once, the attention list and
// the cached link icons.
#include "commands/HubCommands.h"

#include "BridgeCommandFixture.h"
#include "commands/HubHandOver.h"
#include "records/LinkIcon.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "turn/QuestionFlow.h"
#include "turn/StoreChatFacts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace lumo::commands {
namespace {

using HubJson = nlohmann::json;

class HubCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    add_hub_commands(*registry);
    stand_ins.hub = &hub;
    start_bridge();
  }

  HubHandOver hub;
};

TEST_F(HubCommandsTest, EachHandOverIsAnsweredOnceThenNull) {
  EXPECT_EQ(value("hub_take_settings_page", HubJson::object()), nullptr);
  EXPECT_EQ(value("hub_take_report", HubJson::object()), false);

  hub.queue_settings_page("voice");
  hub.queue_open_chat({"/p", "chat-1", "board"});
  hub.queue_new_project("/new");
  hub.queue_report();
  EXPECT_EQ(value("hub_take_settings_page", HubJson::object()), "voice");
  EXPECT_EQ(value("hub_take_open_chat", HubJson::object()), (HubJson{{"folder", "/p"}, {"sid", "chat-1"}, {"via", "board"}}));
  EXPECT_EQ(value("hub_take_new_project", HubJson::object()), "/new");
  EXPECT_EQ(value("hub_take_report", HubJson::object()), true);
  for (const char* command : {"hub_take_settings_page", "hub_take_open_chat", "hub_take_new_project"})
    EXPECT_EQ(value(command, HubJson::object()), nullptr) << command;
  EXPECT_EQ(value("hub_take_report", HubJson::object()), false);

  // A later hand-over replaces one not taken yet.
  hub.queue_new_project("/a");
  hub.queue_new_project("/b");
  EXPECT_EQ(value("hub_take_new_project", HubJson::object()), "/b");
}

TEST_F(HubCommandsTest, AttentionListDecodesItsFolders) {
  EXPECT_EQ(value("attention_list", {{"folders", HubJson::array()}}), HubJson::array());
  EXPECT_EQ(value("attention_list", {{"folders", {home.path().string()}}}), HubJson::array());
  struct Case {
    HubJson args;
    std::string error;
  };
  const Case cases[] = {
      {HubJson::object(), "invalid args `folders` for command `attention_list`: command attention_list missing required key folders"},
      {{{"folders", {"/a", 5}}}, "invalid args `folders` for command `attention_list`: invalid type: integer `5`, expected a string"},
      {{{"folders", "/a"}}, "invalid args `folders` for command `attention_list`: invalid type: string \"/a\", expected a sequence"},
  };
  for (const Case& c : cases) EXPECT_EQ(error("attention_list", c.args), c.error) << c.args.dump();
}

// The chats of the named projects that a card waits on, and no others: a chat of another
// project, a chat without a card and a card whose chat has no record are left out.
TEST_F(HubCommandsTest, AttentionListGivesTheChatsOfTheFoldersThatACardWaitsOn) {
  testing::stand_in::DroppedEvents events;
  turn::StoreChatFacts facts{data, nullptr, events};
  testing::stand_in::QuietAsk window;
  turn::AskState cards;
  turn::QuestionFlow flow{cards, window, facts, log};
  stand_ins.questions = &flow;
  const std::filesystem::path a = home.path() / "a", b = home.path() / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  const std::string in_a = store::create_session(data, a.string(), "claude").id;
  store::create_session(data, a.string(), "claude");  // no card
  const std::string in_b = store::create_session(data, b.string(), "codex").id;
  std::uint64_t id = 0;
  for (const std::string& sid : {in_a, in_b, in_a, std::string("no-such-chat")})
    ASSERT_TRUE(cards.add_card(++id, sid, records::JsonValue(HubJson{{"questions", HubJson::array()}}), nullptr));

  auto sorted = [](HubJson list) {
    std::sort(list.begin(), list.end());
    return list;
  };
  EXPECT_EQ(value("attention_list", {{"folders", {a.string()}}}), (HubJson{in_a}));
  EXPECT_EQ(sorted(value("attention_list", {{"folders", {a.string(), b.string()}}})), sorted(HubJson{in_a, in_b}));
  EXPECT_EQ(value("attention_list", {{"folders", {(home.path() / "c").string()}}}), HubJson::array());
  (void)cards.answer_all(records::JsonValue(HubJson::object()));
  EXPECT_EQ(value("attention_list", {{"folders", {a.string(), b.string()}}}), HubJson::array());
}

TEST_F(HubCommandsTest, FaviconAllGivesTheFreshIconsOnly) {
  EXPECT_EQ(value("favicon_all", HubJson::object()), HubJson::object());

  const std::uint64_t now = 1'800'000'000;
  clock.set_wall(now * 1000);
  const std::filesystem::path folder = home.path() / ".lumo" / "favicons";
  std::filesystem::create_directories(folder);
  auto put = [&](const std::string& name, const records::link_icon::Entry& entry) {
    testing::write_text(folder / name, records::write_link_icon_entry(entry));
  };
  put("fresh.example.org.json", records::found_icon_entry("image/png", "PNG", now - 100));
  put("old.example.org.json", records::found_icon_entry("image/png", "PNG", now - records::kIconFreshSeconds));
  put("none.example.org.json", records::no_icon_entry(now));
  put("fresh.example.org.txt", records::found_icon_entry("image/png", "PNG", now));
  testing::write_text(folder / "broken.example.org.json", "{not json");

  EXPECT_EQ(value("favicon_all", HubJson::object()), (HubJson{{"fresh.example.org", "data:image/png;base64,UE5H"}}));
}

}  // namespace
}  // namespace lumo::commands
