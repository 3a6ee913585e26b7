/*
 * Checks what happens around a command that was run in a terminal window: the lines shown when it
 * ends, the message when the window didn't start, and the entry added to the user's path. The
 * lines depend on the follow-up, the exit code and the facts gathered afterwards, which the tests
 * pass in as plain values. The path is tested at two levels: path_with_entry works on text alone,
 * while add_user_path_entry writes a file in a temporary folder that LoginEnvironment then reads
 * back.
 */
#include "terminal/TerminalFollowUp.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"
#include "platform/LoginEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::terminal {
namespace {

using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using records::HarnessId;
using records::HarnessStatus;
using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// Starts from the standard status for the id and replaces the fields the tests vary. Every id
// except Claude gets the name "Codex", so the helper suits those two agents only.
HarnessStatus agent_status_for(HarnessId id, bool installed, std::string auth, std::optional<std::string> broken = {}) {
  HarnessStatus s = records::harness_status_for(id);
  s.name = id == HarnessId::Claude ? "Claude Code" : "Codex";
  s.installed = installed;
  s.auth.kind = std::move(auth);
  s.broken = std::move(broken);
  return s;
}

TEST(TerminalFollowUpTest, LinesForEachFollowUp) {
  // The four states differ in few fields: ready has a sign-in, unconnected is installed with auth
  // "none", broken is not installed but gives a reason, and missing is not installed and gives
  // none.
  const std::vector<HarnessStatus> ready = {agent_status_for(HarnessId::Claude, true, "subscription")};
  const std::vector<HarnessStatus> unconnected = {agent_status_for(HarnessId::Codex, true, "none")};
  const std::vector<HarnessStatus> broken = {agent_status_for(HarnessId::Codex, false, "none", "needs Node.js 18")};
  const std::vector<HarnessStatus> missing = {agent_status_for(HarnessId::Codex, false, "none")};
  std::vector<HarnessStatus> too_old = {
      agent_status_for(HarnessId::Codex, false, "none",
                       "needs Node.js 22.19 or newer to run, and the Node.js here is 18.19.0")};
  // The helper has no parameter for this field, so it is set afterwards, and the list can't be
  // const. The row that uses it expects no "Node.js is ready" line, although its facts say that
  // Node.js was found.
  too_old[0].broken_needs = "node";
  const std::string git_page = "Lumo: Or download Git for Windows from https://git-scm.com/download/win and run its "
                               "installer, then press Check again in Lumo.";
  struct Case {
    TerminalFollowUp follow_up;
    int code;
    // The braces in the rows fill this in order: agent statuses, Git found, Node.js found, notes.
    FollowUpFacts facts;
    Strings lines;
  };
  // The first line follows the exit code and the rest follow the facts, so the two may differ:
  // code 0 with Codex missing gives "Done." and then "doesn't find Codex yet". After Git, an agent
  // line appears for a ready Claude Code but not for one that isn't installed. After Node.js, a
  // missing agent gets the hint to click Install, an installed one gets its own state, and if
  // Node.js itself isn't found the agent is left out.
  const Case cases[] = {
      {TerminalFollowUp::for_agent(HarnessId::Claude),
       0,
       {ready},
       {"Lumo: Done.", "Lumo: Claude Code is ready."}},
      {TerminalFollowUp::for_agent(HarnessId::Codex),
       0,
       {unconnected},
       {"Lumo: Done.", "Lumo: Codex runs. Connect it in Lumo (Settings > Agents) to use it."}},
      {TerminalFollowUp::for_agent(HarnessId::Codex),
       2,
       {broken},
       {"Lumo: The command ended with an error (exit code 2): see above.",
        "Lumo: Codex still doesn't run: it needs Node.js 18."}},
      {TerminalFollowUp::for_agent(HarnessId::Codex),
       0,
       {missing},
       {"Lumo: Done.", "Lumo: Lumo doesn't find Codex yet."}},
      // No status for the agent: no agent line.
      {TerminalFollowUp::for_agent(HarnessId::Pi), 0, {ready}, {"Lumo: Done."}},
      {TerminalFollowUp::git(),
       0,
       {ready, true},
       {"Lumo: Done.", "Lumo: Git for Windows is installed, and Lumo found it.",
        "Lumo: Claude Code is ready."}},
      {TerminalFollowUp::git(),
       0,
       {{agent_status_for(HarnessId::Claude, false, "none")}, true},
       {"Lumo: Done.", "Lumo: Git for Windows is installed, and Lumo found it."}},
      {TerminalFollowUp::git(),
       1,
       {ready, false},
       {"Lumo: The command ended with an error (exit code 1): see above.",
        "Lumo: Lumo doesn't find Git for Windows yet.", git_page}},
      {TerminalFollowUp::node(std::nullopt),
       0,
       {ready, false, true},
       {"Lumo: Done.", "Lumo: Node.js is ready."}},
      {TerminalFollowUp::node(HarnessId::Codex),
       0,
       {missing, false, true},
       {"Lumo: Done.", "Lumo: Node.js is ready.", "Lumo: Now click Install by Codex in Lumo."}},
      {TerminalFollowUp::node(HarnessId::Codex),
       0,
       {unconnected, false, true},
       {"Lumo: Done.", "Lumo: Node.js is ready.",
        "Lumo: Codex runs. Connect it in Lumo (Settings > Agents) to use it."}},
      {TerminalFollowUp::node(HarnessId::Codex),
       0,
       {missing, false, false},
       {"Lumo: Done.", "Lumo: Lumo doesn't find Node.js yet."}},
      // The Node.js the system's packages gave is older than the agent asks for: not ready.
      {TerminalFollowUp::node(HarnessId::Codex),
       1,
       {too_old, false, true},
       {"Lumo: The command ended with an error (exit code 1): see above.",
        "Lumo: Codex still doesn't run: it needs Node.js 22.19 or newer to run, and the Node.js here is "
        "18.19.0."}},
      {TerminalFollowUp::recheck(),
       -1,
       {{}, false, false, {"a note"}},
       {"Lumo: The command ended with an error (exit code -1): see above.",
        "Lumo: Lumo has checked your agents again.", "Lumo: a note"}},
  };
  // A failure prints the last expected line to show which row it was, so each row must list at
  // least one line: back() on an empty vector is undefined.
  for (const Case& c : cases)
    EXPECT_EQ(follow_up_lines(c.follow_up, c.code, c.facts), c.lines) << c.lines.back();

  // For Git the message leaves out the winget command it was given and points to the download
  // page.
  EXPECT_EQ(never_started_message(TerminalFollowUp::git(), "winget install Git.Git", platform::PathStyle::Windows),
            "The install window didn't start. Install Git for Windows from git-scm.com "
            "(https://git-scm.com/download/win), then press Check again.");
  // Other follow-ups repeat the command for the user to run by hand, unchanged and with its
  // quotes. The path style decides whether PowerShell or just a terminal is named.
  EXPECT_EQ(never_started_message(TerminalFollowUp::recheck(), "npm i -g 'x'", platform::PathStyle::Windows),
            "The terminal window didn't start. Open PowerShell and run: npm i -g 'x'");
  EXPECT_EQ(never_started_message(TerminalFollowUp::recheck(), "'npm' 'i' '-g' 'x'", platform::PathStyle::Posix),
            "The terminal window didn't start. Open a terminal and run: 'npm' 'i' '-g' 'x'");
  EXPECT_TRUE(runs_claude_install_script("irm https://claude.ai/install.ps1 | iex", platform::PathStyle::Windows));
  // The address is compared with regard to case, so a capital C is enough to make it a different
  // command.
  EXPECT_FALSE(runs_claude_install_script("irm https://Claude.ai/install.ps1 | iex", platform::PathStyle::Windows));
  EXPECT_TRUE(runs_claude_install_script("curl -fsSL https://claude.ai/install.sh | bash", platform::PathStyle::Posix));
}

TEST(TerminalFollowUpTest, PathWithEntry) {
  const std::string entry = R"(%USERPROFILE%\.local\bin)";
  // Stands in for the system's expansion of variables. The 13 is the length of "%USERPROFILE%",
  // and only the first occurrence is replaced, which is enough for these values.
  auto expand = [](std::string_view text) {
    std::string out(text);
    if (auto at = out.find("%USERPROFILE%"); at != std::string::npos) out.replace(at, 13, R"(C:\Users\Dev)");
    return out;
  };
  struct Case {
    std::string value;
    // Empty means that the entry is already there and nothing needs to be written.
    std::optional<std::string> result;
  };
  // The old value is kept as it was written, inner spaces included, except that separators at its
  // end shrink to one: "C:\Tools;;;" gets a single ";" before the entry. A value of only blanks
  // and separators gives the entry alone. To find an existing entry, both sides are expanded and
  // compared without quotes, trailing slashes, slash direction or case, so
  // "C:\USERS\dev\.LOCAL\bin\\" equals the expanded entry. The entry itself is added with its
  // variable unexpanded.
  const Case windows[] = {
      {R"(C:\Tools;)", R"(C:\Tools;%USERPROFILE%\.local\bin)"},
      {R"(C:\Tools;;;)", R"(C:\Tools;%USERPROFILE%\.local\bin)"},
      {R"( C:\Tools ;D:\x)", R"( C:\Tools ;D:\x;%USERPROFILE%\.local\bin)"},
      {"", entry},
      {" ; ;", entry},
      // Already there in another form.
      {R"(C:\a;"%USERPROFILE%\.local\bin")", std::nullopt},
      {R"(C:\a;%USERPROFILE%\.local\bin\)", std::nullopt},
      {R"(%USERPROFILE%/.local/bin)", std::nullopt},
      {R"(C:\USERS\dev\.LOCAL\bin\\)", std::nullopt},
  };
  for (const Case& c : windows)
    EXPECT_EQ(path_with_entry(c.value, entry, expand, platform::PathStyle::Windows), c.result) << c.value;

  // Here the separator is a colon and case matters: "/home/U" is another folder than "/home/u", so
  // the entry is added. A trailing slash is still ignored.
  const Case posix[] = {
      {"/usr/bin:", "/usr/bin:/home/u/.local/bin"},
      {"", "/home/u/.local/bin"},
      {"/usr/bin:/home/u/.local/bin/", std::nullopt},
      {"/usr/bin:/home/U/.local/bin", "/usr/bin:/home/U/.local/bin:/home/u/.local/bin"},
  };
  for (const Case& c : posix)
    EXPECT_EQ(path_with_entry(c.value, "/home/u/.local/bin", {}, platform::PathStyle::Posix), c.result) << c.value;
}

TEST(TerminalFollowUpTest, UserPathEntryInLumosOwnLoginFile) {
  TempDir dir;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  const std::filesystem::path folder = dir / "environment.d";
  platform::LoginEnvironment login(dir / "environment", folder, clock);
  write_text(dir / "environment", "PATH=\"/usr/bin:/bin\"\n");
  // The folder name holds a space, which shows that the written line keeps such an entry whole.
  const std::string entry = (dir / "home dir" / ".local" / "bin").string();

  // The value true means that the file was changed, and false that the entry was already in place.
  ASSERT_THAT(add_user_path_entry(login, entry, "/usr/bin:/bin", clock, log), lumo::testing::HasValue(true));
  // ${PATH:+$PATH:} gives the old path and a colon only if PATH is set and not empty. A plain
  // "$PATH:" would leave an empty first entry otherwise, which shells take as the current folder.
  EXPECT_EQ(read_text(folder / "90-lumo-path.conf"), "PATH=\"${PATH:+$PATH:}" + entry + "\"\n");
  // A new login gets it behind the system's folders.
  EXPECT_EQ(login.registry_path_var(), "/usr/bin:/bin:" + entry);
  // Once there, nothing changes.
  EXPECT_THAT(add_user_path_entry(login, entry, *login.registry_path_var(), clock, log), lumo::testing::HasValue(false));
  // The path passed in lacks the entry, as in a session that began before it was added, but the
  // login files already hold it.
  EXPECT_THAT(add_user_path_entry(login, entry, "/usr/bin", clock, log), lumo::testing::HasValue(false));
  // Already on the login's path: the file is not touched.
  std::filesystem::remove(folder / "90-lumo-path.conf");
  // "/bin" is found as "/bin/" in the given path, so the slash makes no difference.
  EXPECT_THAT(add_user_path_entry(login, "/bin", "/usr/bin:/bin/", clock, log), lumo::testing::HasValue(false));
  EXPECT_FALSE(std::filesystem::exists(folder / "90-lumo-path.conf"));

  // A file Lumo didn't write is left as it is.
  write_text(folder / "90-lumo-path.conf", "PATH=/opt/x\n");
  auto refused = add_user_path_entry(login, entry, "/usr/bin", clock, log);
  // A line from someone else gives an error and not false, so the caller can tell it from an entry
  // that is already there. The check stops the test here because the next line reads the error.
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), ::testing::EndsWith("holds a line Lumo didn't write: left as it is"));
  EXPECT_EQ(read_text(folder / "90-lumo-path.conf"), "PATH=/opt/x\n");
}

}  // namespace
}  // namespace lumo::terminal
