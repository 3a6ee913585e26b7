// The chats' in-app terminals and runs through the running application (`lumo --headless`): quitting,
// or archiving or deleting their chat, leaves no shell or command of a terminal behind and the quit
// stops the runs, a page that follows a terminal holds it only until it goes, while a run outlives
// a crash of Lumo and the next start takes it over.
#include "../workspace/WorkspaceFixture.h"
#include "CaptureLogger.h"
#include "Eventually.h"
#include "HeadlessPage.h"
#include "ProcStat.h"
#include "TempDir.h"
#include "base/Base64.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "terminal/TerminalOutput.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Whether the process runs: it is there and is not a zombie waiting to be collected.
bool process_runs(int pid) {
  return !testing::process_ended(pid);
}

int read_pid(const fs::path& file) {
  int pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

class TerminalsAppTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    fs::create_directories(project);
    platform::DataFolder data{home.path(), base::Clock::system(), log};
    records::Session chat;
    chat.id = "c1";
    chat.folder = project.string();
    chat.harness = "claude";
    chat.created = 1;
    chat.updated = 1;
    store::save_session(data, project.string(), chat);
  }
  void TearDown() override {
    if (app) stop();
  }
  void start_app() {
    start({"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY="});
  }
  Json value(const std::string& command, const Json& args) {
    Json reply = invoke(command, args);
    EXPECT_EQ(reply["ok"], true) << command << ": " << reply.dump();
    return reply["value"];
  }
  // The chat's run of `sleep 1000`, started; its pid.
  int start_sleeping_run() {
    value("workspace_setup_set", {{"folder", project.string()}, {"script", ""}, {"files", Json::array()},
                                  {"run", "sleep 1000"}});
    Json status = value("run_start", {{"folder", project.string()}, {"sid", "c1"}});
    EXPECT_EQ(status["state"], "running") << status.dump();
    return status["pid"].is_number() ? status["pid"].get<int>() : 0;
  }

  testing::TempDir home;
  lumo::testing::CaptureLogger log;
  fs::path project = home.path() / "shop";
};

TEST_F(TerminalsAppTest, QuittingLeavesNoShellBehindAndStopsTheRun) {
  start_app();
  Json opened = value("term_open", {{"folder", project.string()}, {"sid", "c1"}, {"cols", 80}, {"rows", 24}});
  const fs::path shell_pid = home.path() / "shell.pid";
  const fs::path child_pid = home.path() / "child.pid";
  value("term_write", {{"id", opened["id"]},
                       {"data", "sleep 1000 & echo $! > " + child_pid.string() + "; echo $$ > " + shell_pid.string() + "\r"}});
  ASSERT_TRUE(testing::eventually([&] { return read_pid(shell_pid) > 0 && read_pid(child_pid) > 0; }))
      << "the terminal's shell never wrote its pid and its child's; stderr:\n"
      << app->err();
  const int shell = read_pid(shell_pid);
  const int child = read_pid(child_pid);
  const int run = start_sleeping_run();
  ASSERT_GT(run, 0);
  ASSERT_TRUE(process_runs(shell) && process_runs(child) && process_runs(run));

  stop();
  app.reset();
  EXPECT_TRUE(testing::eventually([&] { return !process_runs(shell) && !process_runs(child) && !process_runs(run); }))
      << "shell " << process_runs(shell) << ", its child " << process_runs(child) << ", the run " << process_runs(run);
}

// A hub page that follows a terminal holds its output while it lags, and once it has gone (closed,
// or loaded anew) holds it no more: the program runs on to its end.
TEST_F(TerminalsAppTest, APageThatFollowsATerminalHoldsItUntilItGoes) {
  start_app();
  const fs::path big = home.path() / "big.txt";
  {
    std::ofstream out(big);
    const std::string line(99, 'x');
    for (int i = 0; i < 120'000; ++i)
      out << line << '\n';
  }
  const std::string id =
      value("term_open", {{"folder", project.string()}, {"sid", "c1"}, {"cols", 80}, {"rows", 24}})["id"];
  std::unique_ptr<testing::BridgeSocket> follower = open_page("hub");
  follower->send(
      Json{{"type", "invoke"}, {"id", 1}, {"cmd", "term_ack"}, {"args", {{"id", id}, {"bytes", 0}}}}.dump());
  const fs::path done = home.path() / "done";
  // The follower reads its frames and acknowledges none: the cat waits past what may wait for it.
  std::size_t seen = 0;
  bool acked = false;
  while (!acked || seen <= terminal::kTerminalUnackedBytes) {
    auto text = follower->receive();
    ASSERT_TRUE(text) << seen << " bytes seen; stderr:\n" << app->err();
    const Json frame = Json::parse(*text);
    if (frame["type"] == "reply" && frame["id"] == 1) {
      ASSERT_EQ(frame["ok"], true) << frame.dump();
      acked = true;
      value("term_write", {{"id", id}, {"data", "cat " + big.string() + "; echo > " + done.string() + "\r"}});
    } else if (frame["type"] == "event" && frame["event"] == "lumo://term-data" &&
               frame["payload"]["id"] == id) {
      seen += base::base64_decode(frame["payload"]["data"].get<std::string>()).value_or("").size();
    }
  }
  EXPECT_FALSE(fs::exists(done));
  follower.reset();
  EXPECT_TRUE(testing::eventually([&] { return fs::exists(done); })) << "the cat never ended; stderr:\n"
                                                                     << app->err();
}

// A chat archived or deleted can't be opened to reach its terminals any more: each one's shell and
// what it started end with the chat, and the chat lists none.
TEST_F(TerminalsAppTest, ArchivingOrDeletingAChatEndsItsTerminals) {
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {{"session_archive", {{"archived", true}}}, {"session_delete", Json::object()}};
  start_app();
  for (const Case& ending : cases) {
    SCOPED_TRACE(ending.command);
    const std::string sid = value(
        "session_new", {{"folder", project.string()}, {"workspace", "main"}, {"harness", "claude"}})["id"];
    std::vector<int> pids;
    for (int n = 1; n <= 3; ++n) {
      const std::string id =
          value("term_open", {{"folder", project.string()}, {"sid", sid}, {"cols", 80}, {"rows", 24}})["id"];
      const fs::path shell_pid = home.path() / (sid + "-shell-" + std::to_string(n));
      const fs::path job_pid = home.path() / (sid + "-job-" + std::to_string(n));
      value("term_write", {{"id", id},
                           {"data", "sleep 1000 & echo $! > " + job_pid.string() + "; echo $$ > " +
                                        shell_pid.string() + "\r"}});
      ASSERT_TRUE(testing::eventually([&] { return read_pid(shell_pid) > 0 && read_pid(job_pid) > 0; }))
          << "terminal " << n << " never wrote its pids; stderr:\n"
          << app->err();
      pids.push_back(read_pid(shell_pid));
      pids.push_back(read_pid(job_pid));
    }
    Json args = ending.args;
    args["folder"] = project.string();
    args["sid"] = sid;
    value(ending.command, args);
    EXPECT_EQ(value("term_list", {{"folder", project.string()}, {"sid", sid}}), Json::array());
    for (const int pid : pids)
      EXPECT_TRUE(testing::eventually([&] { return !process_runs(pid); }))
          << "process " << pid << " still runs";
  }
}

// A terminal opened at the moment its chat is deleted is refused or closed with the chat: none
// lives on under the deleted chat.
TEST_F(TerminalsAppTest, ATerminalOpenedAsItsChatIsDeletedGoesWithIt) {
  start_app();
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const std::string sid = value(
        "session_new", {{"folder", project.string()}, {"workspace", "main"}, {"harness", "claude"}})["id"];
    const Json chat = {{"folder", project.string()}, {"sid", sid}};
    Json open = chat;
    open["cols"] = 80;
    open["rows"] = 24;
    const std::vector<Json> replies = invoke_together({{"term_open", open}, {"session_delete", chat}});
    ASSERT_EQ(replies[1]["ok"], true) << replies[1].dump();
    if (replies[0]["ok"] != true) {
      EXPECT_EQ(replies[0]["error"], "no such chat") << replies[0].dump();
    }
    EXPECT_TRUE(testing::eventually([&] { return value("term_list", chat) == Json::array(); }))
        << value("term_list", chat).dump();
  }
}

// Deleting a chat stops its run and takes the run's record and log away once the run has ended.
TEST_F(TerminalsAppTest, DeletingAChatTakesItsRunFilesAway) {
  start_app();
  const int run = start_sleeping_run();
  ASSERT_GT(run, 0);
  const fs::path runs = home.path() / ".lumo" / "run";
  ASSERT_TRUE(fs::exists(runs / "c1.json"));
  ASSERT_TRUE(fs::exists(runs / "c1.log"));
  value("session_delete", {{"folder", project.string()}, {"sid", "c1"}});
  EXPECT_TRUE(testing::eventually([&] { return !process_runs(run); })) << "the run still goes";
  EXPECT_TRUE(testing::eventually([&] {
    return !fs::exists(runs / "c1.json") && !fs::exists(runs / "c1.log");
  })) << "the run's files stayed";
}

// A workspace's set-up that still runs when its workspace is archived, or its chat archived or
// deleted, ends with it: it neither goes on unseen for up to half an hour nor, once done, starts
// the request that waits for it in a chat that is gone.
TEST_F(TerminalsAppTest, EndingAChatOrItsWorkspaceStopsItsSetup) {
  struct Case {
    const char* command;
    bool by_workspace;
    Json args;
  };
  const Case cases[] = {{"workspace_archive", true, Json::object()},
                        {"session_archive", false, {{"archived", true}}},
                        {"session_delete", false, Json::object()}};
  lumo::testing::init_project(project);
  start_app();
  for (const Case& ending : cases) {
    SCOPED_TRACE(ending.command);
    const fs::path setup_pid = home.path() / (std::string(ending.command) + ".pid");
    value("workspace_setup_set", {{"folder", project.string()},
                                  {"script", "echo $$ > " + setup_pid.string() + "; exec sleep 1000"},
                                  {"files", Json::array()},
                                  {"run", ""}});
    const Json workspace = value("workspace_create", {{"folder", project.string()}});
    const std::string sid =
        value("session_new",
              {{"folder", project.string()}, {"workspace", workspace["id"]}, {"harness", "claude"}})["id"];
    value("setup_rerun", {{"folder", project.string()}, {"sid", sid}});
    auto setup_state = [&] {
      return value("setup_status", {{"folder", project.string()}, {"sid", sid}})["state"];
    };
    ASSERT_TRUE(testing::eventually([&] { return read_pid(setup_pid) > 0; }))
        << "the set-up never wrote its pid; stderr:\n"
        << app->err();
    const int pid = read_pid(setup_pid);
    EXPECT_EQ(setup_state(), "running");

    Json args = ending.args;
    args["folder"] = project.string();
    if (ending.by_workspace)
      args["id"] = workspace["id"];
    else
      args["sid"] = sid;
    value(ending.command, args);
    EXPECT_TRUE(testing::eventually([&] { return !process_runs(pid); }))
        << "the set-up " << pid << " still runs";
    EXPECT_TRUE(testing::eventually([&] { return setup_state() == "none"; })) << setup_state();
  }
}

// A set-up that waits for the user's OK to the project's own script ends with its workspace or
// chat too: its card goes, and the set-up with it.
TEST_F(TerminalsAppTest, EndingAWorkspaceOrChatTakesItsSetupsCardAway) {
  const std::pair<const char*, bool> cases[] = {{"workspace_archive", true}, {"session_delete", false}};
  lumo::testing::init_project(project);
  start_app();
  for (const auto& [command, by_workspace] : cases) {
    SCOPED_TRACE(command);
    // The project's script comes once the workspace is made (whose making would ask about it).
    fs::remove_all(project / ".lumo");
    const Json workspace = value("workspace_create", {{"folder", project.string()}});
    lumo::testing::write_settings(project, "[scripts]\nsetup = \"echo project-setup\"\n");
    const std::string sid =
        value("session_new",
              {{"folder", project.string()}, {"workspace", workspace["id"]}, {"harness", "claude"}})["id"];
    value("setup_rerun", {{"folder", project.string()}, {"sid", sid}});
    ASSERT_TRUE(testing::eventually([&] { return value("ask_get", Json::object()).contains("ask_id"); }))
        << "no card asked about the project's script";
    Json args = {{"folder", project.string()}};
    if (by_workspace)
      args["id"] = workspace["id"];
    else
      args["sid"] = sid;
    value(command, args);
    EXPECT_TRUE(testing::eventually([&] { return value("ask_get", Json::object()).is_null(); }))
        << value("ask_get", Json::object()).dump();
    EXPECT_TRUE(testing::eventually([&] {
      return value("setup_status", {{"folder", project.string()}, {"sid", sid}})["state"] == "none";
    }));
  }
}

TEST_F(TerminalsAppTest, ARunOutlivesACrashAndTheNextStartTakesItOver) {
  start_app();
  const int run = start_sleeping_run();
  ASSERT_GT(run, 0);
  page.reset();
  ::kill(app->pid(), SIGKILL);
  ASSERT_TRUE(app->wait(30s));
  app.reset();
  ASSERT_TRUE(process_runs(run));

  start_app();
  Json status = value("run_status", {{"folder", project.string()}, {"sid", "c1"}});
  EXPECT_EQ(status["state"], "running") << status.dump();
  EXPECT_EQ(status["adopted"], true);
  EXPECT_EQ(status["pid"], run);
  // Taken over, it is stopped like any run.
  Json stopped = value("run_stop", {{"folder", project.string()}, {"sid", "c1"}});
  EXPECT_EQ(stopped["state"], "exited") << stopped.dump();
  EXPECT_TRUE(testing::eventually([&] { return !process_runs(run); })) << "the run " << run << " still runs";
}

// A terminal's background job outlives a crash of Lumo (its shell goes with Lumo, the job does
// not); the next start ends it, and only what that terminal started. The job ignores hangups: the
// closed terminal hangs its shell up as Lumo dies, and a shell that gets to it before its own end
// passes the hangup on to its jobs, so a plain job may or may not be left.
TEST_F(TerminalsAppTest, ATerminalsBackgroundJobEndsWithTheNextStartAfterACrash) {
  start_app();
  Json opened = value("term_open", {{"folder", project.string()}, {"sid", "c1"}, {"cols", 80}, {"rows", 24}});
  const fs::path job_pid = home.path() / "job.pid";
  value("term_write", {{"id", opened["id"]}, {"data", "nohup sleep 4001 >/dev/null 2>&1 & echo $! > " + job_pid.string() + "\r"}});
  ASSERT_TRUE(testing::eventually([&] { return read_pid(job_pid) > 0; }))
      << "the terminal's shell never wrote its job's pid; stderr:\n"
      << app->err();
  const int job = read_pid(job_pid);
  const int run = start_sleeping_run();
  ASSERT_GT(run, 0);
  page.reset();
  ::kill(app->pid(), SIGKILL);
  ASSERT_TRUE(app->wait(30s));
  app.reset();
  ASSERT_TRUE(process_runs(job)) << "the job ended with Lumo: nothing left to end";

  start_app();
  EXPECT_TRUE(testing::eventually([&] { return !process_runs(job); })) << "the terminal's job " << job << " still runs";
  // The run is no terminal's: it is taken over, not ended.
  EXPECT_TRUE(process_runs(run));
  EXPECT_EQ(value("run_status", {{"folder", project.string()}, {"sid", "c1"}})["adopted"], true);
  value("run_stop", {{"folder", project.string()}, {"sid", "c1"}});
  EXPECT_TRUE(testing::eventually([&] { return !process_runs(run); })) << "the run " << run << " still runs";
}

}  // namespace
}  // namespace lumo::app
