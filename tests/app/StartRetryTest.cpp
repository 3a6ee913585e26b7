// A start that fails is tried once more by a new process; only a second failure is told to the
// user, and not at login. The rules through fakes, then the real program made to fail.
#include "app/StartRetry.h"

#include "AppAddress.h"
#include "BridgeClient.h"
#include "CaptureLogger.h"
#include "Child.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "ProcStat.h"
#include "TempDir.h"
#include "platform/Environment.h"
#include "platform/StartFailure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// The "start" texts of the error log, oldest first.
std::vector<std::string> start_entries(const fs::path& home) {
  // A log that doesn't exist gives an empty list: the first getline fails and the loop never runs.
  std::vector<std::string> texts;
  std::ifstream in(home / ".lumo" / "recent-errors.jsonl");
  for (std::string line; std::getline(in, line);) {
    // With false as the third argument a broken line doesn't throw; it becomes a discarded value,
    // which is_object() below turns away. The object test must stay first, since value() throws on
    // anything else.
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object() && record.value("source", "") == "start") texts.push_back(record.value("text", ""));
  }
  return texts;
}

TEST(StartRetryTest, TheMarkMakesTheSecondTryWaitAndIsGoneForChildren) {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  ::unsetenv("LUMO_START_RETRY");
  // The variable belongs to the whole test process, so it is cleared before this call: one
  // inherited from outside would turn the first try into a second.
  EXPECT_FALSE(start_retry_check(clock, log));
  EXPECT_EQ(clock.slept(), 0ns);
  EXPECT_TRUE(log.lines().empty());

  // Any value marks the second try, the empty one too.
  ::setenv("LUMO_START_RETRY", "", 1);
  EXPECT_TRUE(start_retry_check(clock, log));
  EXPECT_EQ(clock.slept(), 4s);
  EXPECT_THAT(log.lines(), ElementsAre("[lumo] start: the first try failed; trying again in 4 s"));
  // The check removes the mark once it has read it. If it stayed, a program started later by this
  // process would inherit it and take itself for a second try.
  EXPECT_EQ(platform::env_value("LUMO_START_RETRY"), std::nullopt);
}

TEST(StartRetryTest, EachFailureIsLoggedRecordedAndToldAsItsRowSays) {
  struct Row {
    const char* name;
    bool second_try;
    bool at_login;
    bool relaunch_fails;
    // What start_entries must return: a relaunch that fails adds its own entry after the one for
    // the failed start.
    std::vector<std::string> entries;
    // Whether a relaunch was asked for, so it is true also in the rows where the relaunch fails.
    bool relaunched;
    bool shown;
    bool login_line;
  };
  const std::string couldnt = "Lumo couldn't start: no windows";
  const std::string second = "Lumo couldn't start (the second try): no windows";
  const std::string again = "couldn't try again: no program";
  // The values follow the order of Row's fields. In the third row the relaunch fails at login:
  // both errors are recorded, but no message is shown, and the login line is missing too, as only
  // a second try writes it.
  const std::vector<Row> rows = {
      {"first try, relaunched", false, false, false, {couldnt}, true, false, false},
      {"first try, no relaunch", false, false, true, {couldnt, again}, true, true, false},
      {"first try, no relaunch, at login", false, true, true, {couldnt, again}, true, false, false},
      {"second try", true, false, false, {second}, false, true, false},
      {"second try, at login", true, true, false, {second}, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own home, or start_entries would also return the entries of the rows
    // before it.
    testing::TempDir home;
    testing::FakeClock clock;
    testing::CaptureLogger log;
    // The last argument is not valid UTF-8, so a relaunch that passed its arguments through a text
    // conversion would change it and fail the comparison below.
    std::vector<std::string> args = {"/opt/lumo/lumo", "--headless", std::string("\xff\xfe", 2)};
    if (row.at_login) args.push_back("--login");
    // Notes the relaunch (failing when the row says so) and each message shown.
    struct Desktop final : StartRetryDesktop {
      bool fails = false;
      bool relaunched = false;
      std::vector<std::string> relaunched_with;
      std::vector<std::string> shown;
      Result<void> relaunch(std::span<const std::string> given) override {
        relaunched = true;
        // The span only views the caller's strings, so they are copied for the comparison after
        // the call.
        relaunched_with.assign(given.begin(), given.end());
        if (fails) return Error("no program");
        return {};
      }
      void show_failure(std::string_view error) override { shown.emplace_back(error); }
    } desktop;
    desktop.fails = row.relaunch_fails;
    // These are references, not copies: they are bound before the call below and must show what it
    // left in desktop.
    const bool& relaunched = desktop.relaunched;
    const std::vector<std::string>& relaunched_with = desktop.relaunched_with;
    const std::vector<std::string>& shown = desktop.shown;
    const StartRetryParts parts{.args = args,
                                .at_login = row.at_login,
                                .home = home.path(),
                                .clock = clock,
                                .log = log,
                                .desktop = desktop};
    // The result is 1 in every row, even when the relaunch worked: this process failed, whatever
    // the new one does.
    EXPECT_EQ(start_with_retry(parts, "no windows", row.second_try), 1);
    EXPECT_EQ(start_entries(home.path()), row.entries);
    EXPECT_EQ(relaunched, row.relaunched);
    // Byte for byte, not as text.
    if (row.relaunched) {
      EXPECT_EQ(relaunched_with, args);
    }
    // The desktop gets the bare error, without the "Lumo couldn't start" that the recorded entries
    // carry.
    EXPECT_EQ(shown, row.shown ? std::vector<std::string>{"no windows"} : std::vector<std::string>{});
    // A failed relaunch adds no line here; "couldn't try again" goes only to the error log.
    std::vector<std::string> lines = {"[lumo] start failed: no windows"};
    if (row.login_line) lines.push_back("[lumo] start failed at login: recorded, no message");
    EXPECT_EQ(log.lines(), lines);
  }
}

TEST(StartRetryTest, TheMessageSaysWhatFailedAndWhatToTry) {
  EXPECT_EQ(platform::start_failure_text("no windows"),
            "Lumo couldn't start: no windows\n\nTry opening it again in a minute. If it still doesn't start, "
            "restarting your computer usually helps.");
  testing::CaptureLogger log;
  ::setenv("DISPLAY", "", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // With DISPLAY empty and WAYLAND_DISPLAY unset, the message goes to the log instead, as one
  // entry with its line breaks inside.
  platform::show_start_failure("no windows", log);
  EXPECT_THAT(log.lines(), ElementsAre(platform::start_failure_text("no windows")));
}

// The running program whose environment has this HOME: the second try, which nobody waits for.
std::optional<pid_t> program_with_home(const fs::path& home) {
  const std::string wanted = "HOME=" + home.string();
  for (const pid_t pid : testing::process_ids()) {
    // A process may end during the search, or its link may be unreadable. With the error code,
    // read_symlink then returns an empty path, which doesn't match, instead of throwing.
    std::error_code error;
    // The kernel's link holds the resolved path, so this finds the program only if LUMO_PROGRAM
    // has no symlink in it.
    if (fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error) != fs::path(LUMO_PROGRAM)) continue;
    const std::string environment = testing::read_proc_file(pid, "environ").value_or("");
    std::size_t start = 0;
    // Entries end in a zero byte and are compared whole, so a longer path with the same beginning
    // doesn't match. For "A=1", zero, "HOME=/t", zero: the first end is 3, start becomes 4, the
    // next end is 11, and the 7 characters between are compared.
    for (std::size_t end; (end = environment.find('\0', start)) != std::string::npos; start = end + 1)
      if (environment.compare(start, end - start, wanted) == 0) return pid;
  }
  return std::nullopt;
}

// The real program, made to fail on the first try or on both; the new process writes to the same
// streams as the first.
struct FailingStart {
  // Declared before the child, so the folder exists when the constructor builds the environment
  // and is destroyed only after the Child object.
  testing::TempDir home;
  std::unique_ptr<testing::Child> first;

  // A mode of "1" fails the first try only, "2" fails both.
  FailingStart(const std::string& mode, std::vector<std::string> extra_args = {}) {
    std::vector<std::string> argv = {LUMO_PROGRAM, "--headless"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    first = std::make_unique<testing::Child>(testing::Child::Options{
        argv,
        {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY=",
         "ASAN_OPTIONS=detect_leaks=0", "LUMO_TEST_FAIL_START=" + mode, "LUMO_TEST_START_RETRY_WAIT_MS=0"},
        true});
  }
};

TEST(StartRetryTest, AFailedFirstStartEndsWithOneAndTheSecondTryRuns) {
  FailingStart start("1");
  ASSERT_TRUE(start.first->started());
  // The first process fails before it has an address, so this line comes from the second try,
  // through the shared output.
  const auto line = start.first->first_line(120s);
  ASSERT_TRUE(line) << start.first->err();
  EXPECT_EQ(testing::Child::exit_code(start.first->wait(60s)), 1);
  const std::optional<testing::AppAddress> address = testing::app_address(*line);
  ASSERT_TRUE(address) << *line;
  EXPECT_THAT(start.first->err(), HasSubstr("[lumo] start failed: the start was made to fail\n"));
  // The line names 4 s although the environment sets the wait to 0 ms.
  EXPECT_THAT(start.first->err(), HasSubstr("[lumo] start: the first try failed; trying again in 4 s\n"));
  // Exactly one entry: the second try started, so it recorded nothing.
  EXPECT_EQ(start_entries(start.home.path()), std::vector<std::string>{"Lumo couldn't start: the start was made to fail"});

  // The second try is a running Lumo, in a session of its own: it serves the page, and ends on
  // SIGTERM.
  auto page = testing::BridgeSocket::open(address->port, "/bridge?token=" + address->token + "&label=hub");
  EXPECT_TRUE(page->is_open());
  // The second try isn't this test's child, so its pid has to be looked up; the temporary HOME
  // tells it from other running copies.
  const std::optional<pid_t> second = program_with_home(start.home.path());
  ASSERT_TRUE(second);
  EXPECT_NE(::getsid(*second), ::getsid(start.first->pid()));
  ::kill(*second, SIGTERM);
  // Ended: gone, or a zombie, as its parent is not this test.
  EXPECT_TRUE(testing::eventually([&] { return testing::process_ended(*second); }, 120s))
      << "the second try still runs after SIGTERM";
}

TEST(StartRetryTest, ASecondFailureTellsTheUserUnlessStartedAtLogin) {
  for (bool at_login : {false, true}) {
    SCOPED_TRACE(at_login ? "at login" : "by the user");
    // The relaunch passes the arguments on, so "--login" reaches the second try as well.
    FailingStart start("2", at_login ? std::vector<std::string>{"--login"} : std::vector<std::string>{});
    ASSERT_TRUE(start.first->started());
    // The text the second try ends with in each case. Waiting for it means both tries have written
    // their output before anything is checked, which the check for a missing message needs.
    const std::string last = at_login ? "[lumo] start failed at login: recorded, no message"
                                      : "restarting your computer usually helps.";
    EXPECT_TRUE(start.first->wait_for_err(last, 120s)) << start.first->err();
    // This is the first process's exit code; the second try's can't be collected here.
    EXPECT_EQ(testing::Child::exit_code(start.first->wait(60s)), 1);
    const std::string& err = start.first->err();
    EXPECT_THAT(err, HasSubstr("[lumo] start: the first try failed; trying again in 4 s\n"));
    if (at_login) {
      EXPECT_THAT(err, Not(HasSubstr("Try opening it again")));
    }
    // Both tries append to the log of the same home, and only the second one's entry says which
    // try it was.
    EXPECT_EQ(start_entries(start.home.path()),
              (std::vector<std::string>{"Lumo couldn't start: the start was made to fail",
                                        "Lumo couldn't start (the second try): the start was made to fail"}));
  }
}

}  // namespace
}  // namespace lumo::app
