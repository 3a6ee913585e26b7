// The notch menu's choices as the page sends them: the tasks board opened from the menu is
// announced as opened "via" the menu, and the source goes back to the notch icon afterwards.
#include "commands/NotchMenuCommands.h"

#include "CommandFixture.h"
#include "commands/AppWindows.h"
#include "backend/AnalyticsQueue.h"
#include "commands/BoardVisibility.h"
#include "platform/DataFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace lumo::commands
