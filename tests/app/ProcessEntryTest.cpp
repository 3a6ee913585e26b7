// The program's roles, by running the built `lumo` under other names (hard links) and arguments.
#include "AppAddress.h"
#include "BridgeClient.h"
#include "Child.h"
#include "Eventually.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace lumo::app {
namespace {

using testing::Child;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The program picks its role from the name it is started under and from its first argument, so
// each test starts a link of its own choosing. The links live in `bin`, apart from `home`, which
// is the HOME the started programs see.
class ProcessEntryTest : public ::testing::Test {
 protected:
  // A hard link of the program under `name`.
  std::string link(const std::string& name) {
    fs::path path = bin.path() / name;
    std::error_code ec;
    fs::create_hard_link(LUMO_PROGRAM, path, ec);
    // A hard link cannot cross file systems, so a copy stands in when linking fails. The copy sets
    // `ec` anew, and the check below then judges the copy alone.
    if (ec) fs::copy_file(LUMO_PROGRAM, path, ec);
    EXPECT_FALSE(ec) << ec.message();
    return path.string();
  }

  // Port 0 lets the system choose a free port, which is why the tests read the real one from the
  // printed address. `extra` is added after the defaults.
  std::vector<std::string> env(std::vector<std::string> extra = {}) {
    std::vector<std::string> vars = {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin",
                                     "LUMO_BRIDGE_PORT=0", "ASAN_OPTIONS=detect_leaks=1"};
    vars.insert(vars.end(), extra.begin(), extra.end());
    return vars;
  }

  // Starts the application role and checks it comes up headless with its address; gives the port
  // and token.
  void expect_application(Child& child, std::uint16_t* port = nullptr, std::string* token = nullptr) {
    // A failed ASSERT leaves only this helper, not the test that called it. Callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE so that they don't go on with an unset port and token.
    ASSERT_TRUE(child.started()) << std::strerror(child.spawn_error());
    auto line = child.first_line(90s);
    ASSERT_TRUE(line) << "no address; stderr:\n" << child.err();
    const std::optional<testing::AppAddress> address = testing::app_address(*line);
    ASSERT_TRUE(address) << *line;
    if (port) *port = address->port;
    if (token) *token = address->token;
  }

  // SIGTERM has to lead to an orderly end with code 0. With leak detection on in `env`, a build
  // with AddressSanitizer would turn a leak into another code, and standard error is printed to
  // show it.
  void stop(Child& child) {
    ::kill(child.pid(), SIGTERM);
    auto status = child.wait(90s);
    ASSERT_TRUE(status) << "did not end on SIGTERM";
    EXPECT_EQ(Child::exit_code(status), 0) << child.err();
  }

  testing::TempDir bin;
  testing::TempDir home;
};

TEST_F(ProcessEntryTest, TheCtrlCRoleInterruptsTheChildsProcessGroup) {
  // As leader of its own group the sleeper's pid is also its group's id, so the pid can be listed
  // below and the interrupt stays away from the test itself.
  Child sleeper({{"/bin/sleep", "30"}, {}, /*own_process_group=*/true});
  ASSERT_TRUE(sleeper.started());
  std::string lumo = link("lumo");
  // The entry "x" is no number and has spaces around it: it must be passed over without spoiling
  // the usable pid after it.
  Child forwarder({{lumo, "--lumo-ctrl-c"}, env({"LUMO_CTRL_C_PIDS= x , " + std::to_string(sleeper.pid())})});
  EXPECT_EQ(Child::exit_code(forwarder.wait(90s)), 0) << forwarder.err();
  auto status = sleeper.wait(lumo::testing::kEventuallyLimit);
  ASSERT_TRUE(status);
  // `sleep` doesn't handle SIGINT, so its death by that very signal, long before its 30 seconds
  // are over, shows that the interrupt arrived.
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGINT);
}

TEST_F(ProcessEntryTest, TheCtrlCRoleWithoutAGroupToInterruptExitsOne) {
  std::string lumo = link("lumo");
  // One usable group among bad entries gave 0 in the test above; here no case has one. The values
  // are awkward for a plain kill: 0 means the caller's own group there, and 4000000000 is over the
  // signed 32-bit limit of 2147483647, so cut to 32 bits it would turn into -294967296.
  struct Case {
    std::vector<std::string> extra;
  } cases[] = {
      {{}},                               // no list
      {{"LUMO_CTRL_C_PIDS=x,,-5, 0"}},    // nothing usable
      {{"LUMO_CTRL_C_PIDS=4000000000"}},  // no such process
      // This test's own group (the forwarder's too): never signalled, or it would interrupt its
      // starter.
      {{"LUMO_CTRL_C_PIDS=" + std::to_string(::getpid())}},
  };
  for (const Case& c : cases) {
    Child forwarder({{lumo, "--lumo-ctrl-c"}, env(c.extra)});
    EXPECT_EQ(Child::exit_code(forwarder.wait(90s)), 1)
        << (c.extra.empty() ? "" : c.extra[0]) << forwarder.err();
  }
}

TEST_F(ProcessEntryTest, AnyOtherStartIsTheApplicationAndItsDispatcherAnswers) {
  // "--lumo-ctrl-c" as the second argument is no role switch.
  Child app({{link("lumo"), "--headless", "--lumo-ctrl-c"}, env({"DISPLAY="})});
  std::uint16_t port = 0;
  std::string token;
  ASSERT_NO_FATAL_FAILURE(expect_application(app, &port, &token));

  // The label in the address says which window this page is, and the refusal of `session_delete`
  // below depends on it.
  auto page = testing::BridgeSocket::open(port, "/bridge?token=" + token + "&label=main");
  ASSERT_TRUE(page->is_open());
  using Json = nlohmann::json;
  page->send(R"({"type":"invoke","id":1,"cmd":"js_log","args":{"line":"hello"}})");
  // When no frame comes, "{}" takes its place, so the comparison fails with a readable difference
  // instead of reading an empty optional.
  EXPECT_EQ(Json::parse(page->receive().value_or("{}")),
            (Json{{"type", "reply"}, {"id", 1}, {"ok", true}, {"value", nullptr}}));
  page->send(R"({"type":"invoke","id":2,"cmd":"js_log","args":{}})");
  EXPECT_EQ(Json::parse(page->receive().value_or("{}"))["error"],
            "invalid args `line` for command `js_log`: command js_log missing required key line");
  // Written as raw text because a Json object holds one value per key and could not carry `line`
  // twice.
  page->send(R"({"type":"invoke","id":3,"cmd":"js_log","args":{"line":"a","line":"b"}})");
  EXPECT_EQ(Json::parse(page->receive().value_or("{}"))["error"],
            "invalid args `line` for command `js_log`: duplicate field `line`");
  // A name no command has is not found, whatever the window; a command of another window's list is
  // refused before it runs.
  page->send(R"({"type":"invoke","id":4,"cmd":"Js_log","args":{"line":"a"}})");
  EXPECT_EQ(Json::parse(page->receive().value_or("{}"))["error"], "Command Js_log not found");
  // The arguments are complete, so the error can only come from the window's list of commands and
  // not from a missing key.
  page->send(R"({"type":"invoke","id":6,"cmd":"session_delete","args":{"folder":"/p","sid":"s1"}})");
  EXPECT_EQ(Json::parse(page->receive().value_or("{}"))["error"], "session_delete not allowed");
  page->send(R"({"type":"invoke","id":5,"cmd":"plugin:app|version","args":{}})");
  EXPECT_EQ(Json::parse(page->receive().value_or("{}"))["value"], "0.4.178");
  // The page's connection is closed before the program is asked to end.
  page.reset();
  stop(app);
  // js_log leaves no trace.
  EXPECT_EQ(app.err().find("hello"), std::string::npos);
}

TEST_F(ProcessEntryTest, TheApplicationMakesTheUsersDataFolderPrivate) {
  // Made open to all by an older helper.
  fs::create_directories(home / ".lumo");
  fs::permissions(home / ".lumo", fs::perms(0755));
  Child app({{link("lumo"), "--headless"}, env({"DISPLAY="})});
  ASSERT_NO_FATAL_FAILURE(expect_application(app));
  // The folder goes from 0755 to 0700, and this has to be done by the time the address is printed.
  // The mask keeps the nine permission bits and leaves out the set-id and sticky bits.
  EXPECT_EQ(fs::status(home / ".lumo").permissions() & fs::perms::all, fs::perms::owner_all);
  stop(app);
}

TEST_F(ProcessEntryTest, NamesThatAreNoToolStartTheApplication) {
  // Near misses of the tool's name: a character too many at the end, or a hyphen for the
  // underscore. The name has to match as a whole. Each start gets a home of its own, so none finds
  // the data of the one before.
  for (const char* name : {"lumo_tasks2", "lumo-tasks", "lumo_tasks_"}) {
    testing::TempDir own_home;
    Child app({{link(name), "--headless"},
               {"HOME=" + own_home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0"}});
    ASSERT_NO_FATAL_FAILURE(expect_application(app)) << name;
    stop(app);
  }
}

TEST_F(ProcessEntryTest, HelpVersionAndUnknownOptionsAnswerWithoutStarting) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // a line standard output holds; "" for none
    const char* err;  // what standard error is; "" for nothing
  } cases[] = {
      {{"--help"}, 0, "Usage: lumo [--headless] [--login]", ""},
      {{"-h", "--headless"}, 0, "Usage: lumo [--headless] [--login]", ""},
      {{"--version"}, 0, "Lumo 0.4.178", ""},
      {{"--bogus"}, 2, "", "lumo: unknown option --bogus (see lumo --help)\n"},
      {{"--headless", "--hedless"}, 2, "", "lumo: unknown option --hedless (see lumo --help)\n"},
      {{"--help=1"}, 2, "", "lumo: unknown option --help=1 (see lumo --help)\n"},
      // Only the exact "--login" is the open-at-login entry's.
      {{"--login=1"}, 2, "", "lumo: unknown option --login=1 (see lumo --help)\n"},
      {{"--Login"}, 2, "", "lumo: unknown option --Login (see lumo --help)\n"},
  };
  const std::string lumo = link("lumo");
  // Help and version go to standard output with code 0, an unknown option to standard error with
  // code 2. "--headless --hedless" shows that a valid option before the wrong one doesn't start
  // the application first.
  for (const Case& c : cases) {
    std::vector<std::string> argv = {lumo};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child app({argv, env({"DISPLAY="})});
    auto status = app.wait(60s);
    EXPECT_EQ(Child::exit_code(status), c.code) << c.args.back();
    if (*c.out) {
      // The added newline ties the text to the end of its line, so "Lumo 0.4.178" would not be
      // found in "Lumo 0.4.1780". Other lines may surround it, while standard error below is
      // compared whole.
      EXPECT_NE(app.out().find(std::string(c.out) + "\n"), std::string::npos) << app.out();
    } else {
      EXPECT_EQ(app.out(), "") << c.args.back();
    }
    EXPECT_EQ(app.err(), c.err) << c.args.back();
  }
  // None of them made the data folder: nothing started.
  EXPECT_FALSE(fs::exists(home / ".lumo"));
}

TEST_F(ProcessEntryTest, AToolNameRunsThatTool) {
  // Letter case doesn't matter in a tool's name, unlike the spelling, which the near misses above
  // show to be strict.
  for (const char* name : {"lumo_tasks", "LUMO_TASKS"}) {
    Child tool({{link(name), "--help"}, env()});
    auto status = tool.wait(90s);
    EXPECT_EQ(Child::exit_code(status), 0) << name << tool.err();
    EXPECT_NE(tool.out(), "") << name;
    EXPECT_EQ(tool.out().find("Lumo is running"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace lumo::app
