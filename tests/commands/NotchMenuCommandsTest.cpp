// The notch menu's choices as the page sends them: the tasks board opened from the menu is
// announced as opened "via" the menu, and the source goes back to the notch icon afterwards.
#include "commands/NotchMenuCommands.h"

#include "CommandFixture.h"
#include "commands/AppWindows.h"
#include "backend/AnalyticsQueue.h"
#include "commands/BoardVisibility.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "TempDir.h"
#include "voice/routing/ProjectVocabulary.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace lumo::commands {
namespace {

// The windows asked for, in order; the source the board's announcement would record is read as
// the board is asked for, as the application's opener does.
class MenuWindows final : public AppWindows {
 public:
  explicit MenuWindows(BoardToggleSource& source) : m_source(source) {}
  Result<void> on_window_thread(std::string_view, Job job) override { return job(); }
  Result<void> show_aux_window(std::string_view kind, bool main_view) override {
    std::lock_guard guard(m_mutex);
    asked.push_back(std::string(kind) + (main_view ? " main" : ""));
    if (kind == "board") via.push_back(m_source.take());
    return {};
  }

  std::mutex m_mutex;
  std::vector<std::string> asked;
  std::vector<std::string> via;

 private:
  BoardToggleSource& m_source;
};

class NotchMenuCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    stand_ins.windows = &windows;
    stand_ins.board_source = &source;
    add_notch_menu_commands(*registry);
  }

  BoardToggleSource source;
  MenuWindows windows{source};
};

TEST_F(NotchMenuCommandsTest, TheBoardOpenedFromTheMenuIsAnnouncedAsTheMenus) {
  auto picked = call("notch_menu_pick", R"({"id":"menu_progress"})");
  ASSERT_TRUE(picked.ok) << picked.body;
  // The hub from the menu leaves the board's source alone.
  ASSERT_TRUE(call("notch_menu_pick", R"({"id":"menu_hub"})").ok);
  EXPECT_EQ(windows.asked, (std::vector<std::string>{"board main", "hub main"}));
  EXPECT_EQ(windows.via, std::vector<std::string>{"menu"});
  // Used once: the next toggle without a word from the menu is the notch icon's.
  EXPECT_EQ(source.take(), "notch_icon");
}

TEST_F(NotchMenuCommandsTest, EachIdDoesItsOwnThingAndOthersNothing) {
  for (const char* id : {"menu_settings", "menu_hub", "menu_report", "menu_shape_handle", "menu_shape_square",
                         "MENU_HUB", "menu_nothing", ""}) {
    auto picked = call("notch_menu_pick", nlohmann::json{{"id", id}}.dump());
    ASSERT_TRUE(picked.ok) << id << ": " << picked.body;
  }
  // The report page is the hub's.
  EXPECT_EQ(windows.asked, (std::vector<std::string>{"settings main", "hub main", "hub main"}));
  std::vector<std::string> actions;
  for (const backend::AnalyticsEvent& event : context->backend.analytics.queued())
    if (event.name == "ui_action") actions.push_back(event.props);
  EXPECT_EQ(actions, (std::vector<std::string>{R"({"area":"notch","action":"report_menu"})",
                                               R"({"area":"notch","action":"shape_menu","kind":"handle"})"}));
  EXPECT_EQ(data.read_config().value("notch_shape", ""), "handle");
}

// A chat picked by the words the user said rather than by its id: when no chat's name fits, the
// words are matched against what the open chats are about, and the code names of a chat's files
// that they mention count, as in the voice's own lookups.
TEST_F(NotchMenuCommandsTest, AChatNamedInWordsCountsTheCodeNamesOfItsFiles) {
  lumo::testing::TempDir shop;
  ASSERT_EQ(std::system(("git init -q '" + shop.path().string() + "'").c_str()), 0);
  std::ofstream(shop.path() / "checkout_form.ts") << "export function submitOrder() {}\n";
  const std::string folder = shop.path().string();
  ASSERT_TRUE(data.write_config_value("recent_projects", nlohmann::ordered_json::array({{{"folder", folder}}})));
  records::Session paying = store::create_session(data, folder, "claude");
  paying.title = "Payment page";
  store::save_session(data, folder, paying);

  const std::string words = R"({"sid":"the one with checkout_form.ts"})";
  auto unnamed = call("notch_pick_chat", words);
  ASSERT_FALSE(unnamed.ok);
  EXPECT_EQ(unnamed.body, "no session matches \"the one with checkout_form.ts\"");

  voice::routing::ProjectVocabulary vocabulary{{git, clock, log}};
  vocabulary.build_vocabulary(folder);
  stand_ins.vocabulary = &vocabulary;
  auto named = call("notch_pick_chat", words);
  ASSERT_FALSE(named.ok);
  const std::string shop_name = shop.path().filename().string();
  EXPECT_EQ(named.body, "ambiguous — ask the user (best guess " + shop_name + "/root \"Payment page\")")
      << "a chat whose file the words name is the best guess, to confirm";
  stand_ins.vocabulary = nullptr;
}

}  // namespace
}  // namespace lumo::commands
