// Quitting the running application (`lumo --headless`) while an agent works: asking opens the Quit
// window, which lists the agent; confirming, a SIGTERM, or the end of the display the desktop
// program shows its windows on, ends the agent's whole process group and exits with code 0
// within the wait's bound. The agent is a stand-in `claude` on the search
// path whose turn never ends and whose child ignores Ctrl-C and SIGTERM.
#include "CaptureLogger.h"
#include "Eventually.h"
#include "HeadlessPage.h"
#include "ProcStat.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "XDesktop.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using QuitAppJson = nlohmann::json;

// Answers the version probes; any other start is a turn that never ends, with a child that only
// the group's kill ends. Both pids go to $QUIT_TEST_PIDS.
constexpr std::string_view kStandInClaude = R"(#!/bin/sh
case "$1" in --version|-v) echo '2.1.300 (Claude Code)'; exit 0 ;; esac
trap '' INT TERM
echo $$ >> "$QUIT_TEST_PIDS"
sleep 1000 &
echo $! >> "$QUIT_TEST_PIDS"
while :; do wait; done
)";

// As above, but the turn first starts a program of its own session (as a server put in the
// background does), which keeps the agent's output open after the agent's group has ended; its pid
// goes to $QUIT_TEST_PIDS.daemon.
constexpr std::string_view kClaudeWithDaemon = R"(#!/bin/sh
case "$1" in --version|-v) echo '2.1.300 (Claude Code)'; exit 0 ;; esac
trap '' INT TERM
setsid sleep 1000 &
echo $! >> "$QUIT_TEST_PIDS.daemon"
echo $$ >> "$QUIT_TEST_PIDS"
sleep 1000 &
echo $! >> "$QUIT_TEST_PIDS"
while :; do wait; done
)";

// The user's git, first on the search path: the real one, until the test's flag file exists; from
// then on every git hangs (as on a stuck file system), its pid going to $QUIT_TEST_GIT_PIDS.
constexpr std::string_view kHangingGit = R"(#!/bin/sh
if [ -e "$QUIT_TEST_GIT_HANG" ]; then echo $$ >> "$QUIT_TEST_GIT_PIDS"; exec sleep 1000; fi
exec /usr/bin/git "$@"
)";

// The GitHub client, found on the search path: from the test's flag on, it hangs as git does.
constexpr std::string_view kHangingGh = R"(#!/bin/sh
if [ -e "$QUIT_TEST_GIT_HANG" ]; then echo $$ >> "$QUIT_TEST_GIT_PIDS"; exec sleep 1000; fi
echo "gh: not signed in" >&2
exit 1
)";

std::vector<int> read_pids(const fs::path& file) {
  std::vector<int> pids;
  std::ifstream in(file);
  for (int pid; in >> pid;) pids.push_back(pid);
  return pids;
}

class QuitAppTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    fs::create_directories(project);
    fs::create_directories(bin);
    std::ofstream(bin / "claude") << kStandInClaude;
    fs::permissions(bin / "claude", fs::perms::owner_all);
    std::ofstream(bin / "git") << kHangingGit;
    fs::permissions(bin / "git", fs::perms::owner_all);
    platform::DataFolder data{home.path(), base::Clock::system(), log};
    ASSERT_TRUE(data.write_config_value("recent_projects", nlohmann::ordered_json::array({{{"folder", project.string()}}})));
    ASSERT_TRUE(data.write_config_value("onboarded", true));
    // On a display the program shows its windows there; GTK's and WebKit's own allocations at
    // exit are not this program's to answer for.
    env = {"HOME=" + home.path().string(),
           "PATH=" + bin.string() + ":/usr/bin:/bin",
           "LUMO_BRIDGE_PORT=0",
           "DISPLAY=" + display,
           "QUIT_TEST_PIDS=" + pids_file.string(),
           "QUIT_TEST_GIT_HANG=" + git_hang.string(),
           "QUIT_TEST_GIT_PIDS=" + git_pids.string()};
    if (!display.empty()) env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    ASSERT_NO_FATAL_FAILURE(start(env, /*headless=*/display.empty()));
  }
  void TearDown() override {
    turn_page.reset();
    if (app) stop();
  }
  // The value of a call from the page of the window whose view makes it.
  QuitAppJson value(const std::string& label, const std::string& command, const QuitAppJson& args) {
    QuitAppJson reply = invoke_in(label, command, args);
    EXPECT_EQ(reply["ok"], true) << command << ": " << reply.dump();
    return reply["value"];
  }
  // A new chat of `harness` in `folder`, made the active project first: its id.
  std::string new_chat(const fs::path& folder, const std::string& harness) {
    value("hub", "lumo_set_active", {{"folder", folder.string()}});
    const QuitAppJson chat = value("hub", "session_create",
                                   {{"folder", folder.string()},
                                    {"harness", harness},
                                    {"workspace", "main"},
                                    {"prompt", ""},
                                    {"paths", QuitAppJson::array()}});
    const std::string id = chat.value("id", "");
    EXPECT_FALSE(id.empty()) << chat.dump();
    return id;
  }
  // A git repository at `folder` with one empty commit.
  static void make_repository(const fs::path& folder) {
    fs::create_directories(folder);
    const std::string git = "/usr/bin/git -C '" + folder.string() + "' ";
    ASSERT_EQ(std::system((git + "init -q && " + git +
                           "-c user.name=T -c user.email=t@example.com commit -q --allow-empty -m start")
                              .c_str()),
              0);
  }
  // A typed request to a new Claude Code chat of the project, left running on a page of its own;
  // true once the agent and its child run and the quit check lists the chat.
  bool start_turn() {
    sid = new_chat(project, "claude");
    turn_page = open_page("hub");
    turn_page->send(QuitAppJson{{"type", "invoke"},
                                {"id", 1},
                                {"cmd", "chat_send"},
                                {"args", {{"folder", project.string()}, {"text", "Keep working."}}}}
                        .dump());
    return testing::eventually([&] { return read_pids(pids_file).size() == 2; }, 60s) &&
           testing::eventually(
               [&] { return value("quit", "quit_status", QuitAppJson::object())["agents"].size() == 1; }, 30s);
  }
  // SIGTERM to the program, which must exit with 0 within `limit`: how long it took.
  std::chrono::steady_clock::duration sigterm_exits(std::chrono::seconds limit) {
    const auto asked = std::chrono::steady_clock::now();
    ::kill(app->pid(), SIGTERM);
    const std::optional<int> exited = app->wait(limit);
    EXPECT_EQ(testing::Child::exit_code(exited), 0)
        << app->err() << (exited ? "" : "\nstill running:\n" + testing::thread_report(app->pid()));
    return std::chrono::steady_clock::now() - asked;
  }
  // Every pid the agent wrote ends within `limit`.
  bool agent_gone(std::chrono::milliseconds limit) {
    return testing::eventually(
        [&] {
          for (int pid : read_pids(pids_file))
            if (!testing::process_ended(pid)) return false;
          return true;
        },
        limit);
  }

  // The X display the program shows its windows on; none: `lumo --headless`.
  std::string display;
  // The program's environment, for a start after the quit.
  std::vector<std::string> env;
  testing::TempDir home;
  lumo::testing::CaptureLogger log;
  fs::path project = home.path() / "shop";
  fs::path bin = home.path() / "bin";
  fs::path pids_file = home.path() / "agent.pids";
  fs::path git_hang = home.path() / "git.hangs";
  fs::path git_pids = home.path() / "git.pids";
  std::unique_ptr<testing::BridgeSocket> turn_page;
  std::string sid;
};

TEST_F(QuitAppTest, ConfirmedQuitEndsTheAgentsProcessGroupAndExits) {
  ASSERT_TRUE(start_turn()) << app->err();
  const QuitAppJson status = value("quit", "quit_status", QuitAppJson::object());
  EXPECT_EQ(status["agents"][0]["sid"], sid);
  EXPECT_EQ(status["agents"][0]["agent"], "Claude Code");
  EXPECT_EQ(status["line"], "An agent is working \u2014 New session (Claude Code). Quitting stops it.");

  EXPECT_EQ(value("hub", "quit_request", QuitAppJson::object()), nullptr);
  auto quit_page = open_page("quit");
  ASSERT_TRUE(quit_page && quit_page->is_open());
  quit_page->send(R"({"type":"invoke","id":1,"cmd":"plugin:window|title","args":{}})");
  QuitAppJson title;
  while (auto frame = quit_page->receive()) {
    title = QuitAppJson::parse(*frame);
    if (title["type"] == "reply") break;
  }
  EXPECT_EQ(title["value"], "Lumo \u2014 Quit") << title.dump();

  const auto confirmed = std::chrono::steady_clock::now();
  EXPECT_EQ(value("quit", "quit_confirm", {{"stop", true}}), nullptr);
  quit_page.reset();
  other_pages.clear();
  page.reset();
  turn_page.reset();
  const auto exited = app->wait(30s);
  EXPECT_EQ(testing::Child::exit_code(exited), 0)
      << app->err() << (exited ? "" : "\nstill running:\n" + testing::thread_report(app->pid()));
  EXPECT_LT(std::chrono::steady_clock::now() - confirmed, 12s);
  EXPECT_TRUE(agent_gone(5s)) << app->err();
  app.reset();

  // The chat tells that the quit cut its turn off and offers the request that continues it, as
  // after a crash, where it read "Stopped" and offered nothing; it is idle.
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  std::vector<std::string> ends;
  for (const auto& entry : store::read_transcript(data, project.string(), sid))
    if (entry["kind"] == "interrupted" || entry["kind"] == "stopped")
      ends.push_back(entry.value("kind", "") + ": " + entry.value("text", "") + " / " + entry.value("continue", ""));
  EXPECT_EQ(ends, std::vector<std::string>{"interrupted: Lumo was closed while Claude Code was working. / Lumo was "
                                           "closed in the middle of your last turn \u2014 check where you got to "
                                           "and continue."});
  const std::optional<records::Session> chat = store::load_session(data, project.string(), sid);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->status, "idle");
}

TEST_F(QuitAppTest, SigtermWhileATurnRunsTakesTheSamePath) {
  ASSERT_TRUE(start_turn()) << app->err();
  other_pages.clear();
  page.reset();
  turn_page.reset();
  (void)sigterm_exits(30s);
  EXPECT_TRUE(agent_gone(5s)) << app->err();
  app.reset();
}

// "Quit & keep Run" keeps the chat's run going after Lumo, also in a chat that never got a
// request (a dev server started to look at the project first): the quit's sweep of empty chats
// leaves that chat, where it removed the chat and stopped its run.
TEST_F(QuitAppTest, ARunKeptAtTheQuitGoesOnInAChatThatGotNoRequest) {
  ASSERT_NO_FATAL_FAILURE(make_repository(project));
  fs::create_directories(project / ".lumo");
  std::ofstream(project / ".lumo" / "settings.toml") << "[scripts]\nrun = \"exec sleep 1000\"\n";
  sid = new_chat(project, "claude");
  const QuitAppJson run = value("hub", "run_start", {{"folder", project.string()}, {"sid", sid}});
  ASSERT_EQ(run.value("state", ""), "running") << run.dump();
  const int pid = run.value("pid", 0);
  ASSERT_GT(pid, 0) << run.dump();

  EXPECT_EQ(value("hub", "quit_request", QuitAppJson::object()), nullptr);
  EXPECT_EQ(value("quit", "quit_confirm", {{"stop", true}, {"keepRun", true}}), nullptr);
  other_pages.clear();
  page.reset();
  const auto exited = app->wait(30s);
  EXPECT_EQ(testing::Child::exit_code(exited), 0) << app->err();
  app.reset();
  const bool kept = !testing::process_ended(pid);
  if (kept) ::kill(pid, SIGKILL);
  EXPECT_TRUE(kept) << "the run kept at the quit was stopped";
  ASSERT_NO_FATAL_FAILURE(start(env));
  EXPECT_TRUE(value("hub", "sessions_list", {{"folder", project.string()}}).dump().find(sid) !=
              std::string::npos)
      << "the run's chat is gone";
}

// A request queued behind the running turn ("send after this turn") is handed back by the quit's
// stop: it waits in the chat's folder and the chat's message box takes it after the next start,
// where it went to the page's draft, which ended with Lumo.
TEST_F(QuitAppTest, ARequestQueuedBehindTheTurnTheQuitStopsIsThereAfterTheStart) {
  ASSERT_TRUE(start_turn()) << app->err();
  const QuitAppJson queued = value("hub", "chat_send",
                                   {{"folder", project.string()},
                                    {"sid", sid},
                                    {"text", "Then run the tests."},
                                    {"paths", QuitAppJson::array()},
                                    {"queue", true},
                                    {"at", nullptr}});
  ASSERT_EQ(queued.value("mode", ""), "queued") << queued.dump();
  other_pages.clear();
  page.reset();
  turn_page.reset();
  (void)sigterm_exits(30s);
  app.reset();

  ASSERT_NO_FATAL_FAILURE(start(env));
  const QuitAppJson returned =
      value("hub", "chat_take_returned", {{"folder", project.string()}, {"sid", sid}});
  ASSERT_EQ(returned.size(), 1U) << returned.dump();
  EXPECT_EQ(returned[0]["text"], "Then run the tests.");
  EXPECT_EQ(value("hub", "chat_take_returned", {{"folder", project.string()}, {"sid", sid}}).size(), 0U)
      << "taken twice";
}

// A project taken off the list while its chat's agent works: the Quit window still names the
// agent and the quit stops it as any other, where Lumo quit at once without a word.
TEST_F(QuitAppTest, AnAgentAtWorkInAProjectTakenOffTheListIsAskedAbout) {
  ASSERT_TRUE(start_turn()) << app->err();
  value("hub", "projects_forget", {{"folder", project.string()}});
  const QuitAppJson status = value("quit", "quit_status", QuitAppJson::object());
  ASSERT_EQ(status["agents"].size(), 1U) << status.dump();
  EXPECT_EQ(status["agents"][0]["sid"], sid);
  EXPECT_EQ(value("hub", "quit_request", QuitAppJson::object()), nullptr);
  EXPECT_EQ(value("quit", "quit_confirm", {{"stop", true}}), nullptr);
  other_pages.clear();
  page.reset();
  turn_page.reset();
  EXPECT_EQ(testing::Child::exit_code(app->wait(30s)), 0) << app->err();
  EXPECT_TRUE(agent_gone(5s)) << app->err();
  app.reset();
}

// The desktop program on a real X server (Xvfb, openbox) that goes away while an agent works:
// the windows can't go on without it, so the program quits as a SIGTERM makes it, the agent's
// whole group ended, instead of leaving at once with the agent still running.
class QuitWhenTheDisplayGoesTest : public QuitAppTest {
 protected:
  void SetUp() override {
    auto started = testing::XDesktop::start(testing::XDesktopOptions{.panel = std::nullopt});
    if (!started) GTEST_SKIP() << started.error().message();
    desk = std::move(*started);
    display = desk->display();
    QuitAppTest::SetUp();
  }

  std::unique_ptr<testing::XDesktop> desk;
};

TEST_F(QuitWhenTheDisplayGoesTest, TheDisplaysEndWhileATurnRunsTakesTheQuitsPath) {
  ASSERT_TRUE(start_turn()) << app->err();
  // The bar's own page runs in its window by now.
  ASSERT_TRUE(app->wait_for_err("[lumo] reopened:", 60s)) << app->err();
  other_pages.clear();
  page.reset();
  turn_page.reset();
  desk->kill_server();
  const std::optional<int> exited = app->wait(30s);
  EXPECT_EQ(testing::Child::exit_code(exited), 0)
      << app->err() << (exited ? "" : "\nstill running:\n" + testing::thread_report(app->pid()));
  EXPECT_NE(app->err().find("[lumo] the display went away: quitting"), std::string::npos) << app->err();
  EXPECT_TRUE(agent_gone(5s)) << app->err();
  app.reset();
}

// A turn whose agent's output a program outside the agent's group keeps open: the stop still ends
// the turn, and the quit, within its bounds (a sanitizer's word would change the exit code).
TEST_F(QuitAppTest, ATurnWhoseOutputStaysOpenDoesntHoldTheQuit) {
  std::ofstream(bin / "claude") << kClaudeWithDaemon;
  ASSERT_TRUE(start_turn()) << app->err();
  const fs::path daemon_file = pids_file.string() + ".daemon";
  ASSERT_TRUE(testing::eventually([&] { return !read_pids(daemon_file).empty(); }, 10s));
  other_pages.clear();
  page.reset();
  turn_page.reset();
  const auto asked = std::chrono::steady_clock::now();
  ::kill(app->pid(), SIGTERM);
  const std::optional<int> exited = app->wait(60s);
  const auto took = std::chrono::steady_clock::now() - asked;
  const std::string report = exited ? "" : "\nstill running:\n" + testing::thread_report(app->pid());
  for (int pid : read_pids(daemon_file))
    ::kill(pid, SIGKILL);
  EXPECT_EQ(testing::Child::exit_code(exited), 0) << app->err() << report;
  EXPECT_LT(took, 30s);
  EXPECT_TRUE(agent_gone(5s)) << app->err();
  app.reset();
}

// A second turn of the chat waits for the running one to end; the quit stops that one, and the
// waiting turn must not start an agent then, which nothing would stop any more.
TEST_F(QuitAppTest, ATurnWaitingForItsChatStartsNoAgentOnceTheQuitIsDecided) {
  ASSERT_TRUE(start_turn()) << app->err();
  auto waiting_page = open_page("hub");
  ASSERT_TRUE(waiting_page && waiting_page->is_open());
  waiting_page->send(QuitAppJson{{"type", "invoke"},
                                 {"id", 1},
                                 {"cmd", "claude_turn"},
                                 {"args", {{"folder", project.string()}, {"prompt", "Then this."}}}}
                         .dump());
  std::this_thread::sleep_for(1s);
  other_pages.clear();
  page.reset();
  turn_page.reset();
  waiting_page.reset();
  EXPECT_LT(sigterm_exits(60s), 30s);
  EXPECT_EQ(read_pids(pids_file).size(), 2U) << "an agent started after the quit";
  EXPECT_TRUE(agent_gone(5s)) << app->err();
  app.reset();
}

// Work whose git never ends, a hub's listing or a turn's checkpoint: the quit lets it run for a
// moment, then ends it, instead of waiting for it for ever, and what waited on it ends before the
// parts it uses go (a sanitizer's word would change the exit code).
class QuitWithHangingGitTest : public QuitAppTest {
 protected:
  void SetUp() override {
    QuitAppTest::SetUp();
    // The GitHub client hangs with git (as on a network that never answers), else it isn't there.
    std::ofstream(bin / "gh") << kHangingGh;
    fs::permissions(bin / "gh", fs::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(make_repository(repo));
  }
  // Sends the command from a page of its own, which then stays open, without waiting for its reply.
  void send_from_own_page(const std::string& command, const QuitAppJson& args) {
    work_page = open_page("hub");
    ASSERT_TRUE(work_page && work_page->is_open());
    work_page->send(QuitAppJson{{"type", "invoke"}, {"id", 1}, {"cmd", command}, {"args", args}}.dump());
  }
  // The same, and from its send on every git hangs.
  void send_while_git_hangs(const std::string& command, const QuitAppJson& args) {
    std::ofstream(git_hang) << "";
    ASSERT_NO_FATAL_FAILURE(send_from_own_page(command, args));
    ASSERT_TRUE(testing::eventually([&] { return !read_pids(git_pids).empty(); }, 30s)) << app->err();
  }
  void expect_sigterm_ends_it() {
    other_pages.clear();
    page.reset();
    work_page.reset();
    EXPECT_LT(sigterm_exits(40s), 30s);
    for (int pid : read_pids(git_pids))
      EXPECT_TRUE(testing::process_ended(pid)) << "git " << pid << " still runs";
    app.reset();
  }

  fs::path repo = home.path() / "repo";
  std::unique_ptr<testing::BridgeSocket> work_page;
};

TEST_F(QuitWithHangingGitTest, AListingsGitIsEnded) {
  ASSERT_NO_FATAL_FAILURE(send_while_git_hangs("project_vcs", {{"folder", repo.string()}}));
  expect_sigterm_ends_it();
}

TEST_F(QuitWithHangingGitTest, ATurnsCheckpointGitIsEndedAndTheTurnEndsFirst) {
  ASSERT_FALSE(new_chat(repo, "claude").empty());
  ASSERT_NO_FATAL_FAILURE(
      send_while_git_hangs("chat_send", {{"folder", repo.string()}, {"text", "Keep working."}}));
  expect_sigterm_ends_it();
}

// A project opened while git hangs (a stuck network file system): the folder watchers ask git
// where the repository keeps its own files, and the quit ends that git as it ends the others,
// where it waited on the watchers, and they on git, for ever.
TEST_F(QuitWithHangingGitTest, TheFolderWatchersGitIsEnded) {
  ASSERT_NO_FATAL_FAILURE(send_while_git_hangs("lumo_set_active", {{"folder", repo.string()}}));
  expect_sigterm_ends_it();
}

// A clone through the GitHub client waits on the network: the quit ends it as it ends git's.
TEST_F(QuitWithHangingGitTest, AGithubClientsCloneIsEnded) {
  ASSERT_NO_FATAL_FAILURE(
      send_while_git_hangs("github_clone", {{"repo", "o/r"}, {"parent", home.path().string()}}));
  expect_sigterm_ends_it();
}

// A workspace whose checkout is still going when Lumo quits (a large repository, a slow filter):
// the quit ends git part way, with none of the files checked out. That worktree is no workspace:
// after the next start neither it nor its branch is left, where the workspace was kept as made,
// every file of the project missing from it.
TEST_F(QuitWithHangingGitTest, AWorkspaceWhoseCheckoutTheQuitCutShortIsNotKept) {
  // Each file's checkout waits on the repository's own filter, for longer than the quit waits; a
  // checkout whose filter fails fails, whichever of git's processes the quit ends first.
  std::ofstream(repo / ".gitattributes") << "*.txt filter=slow\n";
  std::ofstream(repo / "notes.txt") << "kept\n";
  const std::string git = "/usr/bin/git -C '" + repo.string() + "' ";
  ASSERT_EQ(std::system((git + "add -A && " + git +
                         "-c user.name=T -c user.email=t@example.com commit -q -m files && " + git +
                         "config filter.slow.smudge 'exec sleep 1000' && " + git +
                         "config filter.slow.clean cat && " + git + "config filter.slow.required true")
                            .c_str()),
            0);
  value("hub", "lumo_set_active", {{"folder", repo.string()}});
  ASSERT_NO_FATAL_FAILURE(send_from_own_page("workspace_create", {{"folder", repo.string()}}));
  const auto checking_out = [&] {
    std::error_code ec;
    for (const auto& admin : fs::directory_iterator(repo / ".git" / "worktrees", ec))
      if (fs::exists(admin.path() / "locked")) return true;
    return false;
  };
  ASSERT_TRUE(testing::eventually(checking_out, 30s)) << app->err();
  expect_sigterm_ends_it();

  ASSERT_NO_FATAL_FAILURE(start(env));
  const QuitAppJson listed = value("hub", "workspaces_list", {{"folder", repo.string()}});
  for (const QuitAppJson& workspace : listed)
    EXPECT_EQ(workspace.value("id", ""), "main") << listed.dump();
  const std::string worktrees =
      testing::run_tool({"git", "-C", repo.string(), "worktree", "list", "--porcelain"}).out +
      testing::run_tool({"git", "-C", repo.string(), "branch", "--list", "lumo/*"}).out;
  EXPECT_EQ(worktrees.find("worktree ", 1), std::string::npos) << worktrees;
  EXPECT_EQ(worktrees.find("lumo/"), std::string::npos) << worktrees;
}

// The project's set-up script of a workspace made from the page (a dependency install that hangs)
// runs inside the making: the quit ends it with the local gits, after their moment, instead of
// waiting for it up to its 30-minute limit.
TEST_F(QuitWithHangingGitTest, AWorkspacesSetupScriptThatHangsEndsWithTheQuit) {
  fs::create_directories(repo / ".lumo");
  std::ofstream(repo / ".lumo" / "settings.toml")
      << "[scripts]\nsetup = \"echo $$ >> '" + pids_file.string() + "'; exec sleep 1000\"\n";
  value("hub", "lumo_set_active", {{"folder", repo.string()}});
  ASSERT_NO_FATAL_FAILURE(send_from_own_page("workspace_create", {{"folder", repo.string()}}));
  // The script came with the project: it runs once the user agrees to it.
  QuitAppJson card;
  ASSERT_TRUE(testing::eventually(
      [&] {
        card = value("ask", "ask_get", QuitAppJson::object());
        return card.is_object() && card.contains("ask_id");
      },
      30s))
      << app->err();
  const QuitAppJson answer{{"ask_id", card["ask_id"]},
                           {"answers", QuitAppJson::array({QuitAppJson{{"selected", {"Run it"}}}})}};
  value("ask", "ask_submit", {{"answers", answer}});
  ASSERT_TRUE(testing::eventually([&] { return !read_pids(pids_file).empty(); }, 30s)) << app->err();
  other_pages.clear();
  page.reset();
  work_page.reset();
  EXPECT_LT(sigterm_exits(60s), 30s);
  EXPECT_TRUE(agent_gone(5s)) << "the set-up script still runs";
  app.reset();
}

// The models of a protocol agent whose adapter never answers: the probe would wait a minute for it,
// and the quit doesn't wait with it. The adapter is a stand-in `opencode` on the search path.
TEST_F(QuitAppTest, AModelProbeOfAnAgentThatNeverAnswersEndsWithTheQuit) {
  std::ofstream(bin / "opencode") << R"(#!/bin/sh
case "$1" in --version) echo 1.19.5; exit 0 ;; acp) echo $$ >> "$QUIT_TEST_PIDS"; exec sleep 1000 ;; esac
exit 0
)";
  fs::permissions(bin / "opencode", fs::perms::owner_all);
  auto probe_page = open_page("hub");
  ASSERT_TRUE(probe_page && probe_page->is_open());
  probe_page->send(QuitAppJson{{"type", "invoke"},
                               {"id", 1},
                               {"cmd", "models_catalog"},
                               {"args", {{"harness", "opencode"}, {"refresh", true}}}}
                       .dump());
  ASSERT_TRUE(testing::eventually([&] { return !read_pids(pids_file).empty(); }, 30s)) << app->err();
  other_pages.clear();
  page.reset();
  probe_page.reset();
  EXPECT_LT(sigterm_exits(90s), 20s) << "the quit waited for the probe";
  EXPECT_TRUE(agent_gone(5s)) << app->err();
  app.reset();
}

// An undone turn of an OpenCode chat is cut from OpenCode's history before the chat's next turn,
// through OpenCode's server, which the undo started. The stand-in `opencode` runs the fake protocol
// agent and the fake server, as `server_scenario` says.
class QuitDuringHistoryCutTest : public QuitAppTest {
 protected:
  // The chat's first turn, its undo, and the next turn sent from a page of its own, left in the cut.
  void send_turn_that_cuts(const std::string& server_scenario) {
    const fs::path fakes = LUMO_FAKES_DIR;
    const fs::path agent = home.path() / "agent.json";
    const fs::path server = home.path() / "server.json";
    std::ofstream(agent) << R"({"as": "opencode", "prompt": [{"stop_reason": "end_turn"}]})";
    std::ofstream(server) << server_scenario;
    std::ofstream(bin / "opencode") << "#!/bin/sh\n"
                                    << "case \"$1\" in\n"
                                    << "  --version) echo 1.19.5 ;;\n"
                                    << "  acp) exec node '" << (fakes / "acp-agent/agent.mjs").string()
                                    << "' '" << agent.string() << "' ;;\n"
                                    << "  serve) FAKE_OPENCODE_SCENARIO='" << server.string()
                                    << "' FAKE_OPENCODE_NOTE='" << server_note.string() << "' exec python3 '"
                                    << (fakes / "history/opencode").string() << "' \"$@\" ;;\n"
                                    << "esac\n";
    fs::permissions(bin / "opencode", fs::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(make_repository(project));
    sid = new_chat(project, "opencode");
    ASSERT_FALSE(sid.empty());
    EXPECT_EQ(value("hub", "chat_send", {{"folder", project.string()}, {"text", "First."}}),
              QuitAppJson({{"mode", "sent"}}));
    value("hub", "turn_undo", {{"folder", project.string()}, {"sid", sid}, {"n", 1}});
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(server_note.string() + ".starts"); }, 30s))
        << app->err();
    turn_page = open_page("hub");
    turn_page->send(QuitAppJson{{"type", "invoke"},
                                {"id", 1},
                                {"cmd", "chat_send"},
                                {"args", {{"folder", project.string()}, {"text", "Next."}}}}
                        .dump());
    ASSERT_TRUE(testing::eventually(
        [&] { return value("quit", "quit_status", QuitAppJson::object())["agents"].size() == 1; }, 30s));
  }
  // A SIGTERM ends the program, with code 0, within `limit`; what it logged.
  std::string expect_sigterm_ends_it(std::chrono::seconds limit) {
    other_pages.clear();
    page.reset();
    turn_page.reset();
    EXPECT_LT(sigterm_exits(60s), limit) << "the quit waited for the cut";
    std::string logged = app->err();
    app.reset();
    return logged;
  }
  // The requests the server was asked, one a line.
  std::string server_requests() {
    std::ifstream in(server_note);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path server_note = home.path() / "server.note";
};

// A server that never comes up would keep the turn in the cut for the server's whole limit: the
// quit ends it instead, and the turn ends before the parts it uses go.
TEST_F(QuitDuringHistoryCutTest, AHistoryCutWaitingOnOpenCodesServerEndsWithTheQuit) {
  ASSERT_NO_FATAL_FAILURE(send_turn_that_cuts(R"({"never_listen": true})"));
  expect_sigterm_ends_it(15s);
}

// A server slow to list the chat's messages and then silent about the fork: each of the cut's
// requests waits out its own limit, longer together than the quit waits, and the quit comes as the
// listing's longest poll begins, so that the turn is still in the cut when the quit's moment has
// passed. The program leaves then, freeing nothing the turn uses (a sanitizer's word would change
// the exit code).
TEST_F(QuitDuringHistoryCutTest, ATurnStillInTheCutWhenTheQuitsMomentPassesDoesntOutliveItsParts) {
  ASSERT_NO_FATAL_FAILURE(
      send_turn_that_cuts(R"({"list_delay_ms": 9000, "fork_unanswered": true, "sessions": {
    "ses_d71e308c6ffeUoh67NR8vJJG2P": [
      {"info": {"id": "msg_1", "role": "user", "time": {"created": 1}}},
      {"info": {"id": "msg_2", "role": "assistant", "time": {"created": 2}}},
      {"info": {"id": "msg_3", "role": "user", "time": {"created": 99999999999999}}}]}})"));
  // The polls' limits double from a quarter of a second: the seventh has the whole limit.
  const auto listings = [&] {
    const std::string asked = server_requests();
    std::size_t count = 0;
    for (std::size_t at = asked.find("GET "); at != std::string::npos; at = asked.find("GET ", at + 1))
      ++count;
    return count;
  };
  ASSERT_TRUE(testing::eventually([&] { return listings() >= 7; }, 60s)) << server_requests() << app->err();
  const std::string logged = expect_sigterm_ends_it(25s);
  EXPECT_NE(logged.find("a turn is still running (" + sid + ")"), std::string::npos) << logged;
  // The server the cut still waited on goes with the program.
  const std::vector<int> servers = read_pids(server_note.string() + ".starts");
  ASSERT_FALSE(servers.empty());
  EXPECT_TRUE(testing::eventually(
      [&] { return std::ranges::all_of(servers, [](int pid) { return testing::process_ended(pid); }); }, 30s))
      << "OpenCode's server outlived Lumo";
}

// The start's recovery asks git about every recent project before the address is printed: with a
// git that hangs there, a SIGTERM still ends the program and that git.
TEST(QuitDuringStartTest, SigtermWhileTheStartWaitsOnAHangingGitEndsIt) {
  testing::TempDir home;
  const fs::path repo = home.path() / "repo";
  const fs::path bin = home.path() / "bin";
  const fs::path git_pids = home.path() / "git.pids";
  fs::create_directories(repo);
  fs::create_directories(bin);
  ASSERT_EQ(std::system(("/usr/bin/git init -q '" + repo.string() + "'").c_str()), 0);
  std::ofstream(bin / "git") << kHangingGit;
  fs::permissions(bin / "git", fs::perms::owner_all);
  std::ofstream(home.path() / "git.hangs") << "";
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  ASSERT_TRUE(data.write_config_value("recent_projects",
                                      nlohmann::ordered_json::array({{{"folder", repo.string()}}})));
  ASSERT_TRUE(data.write_config_value("onboarded", true));
  testing::Child app(testing::Child::Options{
      {LUMO_PROGRAM, "--headless"},
      {"HOME=" + home.path().string(), "PATH=" + bin.string() + ":/usr/bin:/bin", "LUMO_BRIDGE_PORT=0",
       "DISPLAY=", "QUIT_TEST_GIT_HANG=" + (home.path() / "git.hangs").string(),
       "QUIT_TEST_GIT_PIDS=" + git_pids.string()}});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(testing::eventually([&] { return !read_pids(git_pids).empty(); }, 60s)) << app.err();
  ::kill(app.pid(), SIGTERM);
  const std::optional<int> exited = app.wait(30s);
  EXPECT_EQ(testing::Child::exit_code(exited), 0)
      << app.err() << (exited ? "" : "\nstill running:\n" + testing::thread_report(app.pid()));
  for (int pid : read_pids(git_pids))
    EXPECT_TRUE(testing::process_ended(pid)) << "git " << pid << " still runs";
}

}  // namespace
}  // namespace lumo::app
