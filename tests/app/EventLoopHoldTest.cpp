// The event loop stays free while commands wait on what they work with, in the running application
// (`lumo --headless`): each case makes one command wait on something the test holds (a program that
// reads none of its typing, the settings' lock taken by another program, a git that takes its
// time), and a cheap command from another window is answered meanwhile. Lumo
// logs every command that held the loop 50 ms or more; none does.
#include "CaptureLogger.h"
#include "HeadlessPage.h"
#include "SampleRecords.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "records/Workspace.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

class EventLoopHoldTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    fs::create_directories(project);
    fs::create_directories(bin);
    // Git as the application finds it on its search path; it waits while `git_held` exists.
    std::ofstream(bin / "git") << "#!/bin/sh\nwhile [ -e '" << git_held.string()
                               << "' ]; do sleep 0.05; done\nexec /usr/bin/git \"$@\"\n";
    fs::permissions(bin / "git", fs::perms::owner_all);
    platform::DataFolder data{home.path(), base::Clock::system(), log};
    // Chat c2's workspace has lost its worktree: loading that workspace asks git about it.
    store::save_workspace(data, testing::worktree_record(project, "w1", "nile", home.path() / "gone"));
    store::save_session(data, project.string(), testing::claude_chat_record(project, "c1"));
    store::save_session(data, project.string(), testing::claude_chat_record(project, "c2", "w1"));
    start({"HOME=" + home.path().string(), "PATH=" + bin.string() + ":/usr/bin:/bin", "LUMO_BRIDGE_PORT=0",
           "DISPLAY="});
  }
  void TearDown() override {
    if (app) stop();
  }

  // Sends one call on `socket`; its id.
  std::uint64_t send(testing::BridgeSocket& socket, const std::string& command, const Json& args) {
    const std::uint64_t id = ++next_id;
    socket.send(Json{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump());
    return id;
  }
  // The reply to call `id` on `socket`; null when none comes before the socket's wait runs out.
  static Json reply_to(testing::BridgeSocket& socket, std::uint64_t id) {
    while (auto frame = socket.receive()) {
      Json parsed = Json::parse(*frame);
      if (parsed["type"] == "reply" && parsed["id"] == id) return parsed;
    }
    return Json();
  }
  // A page of the window that may call `command`, of its own (its replies are its own).
  std::unique_ptr<testing::BridgeSocket> page_for(const std::string& command) {
    return open_page(testing::window_for_command(command, "main"));
  }

  // Calls `command`, which waits until `release` runs, and a cheap command from the notch bar's page
  // meanwhile: the cheap one must be answered while the first still waits, and the first once
  // released.
  void expect_loop_free_while(const std::string& command, const Json& args, const std::function<void()>& release) {
    SCOPED_TRACE(command);
    auto heavy = page_for(command);
    ASSERT_TRUE(heavy && heavy->is_open());
    const std::uint64_t id = send(*heavy, command, args);
    const std::uint64_t cheap = send(*page, "notch_rest", {{"on", true}});
    const Json answered = reply_to(*page, cheap);
    EXPECT_EQ(answered["ok"], true) << "no answer to a cheap command while " << command << " waited";
    heavy->set_timeout(1ms);
    const Json early = reply_to(*heavy, id);
    release();
    heavy->set_timeout(60s);
    EXPECT_TRUE(early.is_null()) << command << " did not wait for what the test held: " << early.dump();
    EXPECT_FALSE(reply_to(*heavy, id).is_null()) << command << " never answered once released";
  }

  testing::TempDir home;
  lumo::testing::CaptureLogger log;
  fs::path project = home.path() / "shop";
  fs::path bin = home.path() / "bin";
  fs::path git_held = home.path() / "git-held";
};

TEST_F(EventLoopHoldTest, CommandsThatWaitLeaveTheLoopFree) {
  // Typing into a terminal whose program reads nothing is answered at once.
  const Json opened = invoke("term_open", {{"folder", project.string()}, {"sid", "c1"}, {"cols", 80}, {"rows", 24}});
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  const std::string terminal = opened["value"]["id"];
  invoke("term_write", {{"id", terminal}, {"data", "sleep 30\r"}});
  Json listed;
  for (int i = 0; i < 200 && listed["value"][0]["busy"] != "sleep 30"; ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    listed = invoke("term_list", {{"folder", project.string()}, {"sid", "c1"}});
  }
  ASSERT_EQ(listed["value"][0]["busy"], "sleep 30") << "the terminal never ran the program: " << listed.dump();
  const Json typed = invoke("term_write", {{"id", terminal}, {"data", std::string(200 * 1024, 'x')}});
  EXPECT_EQ(typed["ok"], true) << typed.dump();

  // A settings write while another program holds the settings' lock.
  const fs::path lock = home.path() / ".lumo" / "config.json.lock";
  const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  expect_loop_free_while("board_size_set", {{"w", 400}, {"h", 300}}, [&] { ::close(held); });

  // A git that takes its time.
  std::ofstream(git_held).put('1');
  expect_loop_free_while("setup_rerun", {{"folder", project.string()}, {"sid", "c2"}}, [&] { fs::remove(git_held); });

  stop();
  const std::string said = app->err();
  app.reset();
  EXPECT_EQ(said.find("held the event loop"), std::string::npos) << said;
}

}  // namespace
}  // namespace lumo::app
