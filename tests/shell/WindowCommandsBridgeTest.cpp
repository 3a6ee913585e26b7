// The bridge lets each window's page call only the application commands of its own list: a page
// connected under a window's label is refused a command of another window before any command runs.
#include "BridgeFixture.h"
#include "config/WindowCommands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace lumo::shell {
namespace {

class WindowCommandsBridgeTest : public BridgeTest {
 protected:
  WindowCommandsBridgeTest() { command_rule = builtin_command_rule(); }

  void SetUp() override {
    BridgeTest::SetUp();
    // Every command that gets through is served, so a refusal can only be the window check's;
    // every name but "no_such_command" is a command.
    shell->set_command_handler(served);
  }

  class ServedCommands final : public CommandHandler {
   public:
    bool contains(std::string_view command) const override { return command != "no_such_command"; }
    bool invokes_anywhere(std::string_view) const override { return false; }
    bool invoke(Invocation&& invocation) override {
      ++count;
      invocation.responder.resolve(JsonText{Json(invocation.command).dump()});
      return true;
    }
    std::atomic<int> count = 0;
  };
  ServedCommands served;
};

TEST_F(WindowCommandsBridgeTest, ServesEachWindowItsOwnCommandsAndRefusesTheOthers) {
  struct Case {
    const char* label;
    const char* inside;
    const char* outside;
  } cases[] = {
      {"hub", "chat_send", "notch_win_place"},
      {"hub", "lumo_config_set", "quit_confirm"},
      {"hub", "session_create", "quit_status"},
      // The hub's Git check may pin a git program, as the onboarding's Git step does.
      {"hub", "git_choose", "onboarding_finish"},
      // The practice card above the hub's composer follows and restarts the practice chat.
      {"hub", "practice_retry", "review_submit"},
      {"main", "notch_win_place", "chat_send"},
      {"main", "show_notch_menu", "session_delete"},
      {"ask", "ask_submit", "review_submit"},
      {"review", "review_submit", "ask_submit"},
      {"quit", "quit_confirm", "lumo_config_set"},
      {"bubble", "bubble_click", "term_write"},
      {"board", "board_route", "pr_merge"},
      {"progress", "progress_rows", "lumo_config_set"},
      {"onboarding", "lumo_config_set", "session_delete"},
      // Every page's own: the bridge's log and opening windows.
      {"quit", "js_log", "workspace_delete"},
      {"bubble", "open_aux_window", "gemini_start"},
      // The settings are a view of the hub: a window of that label is never made, and gets only
      // what every page may call.
      {"settings", "js_log", "lumo_config_set"},
  };
  std::uint64_t id = 1;
  int expected_served = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto page = BridgeSocket::open(port, bridge_target(c.label));
    ASSERT_TRUE(page->is_open());
    Json inside = invoke(*page, id++, c.inside);
    EXPECT_EQ(inside["ok"], true) << c.inside << ": " << inside.dump();
    ++expected_served;
    Json outside = invoke(*page, id++, c.outside);
    EXPECT_EQ(outside["ok"], false) << c.outside;
    EXPECT_EQ(outside["error"], std::string(c.outside) + " not allowed");
  }
  // The refused calls never reached the commands.
  EXPECT_EQ(served.count.load(), expected_served);
}

TEST_F(WindowCommandsBridgeTest, GivesAWindowOutsideTheTableNoCommandAtAll) {
  auto page = BridgeSocket::open(port, bridge_target("future"));
  ASSERT_TRUE(page->is_open());
  EXPECT_EQ(invoke(*page, 1, "js_log")["error"], "js_log not allowed");
  EXPECT_EQ(invoke(*page, 2, "lumo_config_get")["error"], "lumo_config_get not allowed");
  // A name no command has is not found, in that window as in every other.
  EXPECT_EQ(invoke(*page, 3, "no_such_command")["error"], "Command no_such_command not found");
  auto hub = BridgeSocket::open(port, bridge_target("hub"));
  ASSERT_TRUE(hub->is_open());
  EXPECT_EQ(invoke(*hub, 4, "no_such_command")["error"], "Command no_such_command not found");
  EXPECT_EQ(served.count.load(), 0);
}

}  // namespace
}  // namespace lumo::shell
