/*
 * Runs SetupRunner on real git worktrees and real shell scripts, then checks what a set-up leaves
 * behind: the table's state and output, the events and next steps given to the application, the
 * analytics, the log and the chat's transcript. The usual path puts a script or settings into the
 * repository, makes a worktree, and calls run(), which starts the set-up for chat "c1" and waits
 * for the runner to be idle. Scripts' time limits and the reported seconds follow the fake clock,
 * so a test about waiting has to move it. Two plain tests cover the summary text and how a pull
 * request's workspace is recognised.
 */
#include "workspace/SetupRun.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"
#include "platform/ProcessHandle.h"
#include "store/Transcript.h"
#include "workspace/SetupChoice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace lumo::workspace {
namespace {

using lumo::testing::commit_all;
using lumo::testing::IsOk;
using lumo::testing::make_executable;
using lumo::testing::read_text;
using lumo::testing::write_settings;
using lumo::testing::write_text;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// At most three names are shown and the rest counted: five copied files give "a, b, c +2", three
// give no count. A failure takes the place of the "ran" part, so ".env" with project code 3 ends
// in "the project's setup failed (exit 3)". Without copies that part begins the sentence and gets
// the capital.
TEST(SetupSummaryTextTest, Parts) {
  struct Case {
    std::vector<std::string> copied;
    bool project_ran;
    bool mine_ran;
    std::optional<SetupFailure> failure;
    const char* text;
  } cases[] = {
      {{"a", "b", "c", "d", "e"}, true, false, std::nullopt, "Copied a, b, c +2 · ran the project's setup"},
      {{"a", "b", "c"}, true, true, std::nullopt, "Copied a, b, c · ran the project's setup and yours"},
      {{}, false, true, SetupFailure{"mine", 2}, "Your setup failed (exit 2)"},
      {{".env"},
       true,
       false,
       SetupFailure{"project", 3},
       "Copied .env · the project's setup failed (exit 3)"},
      {{}, false, true, std::nullopt, "Ran your setup"},
      {{".env"}, false, false, std::nullopt, "Copied .env"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(setup_summary_text(c.copied, c.project_ran, c.mine_ran, c.failure), c.text);
}

class SetupRunTest : public lumo::testing::WorkspaceTest {
 protected:
  // The user agrees to the project's scripts unless a test says otherwise.
  SetupRunTest() {
    // The table's constructor takes `app` as its analytics side. Events and the question about the
    // project's script reach it through set_app.
    table.set_app(app);
    app.agree = true;
  }

  // Writes into the project's folder without a commit, so a new worktree has the file only if the
  // test commits it. The set-up runs the project's copy with the worktree as its current
  // directory, which is why files made by scripts are looked for in the worktree.
  void project_script(std::string_view text) { make_executable(repo / ".lumo" / "setup.sh", text); }
  // The default pattern is what makes a project's ".env" arrive in the worktree. A failed ASSERT
  // here leaves this helper, not the calling test.
  void mine(std::string_view script, std::vector<std::string> files = {".env*"}) {
    ASSERT_THAT(save_workspace_setup(context, folder, script, files, ""), IsOk());
  }
  // Each run uses chat "c1", so a second run in one test replaces the entry, and output() then
  // shows the later run. The wait also matters because tests read the recorded vectors directly,
  // without the application's mutex.
  void run(const records::Workspace& workspace) {
    runner.start_workspace_setup(folder, workspace, "c1");
    runner.wait_idle();
  }
  std::vector<std::string> output() const { return table.state("c1").output; }
  std::vector<nlohmann::ordered_json> transcript() const {
    return store::read_transcript(data, folder, std::string_view("c1"));
  }

  // Moves the fake clock on by `step` at a time while the chat's set-up runs (a drain or a time
  // limit waits on it), looking at the real time only to give the set-up thread a turn. A set-up
  // still running after 30 real seconds fails the test (the runner's end then stops it).
  void advance_while_running(std::chrono::nanoseconds step) {
    auto give_up = std::chrono::steady_clock::now() + 30s;
    while (table.state("c1").state == "running") {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the set-up is still running";
        return;
      }
      // The pause gives the set-up thread real time to notice each step of the fake clock. The
      // clock may therefore run past a limit before the state changes, so checks on the seconds
      // need a lower bound, not an exact value.
      clock.advance(step);
      std::this_thread::sleep_for(2ms);
    }
    // The loop ends as soon as the table's state changes. Waiting for the runner lets it finish
    // anything that follows before the test reads the transcript.
    runner.wait_idle();
  }

  // Waits (in real time, without moving the fake clock) until the output holds `line`.
  void wait_for_line(const std::string& line) {
    // Compares whole lines, not parts of them. On a timeout FAIL leaves this helper only, and the
    // test carries on with its next statement.
    auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
      auto lines = output();
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return;
      std::this_thread::sleep_for(2ms);
    }
    FAIL() << "no line " << line;
  }

  // The process whose pid a script wrote into `file` has ended (it may take a moment after the
  // kill for the system to show it).
  static bool ended(const fs::path& file) {
    // The newline that echo adds is ignored by stoi, but an empty or missing number makes it
    // throw, so the script must have written the file before this is called.
    platform::Pid pid = std::stoi(read_text(file));
    auto handle = platform::ProcessHandle::open(pid);
    if (!handle) return true;
    std::vector<platform::ProcessHandle> handles;
    handles.push_back(std::move(*handle));
    // Uses the system clock for up to five seconds. The fake clock stands still here, so a
    // deadline on it would never come.
    return platform::wait_all_ended(handles, base::Clock::system().mono_now() + 5s, base::Clock::system());
  }

  // The order of these members matters: the table refers to the application and the runner to the
  // table. They are destroyed in reverse, so the runner ends while the other two still exist.
  lumo::testing::RecordingSetupApp app;
  SetupTable table{app};
  SetupRunner runner{context, table};
};

// The full successful path: copy the files, run the project's script, run the user's script, then
// record the end and start the chat's next step.
TEST_F(SetupRunTest, CopiesRunsBothScriptsStreamsTheOutputAndRecordsTheEnd) {
  project_script("echo \"project in $LUMO_WORKSPACE_NAME from $LUMO_DEFAULT_BRANCH\"\necho to-stderr >&2\n");
  commit_all(repo, "setup script");
  write_text(repo / ".env", "KEY=1\n");  // untracked, as such files are
  mine("echo \"mine for $LUMO_SESSION_ID in $(basename \"$PWD\")\"");
  records::Workspace workspace = add_worktree("w1");

  run(workspace);

  // Git doesn't bring an untracked file into a worktree, so its presence here proves the copy.
  EXPECT_EQ(read_text(fs::path(workspace.directory) / ".env"), "KEY=1\n");
  SetupState state = table.state("c1");
  EXPECT_EQ(state.state, "ok");
  EXPECT_EQ(state.code, std::nullopt);
  // Nothing moves the fake clock in this test, so the duration is exactly zero in the state, the
  // analytics, the log and the transcript.
  EXPECT_EQ(state.secs, 0u);
  std::string script = (repo / ".lumo" / "setup.sh").string();
  EXPECT_THAT(state.output, Contains("Copied from the project folder: .env"));
  EXPECT_THAT(state.output, Contains("$ " + script));
  EXPECT_THAT(state.output, Contains("project in w1 from main"));
  EXPECT_THAT(state.output, Contains("to-stderr"));
  EXPECT_THAT(state.output, Contains("mine for c1 in w1"));
  EXPECT_EQ(state.output.front(), "Copied from the project folder: .env");

  std::vector<std::string> states = app.states();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), "running");
  EXPECT_EQ(states.back(), "ok");
  EXPECT_THAT(app.next_steps, ElementsAre(std::pair<std::string, std::string>(folder, "c1")));
  EXPECT_THAT(app.analytics, ElementsAre("setup_done ok 0"));
  EXPECT_THAT(log.lines(), Contains("[lumo] workspace setup for c1: ok in 0 s"));

  auto entries = transcript();
  ASSERT_EQ(entries.size(), 1u);
  const auto& entry = entries[0];
  EXPECT_EQ(entry["kind"], "setup");
  EXPECT_EQ(entry["status"], "ok");
  EXPECT_EQ(entry["text"], "Copied .env · ran the project's setup and yours");
  EXPECT_EQ(entry["secs"], 0);
  // The transcript keeps the output as one string, with a newline between lines and none after the
  // last. This output is short enough to be kept whole.
  std::string joined;
  for (const std::string& line : state.output)
    joined += (joined.empty() ? "" : "\n") + line;
  EXPECT_EQ(entry["output"], joined);
  EXPECT_TRUE(entry.contains("ts"));
}

// A failure stops the sequence: the user's script is left out, the chat stays busy and no next
// step starts. Analytics get two entries, first the outcome, then the failure's kind and exit
// code.
TEST_F(SetupRunTest, AFailedProjectScriptSkipsTheUsersAndHoldsTheChat) {
  project_script("echo before\nexit 3\n");
  mine("echo mine-ran");
  records::Workspace workspace = add_worktree("w1");

  run(workspace);

  SetupState state = table.state("c1");
  EXPECT_EQ(state.state, "failed");
  EXPECT_EQ(state.code, 3);
  EXPECT_THAT(state.output, Contains("before"));
  EXPECT_THAT(state.output, Not(Contains("mine-ran")));
  EXPECT_TRUE(table.busy("c1"));
  EXPECT_THAT(app.next_steps, IsEmpty());
  EXPECT_THAT(app.analytics, ElementsAre("setup_done failed 0", "setup_failed project 3"));
  EXPECT_EQ(app.states().back(), "failed");
  ASSERT_EQ(transcript().size(), 1u);
  EXPECT_EQ(transcript()[0]["text"], "The project's setup failed (exit 3)");
  EXPECT_EQ(transcript()[0]["status"], "failed");
}

TEST_F(SetupRunTest, AUserScriptThatCannotStart) {
  // A Windows script has no runner here.
  write_text(dir / "setup.ps1", "Write-Host hi");
  mine((dir / "setup.ps1").string());
  records::Workspace workspace = add_worktree("w1");

  run(workspace);

  SetupState state = table.state("c1");
  EXPECT_EQ(state.state, "failed");
  // With no exit code to report, the code is -1, as it also is after the time limit. The failure
  // still counts as the user's ("mine"), though the script never began.
  EXPECT_EQ(state.code, -1);
  ASSERT_FALSE(state.output.empty());
  EXPECT_THAT(state.output.back(),
              ::testing::StartsWith("couldn't start the script: this setup is a Windows script (.ps1)"));
  EXPECT_EQ(transcript()[0]["text"], "Your setup failed (exit -1)");
  EXPECT_THAT(app.analytics, ElementsAre("setup_done failed 0", "setup_failed mine -1"));
}

TEST_F(SetupRunTest, ManyLinesAreCappedAndTheirEventsThrottled) {
  project_script("seq 1 1000\n");
  records::Workspace workspace = add_worktree("w1");

  run(workspace);

  std::vector<std::string> lines = output();
  // The oldest lines go first. Of 1000 lines the last 400 stay, so the first one kept is 1000 -
  // 400 + 1 = 601, and the script's "$" line is gone too.
  ASSERT_EQ(lines.size(), kSetupOutputLines);
  EXPECT_EQ(lines.front(), "601");
  EXPECT_EQ(lines.back(), "1000");
  std::string kept = transcript()[0]["output"];
  // The transcript keeps fewer lines than the table: 79 newlines separate 80 lines, and 1000 - 80
  // + 1 = 921 is the first.
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 79);
  EXPECT_TRUE(kept.starts_with("921\n"));
  // The clock stood still: the start, the question about the project's script, the script's "$"
  // line, its first line of output, the end.
  EXPECT_THAT(app.states(), ElementsAre("running", "running", "running", "running", "ok"));
}

// With no script and nothing to copy, the entry disappears and the chat goes on at once. The
// application still hears "running" and then "none", but the transcript gets no record.
TEST_F(SetupRunTest, NothingToDoRemovesTheEntryAndGoesOn) {
  records::Workspace workspace = add_worktree("w1");
  run(workspace);
  EXPECT_EQ(table.state("c1").state, "none");
  EXPECT_THAT(app.states(), ElementsAre("running", "none"));
  EXPECT_THAT(app.next_steps, ElementsAre(std::pair<std::string, std::string>(folder, "c1")));
  EXPECT_THAT(transcript(), IsEmpty());

  // The root workspace has no set-up at all.
  app.events.clear();
  // The script is there so that the silence can only come from the root workspace being left out,
  // not from a lack of work.
  project_script("echo never\n");
  run(root_workspace());
  EXPECT_THAT(app.events, IsEmpty());
  EXPECT_EQ(table.state("c1").state, "none");
}

// The background sleep inherits the script's output, so the output stays open after the script
// itself has ended. The runner waits a limited time for the rest, measured on the fake clock,
// which is why the clock is moved here.
TEST_F(SetupRunTest, ABackgroundProcessHoldingTheOutputDoesNotHoldTheSetup) {
  project_script("sleep 600 &\necho $! > bg.pid\necho started\n");
  records::Workspace workspace = add_worktree("w1");
  auto started = std::chrono::steady_clock::now();

  runner.start_workspace_setup(folder, workspace, "c1");
  advance_while_running(100ms);

  // Far below the 600 seconds of the sleep, so the set-up can't have waited for it to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(table.state("c1").state, "ok");
  EXPECT_THAT(output(), Contains("started"));
  // What still held the output after the drain was ended with the script's group.
  EXPECT_TRUE(ended(fs::path(workspace.directory) / "bg.pid"));
}

TEST_F(SetupRunTest, AScriptOverItsTimeLimitIsEndedWithWhatItStarted) {
  project_script("sleep 600 &\necho $! > bg.pid\necho going\nsleep 600\n");
  records::Workspace workspace = add_worktree("w1");

  runner.start_workspace_setup(folder, workspace, "c1");
  // The script writes the pid file before it prints "going", so after this line the file can be
  // read and the script is known to be running.
  wait_for_line("going");
  // Stays just under the 30 minute limit; the one-minute steps that follow then cross it, since 29
  // + 1 = 30.
  clock.advance(29min);
  advance_while_running(1min);

  SetupState state = table.state("c1");
  EXPECT_EQ(state.state, "failed");
  EXPECT_EQ(state.code, -1);
  EXPECT_EQ(state.output.back(), "the script ran longer than 30 minutes, so Lumo stopped it");
  EXPECT_GE(state.secs, 30u * 60);
  EXPECT_EQ(transcript()[0]["text"], "The project's setup failed (exit -1)");
  EXPECT_TRUE(ended(fs::path(workspace.directory) / "bg.pid"));
}

// For a pull request's workspace the script and the files to copy come from the project's folder,
// not from the worktree. Everything the branch asks for would leave a trace: a "stranger" line, a
// touched file or a copied secret.txt. The base branch alone marks the origin, so it is set by
// hand.
TEST_F(SetupRunTest, APullRequestsBranchChoosesNothing) {
  write_settings(repo, "[scripts]\nsetup = \"echo project-setup\"\n");
  commit_all(repo, "settings");
  write_text(repo / "secret.txt", "not for strangers");
  records::Workspace workspace = add_worktree("pr-7");
  // Made from pull request 7 (the start text "pr:7").
  workspace.base_branch = "pr-7";
  // What the pull request's branch asks for: its own script, its own copies.
  write_settings(
      workspace.directory,
      "[scripts]\nsetup = \"touch stranger-ran; echo stranger\"\n[include]\nfiles = [\"secret.txt\"]\n");
  make_executable(fs::path(workspace.directory) / ".lumo" / "setup.sh", "touch stranger-file\n");

  run(workspace);

  EXPECT_EQ(table.state("c1").state, "ok");
  EXPECT_THAT(output(), Contains("project-setup"));
  EXPECT_THAT(output(), Not(Contains("stranger")));
  EXPECT_FALSE(fs::exists(fs::path(workspace.directory) / "stranger-ran"));
  EXPECT_FALSE(fs::exists(fs::path(workspace.directory) / "stranger-file"));
  EXPECT_FALSE(fs::exists(fs::path(workspace.directory) / "secret.txt"));

  // A workspace on a branch of the user's own follows its branch's settings.
  records::Workspace own = add_worktree("own");
  // These settings aren't committed, so they are read from the worktree's files as they are on
  // disk.
  write_settings(own.directory, "[scripts]\nsetup = \"echo own-setup\"\n");
  run(own);
  EXPECT_THAT(output(), Contains("own-setup"));
}

// The workspace's path and name hold command substitutions. If either were pasted into a command
// line, a "pwned" file would appear; as environment values they come out of printf unchanged.
TEST_F(SetupRunTest, ValuesReachTheScriptAsVariablesNeverAsText) {
  // A folder whose name is shell syntax: the script gets it as a value and nothing in it runs.
  fs::path odd = dir / "it's $(touch pwned) `touch pwned2`";
  lumo::testing::worktree_add(repo, odd, "lumo/odd", "main");
  // Only the record is wanted here. It is pointed at the oddly named worktree, and the one made
  // for "w1" stays unused.
  records::Workspace workspace = add_worktree("w1");
  workspace.directory = odd.string();
  workspace.name = "$(touch pwned3)";
  project_script(
      "printf '%s\\n' \"$LUMO_WORKSPACE_PATH\" \"$LUMO_WORKSPACE_NAME\" \"$LUMO_ROOT_PATH\" > vars.out\n"
      "env | grep -c '^LUMO_PORT=' >> vars.out || true\n");

  run(workspace);

  EXPECT_EQ(table.state("c1").state, "ok") << ::testing::PrintToString(output());
  // The last line is the count from grep: "0" means LUMO_PORT isn't set. grep ends with 1 when it
  // finds nothing, so the script needs "|| true" to end well.
  EXPECT_EQ(read_text(odd / "vars.out"), odd.string() + "\n$(touch pwned3)\n" + folder + "\n0\n");
  for (const char* name : {"pwned", "pwned2", "pwned3"}) {
    // A substitution makes its file in whatever directory the shell was in, so both the worktree
    // and its parent are checked.
    EXPECT_FALSE(fs::exists(odd / name)) << name;
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
}

// The whole base name must be "pr-" and then at least one digit. "pr-" has no digit, "pr-7a" goes
// on after the digits and "feature/pr-7" starts with something else, so all three are ordinary
// branches.
TEST(WorkspaceOriginTest, APullRequestsWorkspaceIsKnownByItsBase) {
  struct Case {
    const char* base;
    WorkspaceOrigin origin;
  } cases[] = {{"pr-7", WorkspaceOrigin::PullRequest},   {"pr-12345", WorkspaceOrigin::PullRequest},
               {"main", WorkspaceOrigin::Branch},        {"pr-", WorkspaceOrigin::Branch},
               {"pr-7a", WorkspaceOrigin::Branch},       {"pr7", WorkspaceOrigin::Branch},
               {"feature/pr-7", WorkspaceOrigin::Branch}};
  for (const Case& c : cases) {
    records::Workspace workspace;
    workspace.base_branch = c.base;
    EXPECT_EQ(workspace_origin(workspace), c.origin) << c.base;
  }
}

// Follows the number of questions over four worktrees: w1 is asked and refused (1), w2 is asked
// again and agreed (2), w3 runs without a question (still 2), and w4 has a changed script and is
// asked (3). A refusal is therefore not remembered, while an agreement is.
TEST_F(SetupRunTest, AScriptThatCameWithTheProjectRunsOnlyOnceTheUserAgrees) {
  write_settings(repo, "[scripts]\nsetup = \"touch project-ran; echo project-setup\"\n");
  commit_all(repo, "settings");
  mine("echo mine-ran");  // the user's own, which needs no question
  app.agree = false;

  records::Workspace w1 = add_worktree("w1");
  run(w1);
  ASSERT_EQ(app.asked.size(), 1u);
  EXPECT_EQ(app.asked[0].folder, folder);
  EXPECT_EQ(app.asked[0].sid, "c1");
  EXPECT_EQ(app.asked[0].workspace_name, "w1");
  EXPECT_EQ(app.asked[0].label, ".lumo/settings.toml");
  EXPECT_EQ(app.asked[0].text, "touch project-ran; echo project-setup");
  EXPECT_FALSE(fs::exists(fs::path(w1.directory) / "project-ran"));
  EXPECT_THAT(output(), Contains("The project's setup script didn't run: it wasn't allowed."));
  EXPECT_THAT(output(), Contains("mine-ran"));
  // A refusal isn't a failure: the user's own script still runs, the set-up ends as "ok", and the
  // summary names just what ran.
  EXPECT_EQ(table.state("c1").state, "ok");
  EXPECT_EQ(transcript().back()["text"], "Ran your setup");

  // Agreed once, it runs, and runs again without a question while it stays the same.
  app.agree = true;
  records::Workspace w2 = add_worktree("w2");
  run(w2);
  EXPECT_TRUE(fs::exists(fs::path(w2.directory) / "project-ran"));
  // A question asked now would be refused, so the file made in w3 shows that the earlier agreement
  // was used.
  app.agree = false;
  records::Workspace w3 = add_worktree("w3");
  run(w3);
  EXPECT_TRUE(fs::exists(fs::path(w3.directory) / "project-ran"));
  EXPECT_EQ(app.asked.size(), 2u);
  EXPECT_TRUE(fs::exists(*data.project_data_dir(folder) / "setup-allowed.json"));

  // Changed, it is asked about again.
  write_settings(repo, "[scripts]\nsetup = \"touch project-ran; touch changed-ran\"\n");
  commit_all(repo, "changed settings");
  records::Workspace w4 = add_worktree("w4");
  run(w4);
  EXPECT_EQ(app.asked.size(), 3u);
  EXPECT_FALSE(fs::exists(fs::path(w4.directory) / "changed-ran"));
}

// For a script file the question carries the file's text, and the agreement holds for that text,
// not for the path.
TEST_F(SetupRunTest, AScriptFileIsAgreedToByItsContent) {
  project_script("touch file-ran\n");
  commit_all(repo, "setup script");
  records::Workspace w1 = add_worktree("w1");
  run(w1);
  ASSERT_EQ(app.asked.size(), 1u);
  EXPECT_EQ(app.asked[0].label, ".lumo/setup.sh");
  EXPECT_EQ(app.asked[0].text, "touch file-ran\n");
  EXPECT_TRUE(fs::exists(fs::path(w1.directory) / "file-ran"));

  // The same path with other content is another script.
  project_script("touch other-ran\n");
  app.agree = false;
  records::Workspace w2 = add_worktree("w2");
  run(w2);
  // The change wasn't committed, so w2's own copy still holds the first text. The second question
  // shows that the file in the project's folder is the one that counts.
  EXPECT_EQ(app.asked.size(), 2u);
  EXPECT_FALSE(fs::exists(fs::path(w2.directory) / "other-ran"));
}

// `app.agree` is true but has no effect: `lonely` has `app` for analytics alone, as set_app was
// never called. With no one to ask, the project's script is left out and the log says why.
TEST_F(SetupRunTest, WithNobodyToAskTheProjectsScriptDoesNotRun) {
  project_script("touch file-ran\n");
  SetupTable lonely{app};  // no application attached
  SetupRunner alone{context, lonely};
  records::Workspace w1 = add_worktree("w1");
  alone.start_workspace_setup(folder, w1, "c1");
  alone.wait_idle();
  EXPECT_FALSE(fs::exists(fs::path(w1.directory) / "file-ran"));
  EXPECT_THAT(
      log.lines(),
      Contains(
          "[lumo] the project's setup script (.lumo/setup.sh) waits for your OK, and Lumo can't ask now"));
}

}  // namespace
}  // namespace lumo::workspace
