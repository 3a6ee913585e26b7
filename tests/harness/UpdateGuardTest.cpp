/*
 * Checks the rules that keep an agent's update and its use apart. Path and command-line helpers
 * decide whether a running program belongs to an install, and AgentUpdates uses such a finding,
 * together with the registered turns, to refuse or begin an update. While one runs, other work is
 * queued and turns wait for it. GuardRig supplies a scripted program list and a stepped clock, so
 * the races and long waits happen in a fixed order without real time passing.
 */
#include "harness/updates/UpdateGuard.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "UpdateTestRig.h"
#include "platform/TurnNeighbours.h"
#include "platform/TurnRegistry.h"
#include "platform/TurnStop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumo::harness {
namespace {

using records::HarnessId;
using testing::CaptureLogger;
using testing::FakeClock;

struct GuardRig {
  SteppedClock clock;
  CaptureLogger log;
  NoAgentProcesses processes;
  platform::NoKeptClaudeProcesses kept;
  platform::TurnRegistry turns{clock, log, processes, kept};
  std::vector<platform::RunningProgram> programs;
  // Runs in the middle of a begin_agent_update call, which lets a test change the state between
  // its checks.
  std::function<void()> while_listing;
  bool list_fails = false;
  AgentUpdates updates{turns, clock, log, [this]() -> std::optional<std::vector<platform::RunningProgram>> {
                         if (while_listing) while_listing();
                         if (list_fails) return std::nullopt;
                         return programs;
                       }};

  // The registry lock is held until the function returns, and put takes it as proof that the
  // caller has it.
  void start_turn(std::string_view chat) {
    auto held = turns.lock();
    (void)turns.put(held, chat, turns.new_running_turn());
  }
};

// Both sides of a match go through the same form: lower case, forward slashes, no "\\?\" prefix,
// and runs of slashes reduced to one.
TEST(UpdatePaths, NormalisedForMatching) {
  const std::string windows = "C:\\Users\\Me\\AppData\\Roaming\\npm\\node_modules\\pkg\\bin\\x.exe";
  const std::string expected = "c:/users/me/appdata/roaming/npm/node_modules/pkg/bin/x.exe";
  EXPECT_EQ(normalize_path_for_match(windows), expected);
  EXPECT_EQ(normalize_path_for_match("c:/users/me/appdata/roaming/npm/node_modules/pkg/bin/x.exe"), expected);
  EXPECT_EQ(normalize_path_for_match("\\\\?\\" + windows), expected);
  // The leading pair is the exception, since it marks a network share. Reducing it would turn the
  // share into a local path.
  EXPECT_EQ(normalize_path_for_match("\\\\server\\\\share\\\\x"), "//server/share/x");
  EXPECT_EQ(normalize_path_for_match("/opt//Tools///bin"), "/opt/tools/bin");
  // This simpler form lowers, turns slashes and drops the prefix, but leaves doubled slashes
  // alone.
  EXPECT_EQ(lowered_slashed_path("\\\\?\\C:\\A\\\\B"), "c:/a//b");
  // A root ends in exactly one slash, however many it came with. Without it, the root for "codex"
  // would also match a sibling folder such as "codex-old".
  EXPECT_EQ(path_root_prefix("C:\\npm\\node_modules\\@openai\\codex\\\\"), "c:/npm/node_modules/@openai/codex/");
}

TEST(UpdatePaths, CommandLineWords) {
  // The ideographic space U+3000 separates words like a plain one. Quotes keep spaces inside a
  // word and are removed, an empty pair still gives an empty word, and backslashes are left as
  // they are.
  EXPECT_EQ(split_command_line_words("node  --a \"C:\\x y\\s.js\"\u3000tail \"\" end"),
            (std::vector<std::string>{"node", "--a", "C:\\x y\\s.js", "tail", "", "end"}));
  // Quotes may open and close in the middle of a word without splitting it.
  EXPECT_EQ(split_command_line_words("a\"b c\"d"), (std::vector<std::string>{"ab cd"}));
}

TEST(UpdatePaths, ProgramsOfTheInstall) {
  InstallRoots roots;
  // One root is a folder with its closing slash and matches whatever lies below it. The other is a
  // full file path and must match to its end, which is why "one.exe.old" is not found.
  roots.programs = {path_root_prefix("C:\\npm\\node_modules\\@openai\\codex"), normalize_path_for_match("C:\\bin\\one.exe")};
  roots.scripts = {path_root_prefix("C:\\npm\\node_modules\\@openai\\codex")};
  struct Case {
    std::vector<platform::RunningProgram> processes;
    std::optional<ProgramInUse> found;
  };
  // A process is given as path, pid and command line. Its path is tested against the program
  // roots, and for Node.js the arguments are tested against the script roots too. The result keeps
  // the path as the system spelled it, not the normalised form.
  const Case cases[] = {
      {{{"C:\\Other\\x.exe", 1, ""}}, std::nullopt},
      {{{"C:\\BIN\\One.exe", 2, ""}}, ProgramInUse{2, "C:\\BIN\\One.exe"}},
      {{{"C:\\bin\\one.exe.old", 3, ""}}, std::nullopt},
      {{{"C:\\npm\\node_modules\\@openai\\codex\\vendor\\codex.exe", 4, ""}},
       ProgramInUse{4, "C:\\npm\\node_modules\\@openai\\codex\\vendor\\codex.exe"}},
      // Node.js running a script of the package, whatever options come first.
      {{{"C:\\Program Files\\nodejs\\node.exe", 5,
         "\"C:\\Program Files\\nodejs\\node.exe\" --max-old-space-size=99 C:/NPM/node_modules/@openai/codex/bin/codex.js"}},
       ProgramInUse{5, "C:\\Program Files\\nodejs\\node.exe"}},
      // A relative script path is not the install's.
      {{{"C:\\nodejs\\node.exe", 6, "node.exe bin\\codex.js"}}, std::nullopt},
      {{{"/usr/bin/node", 7, "node /npm/node_modules/@openai/codex/bin/codex.js"}}, std::nullopt},
      // The first match in list order wins.
      {{{"C:\\bin\\one.exe", 8, ""}, {"C:\\bin\\one.exe", 9, ""}}, ProgramInUse{8, "C:\\bin\\one.exe"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_program_in_use(c.processes, roots), c.found) << c.processes.front().command_line;
}

TEST(UpdateGuard, DeferredWorkRunsInOrderWhenTheUpdateEnds) {
  GuardRig rig;
  std::vector<std::string> ran;
  auto guard = rig.updates.begin_agent_update(HarnessId::Codex, {});
  ASSERT_TRUE(guard.has_value());
  EXPECT_TRUE(rig.updates.agent_update_running(HarnessId::Codex));
  // An empty result means the action was taken into the queue.
  EXPECT_FALSE(rig.updates.defer_until_update_done(HarnessId::Codex, [&] { ran.push_back("first"); }).has_value());
  EXPECT_FALSE(rig.updates.defer_until_update_done(HarnessId::Codex, [&] { ran.push_back("second"); }).has_value());
  // Pi is not being updated, so the action comes back and the caller has to run it. Dropping the
  // returned value would lose the work.
  auto handed_back = rig.updates.defer_until_update_done(HarnessId::Pi, [&] { ran.push_back("pi"); });
  ASSERT_TRUE(handed_back.has_value());
  EXPECT_TRUE(ran.empty());
  (*handed_back)();
  guard->end();
  EXPECT_EQ(ran, (std::vector<std::string>{"pi", "first", "second"}));
  EXPECT_FALSE(rig.updates.agent_update_running(HarnessId::Codex));
}

TEST(UpdateGuard, EndingRemovesTheMarker) {
  GuardRig rig;
  testing::TempDir temp;
  auto marker = temp / "agent-update-pi.running";
  testing::write_text(marker, "{}");
  {
    // The guard ends the update when it goes out of scope, without a call to end(), and takes the
    // marker file with it.
    auto guard = rig.updates.begin_agent_update(HarnessId::Pi, {});
    ASSERT_TRUE(guard.has_value());
    guard->set_marker_path(marker);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(rig.updates.agent_update_running(HarnessId::Pi));
}

TEST(UpdateGuard, RefusedWhileAChatOrAProgramRuns) {
  GuardRig rig;
  InstallRoots roots{{"/opt/agent/"}, {}};
  rig.programs = {{"/opt/agent/bin/agent", 77, ""}};
  auto busy = rig.updates.begin_agent_update(HarnessId::Claude, roots);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), AgentUpdateBusy::agent("/opt/agent/bin/agent (pid 77) runs from its install"));
  EXPECT_EQ(busy.error().debug_text(), "Agent(\"/opt/agent/bin/agent (pid 77) runs from its install\")");

  // A failed listing counts as busy, because nothing then shows that the install is unused.
  rig.list_fails = true;
  EXPECT_EQ(rig.updates.begin_agent_update(HarnessId::Claude, roots).error(),
            AgentUpdateBusy::agent("Lumo couldn't list the running programs"));

  rig.start_turn("chat-1");
  // The listing still fails here, yet the answer is the chat, so a running turn takes precedence
  // over what the program list says.
  EXPECT_EQ(rig.updates.begin_agent_update(HarnessId::Claude, roots).error(), AgentUpdateBusy::chat());
  // A refusal must leave no running state behind, or later turns would wait for an update that
  // never began.
  EXPECT_FALSE(rig.updates.agent_update_running(HarnessId::Claude));
}

TEST(UpdateGuard, ATurnThatStartsDuringTheChecksWins) {
  GuardRig rig;
  std::vector<std::string> ran;
  // The turn registers after the first registry test, while the programs are listed; work queued
  // in the short meantime still runs.
  rig.while_listing = [&] {
    rig.start_turn("chat-2");
  };
  rig.updates.set_agent_update_running(HarnessId::Codex, false);
  auto busy = rig.updates.begin_agent_update(HarnessId::Codex, InstallRoots{{"/x/"}, {}});
  ASSERT_FALSE(busy.has_value());
  // The program list is empty, so the refusal can come only from the turn that appeared during the
  // listing. That takes a second look at the registry after it.
  EXPECT_EQ(busy.error(), AgentUpdateBusy::chat());
  EXPECT_FALSE(rig.updates.agent_update_running(HarnessId::Codex));
  // With the update refused, the action is handed back instead of queued, since no end would come
  // to run it.
  EXPECT_TRUE(rig.updates.defer_until_update_done(HarnessId::Codex, [&] { ran.push_back("x"); }).has_value());
}

// The wait has three outcomes: true to go on, false when the user stopped the chat, and an error
// text when time runs out.
TEST(UpdateGuard, TurnWaitsForTheUpdate) {
  {
    // The update ends during the wait: the turn goes on at once.
    GuardRig rig;
    rig.start_turn("chat");
    rig.updates.set_agent_update_running(HarnessId::Claude, true);
    // The hook gets the number of the sleep, counted from 1. The update ends in the third, and 300
    // ms in total means steps of 100 ms.
    rig.clock.on_sleep = [&](int n) {
      if (n == 3) rig.updates.set_agent_update_running(HarnessId::Claude, false);
    };
    auto go_on = rig.updates.wait_for_agent_update(HarnessId::Claude, "chat");
    ASSERT_TRUE(go_on.has_value());
    EXPECT_TRUE(*go_on);
    EXPECT_EQ(rig.clock.slept(), std::chrono::milliseconds(300));
    // One line is logged for the whole wait, not one per step.
    EXPECT_EQ(rig.log.lines(),
              std::vector<std::string>{"[lumo] claude: an update is running \u2014 the turn waits for it"});
  }
  {
    // The user stops the chat: the wait ends within a step with go on = false.
    GuardRig rig;
    rig.start_turn("chat");
    rig.updates.set_agent_update_running(HarnessId::Claude, true);
    rig.clock.on_sleep = [&](int n) {
      // The flag is set during the second sleep and noticed right after it, hence 200 ms. The
      // update is still running at that point, so the stop alone ends the wait.
      if (n == 2) rig.turns.running_turn("chat")->stop_requested = true;
    };
    auto go_on = rig.updates.wait_for_agent_update(HarnessId::Claude, "chat");
    ASSERT_TRUE(go_on.has_value());
    EXPECT_FALSE(*go_on);
    EXPECT_EQ(rig.clock.slept(), std::chrono::milliseconds(200));
  }
  {
    // The update outlasts the wait.
    GuardRig rig;
    rig.updates.set_agent_update_running(HarnessId::Claude, true);
    auto go_on = rig.updates.wait_for_agent_update(HarnessId::Claude, "chat");
    ASSERT_FALSE(go_on.has_value());
    EXPECT_EQ(go_on.error(), "Claude Code is updating in the background. Try again in a moment.");
    // The limit is six minutes, or 3600 steps of 100 ms on the stepped clock.
    EXPECT_EQ(rig.clock.slept(), std::chrono::seconds(360));
  }
  {
    // Nothing being updated: no wait at all.
    GuardRig rig;
    EXPECT_EQ(rig.updates.wait_for_agent_update(HarnessId::Pi, "chat"), (std::expected<bool, std::string>(true)));
    EXPECT_TRUE(rig.log.lines().empty());
  }
  EXPECT_EQ(agent_updating_message(HarnessId::OpenCode),
            "Lumo is updating OpenCode in the background. Try again in a moment.");
}

}  // namespace
}  // namespace lumo::harness
