/*
 * Runs the terminal windows on a POSIX system, first with a terminal program that exits at once
 * and then with a real xterm on a private X display. A window goes on working after
 * `watch_terminal_window` has returned, so the tests poll for an effect before they check it. What
 * they check is what a user or the rest of Lumo would see: the xterm's screen log, the marker
 * folders, the published events and the log lines. The X11 tests are skipped where xterm or an X
 * server can't be had.
 */
#include "terminal/TerminalWindows.h"

#include "Eventually.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TerminalWindowsFixture.h"
#include "XDesktop.h"
#include "platform/ProcessHandle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace lumo::terminal {
namespace {

namespace fs = std::filesystem;
using lumo::testing::eventually;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using windows_test::window_file_mode;
using windows_test::WindowsFixture;

TEST(TerminalWindowsTest, ATerminalThatNeverRunsTheFrameIsReportedOnce) {
  lumo::testing::FakeClock clock;
  // The terminal program ends at once without opening anything.
  WindowsFixture lumo(clock, "/bin/true");
  // The follow-up decides the failure message: `recheck` quotes the command for the user to run by
  // hand, while `git` points to the Git download and sets the `git` flag.
  ASSERT_THAT(lumo.windows->watch_terminal_window("npm i -g 'x'", TerminalFollowUp::recheck()),
              lumo::testing::IsOk());
  ASSERT_THAT(lumo.windows->watch_terminal_window("winget install Git.Git", TerminalFollowUp::git()),
              lumo::testing::IsOk());
  // The events and the removal of the marker folders are waited for separately, since seeing one
  // doesn't show that the other has happened.
  ASSERT_TRUE(eventually([&] { return lumo.events_named(kTermFailedEvent).size() == 2; }));
  ASSERT_TRUE(eventually([&] { return lumo.marker_folders().empty(); }));
  std::vector<std::string> failed = lumo.events_named(kTermFailedEvent);
  // The two windows may fail in either order. Sorting puts "The install window" before "The
  // terminal window", so the comparison doesn't depend on which was first.
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed,
            (std::vector<std::string>{
                R"({"message":"The install window didn't start. Install Git for Windows from git-scm.com )"
                R"((https://git-scm.com/download/win), then press Check again.","git":true})",
                R"({"message":"The terminal window didn't start. Open a terminal and run: npm i -g 'x'","git":false})"}));
  // The windows are destroyed before the checks on the log and on what must not have happened, so
  // those look at the state after their end.
  lumo.windows.reset();
  EXPECT_THAT(lumo.log.lines(), ::testing::ElementsAre("[lumo] a terminal window never started (no PID in 120s)",
                                                      "[lumo] a terminal window never started (no PID in 120s)"));
  // Nothing else happens: no git status, no scan.
  EXPECT_TRUE(lumo.events_named(kGitEvent).empty());
  // The folder for the markers is the user's alone.
  EXPECT_EQ(window_file_mode(lumo.folders()), 0700u);
}

// Real windows: xterm on a private X server, its screen written to a log that the test reads.
class TerminalWindowsX11Test : public ::testing::Test {
 protected:
  // A skip returns from here with `desktop` or `lumo` still empty, and TearDown runs all the same.
  // Both members can be reset while empty, so that is fine.
  void SetUp() override {
    if (!fs::exists("/usr/bin/xterm")) GTEST_SKIP() << "xterm isn't installed";
    auto started = testing::XDesktop::start({.panel = std::nullopt});
    if (!started) GTEST_SKIP() << "no X11 desktop here: " << started.error().message();
    desktop = std::move(*started);
    screen = dir / "screen.log";
    lumo::testing::make_executable(dir / "terminal",
                                   "#!/bin/sh\nexec /usr/bin/xterm -l -lf '" + screen.string() + "' \"$@\"\n");
    lumo.emplace(base::Clock::system(), (dir / "terminal").string(), desktop->display());
  }
  void TearDown() override {
    // Lumo goes before the display, so that it isn't still watching when the windows vanish.
    lumo.reset();
    desktop.reset();  // the windows end with their display
  }
  // Until xterm has created its log the text is empty, so a poll simply tries again.
  std::string screen_text() { return fs::exists(screen) ? read_text(screen) : std::string(); }
  // Reads the whole log again at each poll. The limit is 30 seconds because a real window has to
  // open and run its command first.
  bool screen_says(std::string_view text) {
    return eventually([&] { return screen_text().find(text) != std::string::npos; }, 30s);
  }

  TempDir dir;
  fs::path screen;
  std::unique_ptr<testing::XDesktop> desktop;
  std::optional<WindowsFixture> lumo;
};

TEST_F(TerminalWindowsX11Test, AFailedCommandIsAnsweredInItsWindow) {
  ASSERT_THAT(lumo->windows->watch_terminal_window("echo before; exit 3", TerminalFollowUp::recheck()),
              lumo::testing::IsOk());
  // Waits for the closing line, so the single copy of the screen taken next already holds the
  // lines compared below.
  ASSERT_TRUE(screen_says("Nothing to type here: you can close this window.")) << screen_text();
  std::string text = screen_text();
  // Gives the position of a text, so comparing two of them checks their order on the screen. A
  // text that isn't there gives npos, the largest value, which fails as the left side of
  // EXPECT_LT.
  auto at = [&](std::string_view line) { return text.find(line); };
  EXPECT_LT(at("before"), at("Lumo: the command has finished. Lumo is checking again..."));
  EXPECT_LT(at("Lumo: the command has finished. Lumo is checking again..."),
            at("Lumo: The command ended with an error (exit code 3): see above."));
  EXPECT_LT(at("Lumo: The command ended with an error (exit code 3): see above."),
            at("Lumo: Lumo has checked your agents again."));
  EXPECT_EQ(text.find("Settings > Agents shows"), std::string::npos);
  // The marker folder can outlast the last line on the screen, so its removal gets a wait of its
  // own.
  EXPECT_TRUE(eventually([&] { return lumo->marker_folders().empty(); }, 30s));
  // The agents and git were checked again and published.
  EXPECT_EQ(lumo->events_named(kGitEvent).size(), 1u);
}

TEST_F(TerminalWindowsX11Test, TheCommandRunsUnchangedWithTheAllowedVariables) {
  const fs::path out = dir / "out";
  const fs::path go = dir / "go";
  // The first printf mixes both kinds of quotes with non-ASCII text, so any change in quoting or
  // encoding shows in the file. `${LUMO_SECRET_TOKEN-unset}` prints "unset" only when the variable
  // doesn't exist; an empty one would print nothing. The loop then holds the command open until
  // the test creates `go`.
  std::string command = "printf '%s\\n' \"it's \\\"ok\\\" — é ✓\" > '" + out.string() + "'\n" +
                        "printf '%s|%s|%s' \"$LUMO_PORT\" \"${LUMO_SECRET_TOKEN-unset}\" \"$PATH\" >> '" +
                        out.string() + "'\n" + "while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done";
  ASSERT_THAT(lumo->windows->watch_terminal_window(command, TerminalFollowUp::for_agent(records::HarnessId::Claude)),
              lumo::testing::IsOk());
  // The long wait covers the window's start and makes sure the file exists, since the next wait
  // reads it without asking. The next one waits for the last value, so that a half-written line
  // isn't compared.
  ASSERT_TRUE(eventually([&] { return fs::exists(out) && read_text(out).find('|') != std::string::npos; }, 30s));
  ASSERT_TRUE(eventually([&] { return read_text(out).ends_with("/usr/bin:/bin"); }));
  EXPECT_EQ(read_text(out), "it's \"ok\" — é ✓\n4100|unset|/usr/bin:/bin");

  // While the command runs: the folder and its scripts are the user's alone, and the variables'
  // file is gone.
  std::vector<fs::path> folders = lumo->marker_folders();
  // These checks need the command still running, as the folder is removed after it ends.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_THAT(folders[0].filename().string(), ::testing::MatchesRegex("lumo-term-[0-9a-f-]{36}"));
  EXPECT_EQ(window_file_mode(lumo->folders()), 0700u);
  EXPECT_EQ(window_file_mode(folders[0]), 0700u);
  EXPECT_EQ(window_file_mode(folders[0] / "command.sh"), 0600u);
  EXPECT_EQ(window_file_mode(folders[0] / "frame.sh"), 0600u);
  EXPECT_FALSE(fs::exists(folders[0] / "env"));
  EXPECT_TRUE(fs::exists(folders[0] / "pid"));

  // Creating the file ends the command's loop, and the frame goes on to its reply.
  lumo::testing::write_text(go, "");
  ASSERT_TRUE(screen_says("Nothing to type here: you can close this window.")) << screen_text();
  EXPECT_THAT(screen_text(), HasSubstr("Lumo: Done."));
  // The agents' stand-ins run but are signed in to nothing.
  EXPECT_THAT(screen_text(), HasSubstr("Lumo: Claude Code runs. Connect it in Lumo (Settings > Agents) to use it."));
  EXPECT_TRUE(eventually([&] { return lumo->marker_folders().empty(); }, 30s));
}

TEST_F(TerminalWindowsX11Test, AWindowClosedDuringTheCommandGetsNoReply) {
  ASSERT_THAT(lumo->windows->watch_terminal_window("sleep 600", TerminalFollowUp::recheck()), lumo::testing::IsOk());
  fs::path pid_file;
  // The pid file can exist before its text is in it, so the poll goes on until it has content.
  // Only then can the number be parsed.
  ASSERT_TRUE(eventually(
      [&] {
        auto folders = lumo->marker_folders();
        if (folders.size() != 1 || !fs::exists(folders[0] / "pid")) return false;
        pid_file = folders[0] / "pid";
        return !read_text(pid_file).empty();
      },
      30s));
  // The file holds the process id of the frame's shell. Its parent is taken to be the xterm, which
  // the next step kills to close the window from outside.
  auto frame = platform::read_process_entry(std::stoi(read_text(pid_file)));
  ASSERT_TRUE(frame);
  // The terminal goes away with its window.
  ASSERT_EQ(::kill(frame->parent, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return lumo->marker_folders().empty(); }, 30s));
  EXPECT_THAT(lumo->log.lines(),
              ::testing::Contains("[lumo] a terminal window closed before its command ended: checking again"));
  // The log file outlives the killed xterm, so it can still be searched for a reply.
  EXPECT_EQ(screen_text().find("Lumo: the command has finished"), std::string::npos);
  // The agents were checked again all the same.
  EXPECT_EQ(lumo->events_named(kGitEvent).size(), 1u);
}

}  // namespace
}  // namespace lumo::terminal
