// The bubble's, the notch menu's and the floating windows' commands through the running
// application (`lumo --headless`) over its bridge, as their pages call them. Without a display the
// notch bar is never placed and the menu is drawn by the page.
#include "Eventually.h"
#include "HeadlessPage.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class NotchSurfacesAppTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    start({"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY="});
  }
  void TearDown() override { stop(); }

  // In the file's own key order.
  nlohmann::ordered_json settings() {
    std::stringstream text;
    text << std::ifstream(home / ".lumo" / "config.json").rdbuf();
    return text.str().empty() ? nlohmann::ordered_json::object() : nlohmann::ordered_json::parse(text.str());
  }

  // The reply's value with its keys in the order the core wrote them.
  nlohmann::ordered_json ordered_value(const std::string& command) {
    const std::uint64_t id = ++next_id;
    page->send(Json{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", Json::object()}}.dump());
    while (auto frame = page->receive()) {
      auto parsed = nlohmann::ordered_json::parse(*frame);
      if (parsed["type"] == "reply" && parsed["id"] == id) return parsed["value"];
    }
    return nullptr;
  }

  // The next event of that name on `socket`; null when none comes in time.
  static Json event_on(testing::BridgeSocket& socket, const std::string& name) {
    while (auto frame = socket.receive()) {
      Json parsed = Json::parse(*frame);
      if (parsed["type"] == "event" && parsed["event"] == name) return parsed;
    }
    return Json();
  }

  static std::vector<std::string> item_ids(const Json& reply) {
    std::vector<std::string> ids;
    for (const Json& item : reply["value"]["items"]) ids.push_back(item["kind"] == "separator" ? "-" : item["id"].get<std::string>());
    return ids;
  }

  testing::TempDir home;
};

TEST_F(NotchSurfacesAppTest, TheBubbleKeepsItsContentAndHandsItToItsPage) {
  auto bubble = open_page("bubble");
  ASSERT_TRUE(bubble->is_open());
  const Json content = {{"text", "Claude finished"}, {"sid", "abc"}};
  EXPECT_EQ(invoke("bubble_set", {{"content", content}})["ok"], true);
  EXPECT_EQ(event_on(*bubble, "lumo://bubble")["payload"], content);
  EXPECT_EQ(invoke_in("bubble", "bubble_get", Json::object())["value"], content);

  // The bubble's page reports its size; the bar was never placed, which the log says.
  EXPECT_EQ(invoke_in("bubble", "bubble_size", {{"width", 180.2}, {"height", 36}})["ok"], true);
  EXPECT_TRUE(app->wait_for_err("[bubble] the notch isn't placed yet", 30s)) << app->err();

  EXPECT_EQ(invoke("bubble_set", {{"content", nullptr}})["ok"], true);
  EXPECT_TRUE(event_on(*bubble, "lumo://bubble")["payload"].is_null());
  EXPECT_TRUE(invoke_in("bubble", "bubble_get", Json::object())["value"].is_null());

  // The bubble's click and hover, from its own page, go to the bar.
  EXPECT_EQ(invoke_in("bubble", "bubble_click", Json::object())["ok"], true);
  EXPECT_TRUE(next_event("lumo://bubble-click")["payload"].is_null());
  EXPECT_EQ(invoke_in("bubble", "bubble_hover", {{"on", true}})["ok"], true);
  EXPECT_EQ(next_event("lumo://bubble-hover")["payload"], true);
  EXPECT_EQ(invoke_in("bubble", "bubble_hover", Json::object())["ok"], false);
}

TEST_F(NotchSurfacesAppTest, WithoutNativeMenusTheNotchMenuIsDrawnByThePage) {
  EXPECT_EQ(ordered_value("notch_metrics").dump(),
            R"({"has_notch":false,"notch_width":0.0,"safe_area_top":0.0,"menu_bar_height":24.0})");

  Json menu = invoke("show_notch_menu", Json::object());
  ASSERT_EQ(menu["ok"], true) << menu.dump();
  EXPECT_EQ(item_ids(menu), (std::vector<std::string>{"menu_settings", "menu_hub", "menu_progress", "menu_report", "-",
                                                      "menu_shape_notch", "menu_shape_line", "menu_shape_handle", "-",
                                                      "quit_lumo"}));
  const Json& items = menu["value"]["items"];
  EXPECT_EQ(items[3]["label"], "Report a problem\u2026");
  EXPECT_EQ(items[6]["checked"], true);  // "line" when no shape is set
  EXPECT_EQ(items[5]["checked"], false);
  EXPECT_EQ(items[9]["label"], "Quit Lumo");
  EXPECT_EQ(items[9]["accelerator"], "CmdOrCtrl+Q");
  EXPECT_EQ(item_ids(invoke("show_notch_menu", {{"settingUp", true}})),
            (std::vector<std::string>{"menu_settings", "menu_hub", "menu_progress", "menu_report", "-", "quit_lumo"}));
  EXPECT_EQ(item_ids(invoke("show_notch_menu", {{"settingUp", nullptr}})).size(), 10u);

  // The page's choice: a shape is saved and announced, and checked in the next menu.
  EXPECT_EQ(invoke("notch_menu_pick", {{"id", "menu_shape_notch"}})["ok"], true);
  EXPECT_EQ(next_event("lumo://notch-shape")["payload"], "notch");
  EXPECT_EQ(settings()["notch_shape"], "notch");
  EXPECT_EQ(invoke("show_notch_menu", Json::object())["value"]["items"][5]["checked"], true);

  // The report item opens the hub on its report page, which takes it once.
  auto hub = open_page("hub");
  ASSERT_TRUE(hub->is_open());
  EXPECT_EQ(invoke("notch_menu_pick", {{"id", "menu_report"}})["ok"], true);
  EXPECT_EQ(event_on(*hub, "lumo://hub-report")["event"], "lumo://hub-report");
  EXPECT_EQ(invoke_in("hub", "hub_take_report", Json::object())["value"], true);
  EXPECT_EQ(invoke_in("hub", "hub_take_report", Json::object())["value"], false);
  // An unknown id does nothing.
  EXPECT_EQ(invoke("notch_menu_pick", {{"id", "menu_nothing"}})["ok"], true);
}

TEST_F(NotchSurfacesAppTest, TheFloatingWindowsCommands) {
  // Each floating window's page sends its own frame. The calling window cannot be measured on a
  // screen here: the page's numbers are saved.
  EXPECT_EQ(invoke_in("progress", "progress_pos_set", {{"x", 100}, {"y", 50}})["ok"], true);
  EXPECT_EQ(settings()["progress_pos"].dump(), R"({"x":100.0,"y":50.0,"logical":true})");
  Json refused = invoke_in("board", "board_pos_set", {{"x", "100"}, {"y", 50}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_NE(refused["error"].get<std::string>().find("x"), std::string::npos) << refused.dump();
  EXPECT_FALSE(settings().contains("board_pos"));

  EXPECT_EQ(invoke("board_visible", Json::object())["value"], false);
  EXPECT_EQ(invoke_in("progress", "progress_rows", Json::object())["value"], Json::array());
  EXPECT_EQ(invoke("notch_chats", Json::object())["value"], Json::array());
  EXPECT_EQ(invoke_in("board", "board_route", {{"folder", home.path().string()}, {"sid", "gone-chat"}})["error"],
            "That chat is gone.");
  EXPECT_EQ(invoke("notch_pick_chat", {{"sid", "gone-chat"}})["error"], "no session matches \"gone-chat\"");

  // The board toggles: opened from the menu it is shown, asked again it is hidden.
  EXPECT_EQ(invoke("open_aux_window", {{"kind", "board"}})["ok"], true);
  EXPECT_EQ(invoke("board_visible", Json::object())["value"], true);
  EXPECT_EQ(invoke("open_aux_window", {{"kind", "board"}})["ok"], true);
  EXPECT_EQ(invoke("board_visible", Json::object())["value"], false);
}

// A row held on the board holds the push-to-talk down and unmutes the microphone, which hears
// meanwhile; the release lets go and mutes it again. A board page that goes away before the
// release (closed, loaded again, its process ended) does both for it.
TEST_F(NotchSurfacesAppTest, ABoardPageThatLeavesMidHoldLetsGoOfThePushToTalkAndMutes) {
  auto key_held = [this] { return invoke("mic_status", Json::object())["value"]["key"] == true; };
  auto muted = [this] { return invoke("mic_muted", Json::object())["value"] == true; };
  std::unique_ptr<testing::BridgeSocket>& board = other_pages["board"];
  board = open_page("board");
  ASSERT_TRUE(board && board->is_open());
  const std::pair<const char*, Json> hold[] = {{"voice_ptt", {{"down", true}}},
                                               {"mic_set_muted", {{"muted", false}}}};
  for (const auto& [command, args] : hold) {
    const Json reply = invoke_in("board", command, args);
    ASSERT_EQ(reply["ok"], true) << command << ": " << reply.dump();
  }
  EXPECT_TRUE(key_held());
  EXPECT_FALSE(muted());

  board.reset();
  EXPECT_TRUE(testing::eventually([&] { return !key_held() && muted(); }))
      << "held " << key_held() << ", muted " << muted();
}

}  // namespace
}  // namespace lumo::app
