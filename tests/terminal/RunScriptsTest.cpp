/*
 * Drives a run table with real shell processes. The saved settings choose the command, a start
 * writes a record and a log, and the table's events tell the test how far the run has come. The
 * tests then compare the status JSON, the files on disk and the events for the same run. The
 * fixture builds the table on first use, so a test can pick its stop clock beforehand, or drop the
 * table and let a new one find the record left behind. A run's files must be settled before its
 * "exited" event, because tests look at them right after it.
 */
#include "terminal/RunScripts.h"

#include "../workspace/WorkspaceFixture.h"
#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "RunEvents.h"
#include "TempDir.h"
#include "base/Base64.h"
#include "base/Text.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/ProcessHandle.h"
#include "platform/ProgramContext.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"
#include "terminal/RunLog.h"
#include "terminal/RunRecords.h"
#include "terminal/ScriptRunners.h"
#include "workspace/GitRunner.h"
#include "workspace/SetupChoice.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <optional>

#include <signal.h>
#include <unistd.h>

namespace lumo::terminal {
namespace {

namespace fs = std::filesystem;
using lumo::testing::CaptureLogger;
using lumo::testing::eventually;
using lumo::testing::FakeClock;
using lumo::testing::read_text;
using lumo::testing::RunEvents;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using records::run::Saved;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using RsJson = nlohmann::json;

// A process that can't be opened counts as not running, so a pid that is already gone gives false.
bool pid_runs(std::int32_t pid) {
  auto process = platform::ProcessHandle::open(pid);
  return process && process->running();
}

class RunScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lumo::testing::init_project(project);
    save_chat("c1");
  }
  // Ends what a test left going, such as a "sleep 30", before the folders it uses are removed. A
  // test that never needed the table has none to stop.
  void TearDown() override {
    if (runs) runs->stop_all_runs();
  }

  // Without a workspace id the chat's runs work in the project folder itself.
  void save_chat(const std::string& id, std::optional<std::string> workspace_id = std::nullopt) {
    records::Session chat;
    chat.id = id;
    chat.folder = project.string();
    chat.harness = "claude";
    chat.workspace_id = std::move(workspace_id);
    store::save_session(data, project.string(), chat);
  }
  // The command is saved for the project, not for one chat, so it holds for the next start of any
  // chat in it.
  void set_mine(const std::string& run) {
    ASSERT_TRUE(workspace::save_workspace_setup({data, git}, project.string(), "", {}, run));
  }
  // The old file is removed first, so an empty text leaves no team command at all. The text goes
  // between single quotes in the TOML file and so must not contain one.
  void set_team(const std::string& run) {
    std::error_code ignored;
    fs::remove(project / ".lumo" / "settings.toml", ignored);
    if (!run.empty()) lumo::testing::write_settings(project, "[scripts]\nrun = '" + run + "'\n");
  }
  // Replaces any table made before. A test that wants its own stop clock calls this ahead of start
  // or status, which would otherwise build a table on the system clock.
  RunTable& table(base::Clock& stop_clock) {
    runs.emplace(RunContext{data, git, *children, events, files, programs, stop_clock});
    return *runs;
  }
  RunTable& table() { return runs ? *runs : table(clock); }
  RsJson status(const std::string& sid = "c1") { return RsJson::parse(table().run_status(project.string(), sid)); }
  // Success gives an empty string and a refusal its message, so a test can check either with one
  // comparison.
  std::string start(const std::string& sid = "c1") {
    auto started = table().start_run(project.string(), sid);
    return started ? "" : started.error().message();
  }
  std::string log_text(const std::string& sid = "c1") { return read_text(*run_log_path(data, sid)); }
  // Holds the state changes alone; the output events have another name and are left out.
  std::vector<RsJson> run_events_of(const std::string& sid) {
    std::vector<RsJson> of;
    for (const RsJson& event : events.runs())
      if (event["sid"] == sid) of.push_back(event);
    return of;
  }

  // Members are destroyed from the last to the first, so the table, declared last, goes before
  // everything that was passed to it. New members the table uses belong above it.
  TempDir home;
  fs::path project = home / "project";
  CaptureLogger log;
  base::Clock& clock = base::Clock::system();
  platform::DataFolder data{home.path(), clock, log};
  workspace::GitRunner git{clock, log};
  // Optional so that a test can put a fresh registry in its place, as a newly started program
  // would have.
  std::optional<platform::ChildRegistry> children{std::in_place, clock, log};
  RunEvents events;
  ScriptFiles files{data};
  platform::NativeProgramLookups programs{nullptr, clock, log};
  std::optional<RunTable> runs;
};

TEST_F(RunScriptsTest, TheCommandInForceAndItsSource) {
  // The user's own command wins over the team's. Both are trimmed, and one of blanks alone counts
  // as not set: "   " with "make serve" gives "make serve" from "project".
  struct Case {
    std::string mine, team;
    RsJson cmd, source;
  } cases[] = {
      {"", "", nullptr, nullptr},
      {"npm run dev", "", "npm run dev", "mine"},
      {"  npm run dev  ", "make serve", "npm run dev", "mine"},
      {"   ", "make serve", "make serve", "project"},
      {"", "  make serve ", "make serve", "project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mine + "|" + c.team);
    set_mine(c.mine);
    set_team(c.team);
    RsJson idle = status();
    EXPECT_EQ(idle["state"], "idle");
    EXPECT_EQ(idle["cmd"], c.cmd);
    EXPECT_EQ(idle["source"], c.source);
    EXPECT_EQ(idle["ports"]["count"], 10);
    // These three were checked above; without them the rest is the same for every case and can be
    // compared as one text.
    idle.erase("cmd");
    idle.erase("source");
    idle.erase("ports");
    // Parsing into this JSON type sorts the keys, so "adopted" comes first here. The order the
    // table really writes shows in the unparsed text below.
    EXPECT_EQ(idle.dump(), R"({"adopted":false,"code":null,"logged":false,"pid":null,"state":"idle"})");
  }
  // Keys in their order, and nothing resolved for a chat that isn't there.
  EXPECT_EQ(table().run_status(project.string(), "nobody"),
            R"({"state":"idle","cmd":null,"source":null,"code":null,"pid":null,"adopted":false,"ports":null,"logged":false})");
}

// A pull request's branch is someone else's: the run command its own settings file names never
// runs; the project's does. A branch of the user's own may name its own.
TEST_F(RunScriptsTest, APullRequestsWorkspaceRunsTheProjectsCommandNotItsBranchs) {
  struct Case {
    std::string base_branch;
    std::string runs;
  } cases[] = {{"main", "echo from-the-branch"}, {"pr-7", "echo from-the-project"}};
  // No command of the user's own is set, so the choice lies between the two settings files.
  set_team("echo from-the-project");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_branch);
    const std::string sid = "on-" + c.base_branch;
    const fs::path directory = home / ("work-" + c.base_branch);
    lumo::testing::write_settings(directory, "[scripts]\nrun = 'echo from-the-branch'\n");
    records::Workspace workspace =
        lumo::testing::worktree_record(project, "w-" + c.base_branch, "nile", directory);
    // The base branch is the one thing that decides here: both folders hold the same settings
    // file, yet "pr-7" gets the project's command.
    workspace.base_branch = c.base_branch;
    store::save_workspace(data, workspace);
    save_chat(sid, workspace.id);
    EXPECT_EQ(status(sid)["cmd"], c.runs);
    ASSERT_EQ(start(sid), "");
    // The events of the first case are still in the list, so the wait must look at the chat id
    // too; wait_for_state would return at once on the earlier end.
    ASSERT_TRUE(events.wait_until([&](const std::vector<lumo::testing::RunEvent>& all) {
      for (const auto& event : all)
        if (event.name == "lumo://run" && event.payload["sid"] == sid && event.payload["state"] == "exited")
          return true;
      return false;
    }));
    // substr(5) cuts off "echo ", so "echo from-the-branch" must have printed "from-the-branch"
    // below the line that shows the command.
    EXPECT_EQ(log_text(sid), "$ " + c.runs + "\n" + c.runs.substr(5) + "\n");
  }
}

TEST_F(RunScriptsTest, RefusalsStartNothing) {
  const fs::path gone = home / "gone";
  // The record names a folder that was never made.
  store::save_workspace(data, lumo::testing::worktree_record(project, "w1", "nile", gone));
  save_chat("in-gone", "w1");
  // Must come before set_mine, while the project still has no run command.
  EXPECT_EQ(start(), kNoRunCommand);
  set_mine("echo hi");
  EXPECT_EQ(start("nobody"), "no such chat");
  // An id with a path in it gets the same answer as an unknown chat.
  EXPECT_EQ(start("../c1"), "no such chat");
  EXPECT_EQ(start("in-gone"), "the workspace folder isn't there: " + gone.string());
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(table().runs_in_progress().empty());
}

// A restart that can't start (the workspace's folder has gone) is refused before it stops
// anything: the run goes on.
TEST_F(RunScriptsTest, ARestartThatCantStartLeavesTheRunGoing) {
  const fs::path nile = home / "nile";
  fs::create_directories(nile);
  store::save_workspace(data, lumo::testing::worktree_record(project, "w1", "nile", nile));
  save_chat("in-nile", "w1");
  set_mine("sleep 30");
  ASSERT_EQ(start("in-nile"), "");
  // The folder can be removed although the sleeping script works in it; on POSIX systems the
  // process simply goes on.
  fs::remove_all(nile);
  auto restarted = table().restart_run(project.string(), "in-nile");
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error().message(), "the workspace folder isn't there: " + nile.string());
  // Asked after the refusal, so a restart that stopped the run first and checked the folder
  // afterwards would fail here.
  EXPECT_EQ(table().running_run_for_chat("in-nile"), "sleep 30");
  EXPECT_EQ(status("in-nile")["state"], "running");
}

// Each case covers another part of a run's end: the environment, working folder and exit code; a
// run with no output; and a script of two lines, of which the log's header shows just the first.
TEST_F(RunScriptsTest, ARunThatEndsByItself) {
  struct Case {
    std::string sid, script;
    int code;
    std::string output;
  } cases[] = {
      {"exits-3", R"x(echo "$FORCE_COLOR $LUMO_SESSION_ID $(pwd)"; exit 3)x", 3, "1 exits-3 " + project.string() + "\n"},
      {"at-once", "exit 0", 0, ""},
      {"two-lines", "echo one\necho two", 0, "one\ntwo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sid);
    save_chat(c.sid);
    set_mine(c.script);
    ASSERT_EQ(start(c.sid), "");
    // Needs an event list without earlier ends, which is why each round finishes with clear().
    ASSERT_TRUE(events.wait_for_state("exited"));
    // The whole list is compared, so a "stopping" event for a run that ended by itself would fail.
    EXPECT_EQ(run_events_of(c.sid), (std::vector<RsJson>{{{"sid", c.sid}, {"state", "running"}},
                                                       {{"sid", c.sid}, {"state", "exited"}, {"code", c.code}, {"stopped", false}}}));
    const std::string header = "$ " + std::string(base::first_line(c.script)) + "\n";
    EXPECT_EQ(log_text(c.sid), header + c.output);
    // The log's first event comes before "running" and begins a new log.
    const auto all = events.events();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].name, "lumo://run-data");
    EXPECT_EQ(all[0].payload["reset"], true);
    EXPECT_THAT(base::base64_decode(all[0].payload["data"].get<std::string>()).value_or(""), StartsWith(header));
    // Looked at right after the "exited" event, so the record must be deleted before that event is
    // sent.
    EXPECT_FALSE(fs::exists(*run_record_path(data, c.sid)));

    RsJson exited = status(c.sid);
    EXPECT_EQ(exited["state"], "exited");
    EXPECT_EQ(exited["code"], c.code);
    EXPECT_EQ(exited["stopped"], false);
    EXPECT_EQ(exited["pid"], nullptr);
    // "logged" is true even for "exit 0", which prints nothing, because the header line is in the
    // log.
    EXPECT_EQ(exited["logged"], true);
    EXPECT_EQ(exited["cmd"], c.script);
    EXPECT_EQ(exited["source"], "mine");
    EXPECT_EQ(table().running_run_for_chat(c.sid), std::nullopt);
    events.clear();
  }
  EXPECT_THAT(log.lines(), Contains(HasSubstr("[lumo] run for exits-3: started pid ")));
}

// A run that writes fast and ends at once: its live output, as the windows got it by its end,
// is the whole log, last line included.
TEST_F(RunScriptsTest, TheLiveOutputHoldsTheWholeLogByTheRunsEnd) {
  // The numbers alone make about 2.7 million bytes, far more than the watcher may have sent when
  // the process ends, so the rest has to be sent before "exited".
  set_mine("seq 1 400000; echo LAST-LINE");
  ASSERT_EQ(start(), "");
  ASSERT_TRUE(events.wait_for_state("exited"));
  std::string live;
  for (const lumo::testing::RunEvent& event : events.events()) {
    // Output that arrives after the end is left out on purpose: if the last page came late, the
    // comparison below would fail.
    if (event.name == "lumo://run" && event.payload["state"] == "exited") break;
    if (event.name == "lumo://run-data")
      live += base::base64_decode(event.payload["data"].get<std::string>()).value_or("");
  }
  const std::string whole = log_text();
  EXPECT_THAT(whole, ::testing::EndsWith("400000\nLAST-LINE\n"));
  // The sizes are compared first and the texts as a plain condition, so a failure prints two
  // numbers and the last 40 bytes instead of megabytes of output.
  EXPECT_EQ(live.size(), whole.size());
  EXPECT_TRUE(live == whole) << "the live output ends with: "
                             << live.substr(live.size() - std::min<std::size_t>(live.size(), 40));
}

TEST_F(RunScriptsTest, StartTwiceThenStop) {
  const std::string script = "echo ready; sleep 30";
  set_mine(script);
  ASSERT_EQ(start(), "");
  EXPECT_EQ(start(), kRunningAlready);
  EXPECT_EQ(table().running_run_for_chat("c1"), script);
  EXPECT_THAT(table().runs_in_progress(), ElementsAre(RunInProgress{project.string(), "c1", script}));
  RsJson running = status();
  EXPECT_EQ(running["state"], "running");
  EXPECT_EQ(running["adopted"], false);
  // The record exists as soon as start returns and names the same process as the status.
  auto record = read_run_record(data, "c1");
  ASSERT_TRUE(record);
  EXPECT_EQ(running["pid"], record->pid);
  EXPECT_TRUE(run_process_alive(*record));

  table().stop_run("c1");
  // When the run's own thread saw the end first, its event may follow the stop's return.
  ASSERT_TRUE(events.wait_for_state("exited"));
  auto changes = run_events_of("c1");
  // Exactly "running", "stopping" and "exited": whether the stop or the run's own thread sees the
  // end first, it is reported once.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[1], (RsJson{{"sid", "c1"}, {"state", "stopping"}}));
  EXPECT_EQ(changes[2]["state"], "exited");
  EXPECT_EQ(changes[2]["stopped"], true);
  // The run's own thread reports the interrupt (128 + SIGINT) when it saw the end first.
  EXPECT_THAT(changes[2]["code"].get<int>(), ::testing::AnyOf(130, 143));
  EXPECT_FALSE(pid_runs(record->pid));
  EXPECT_EQ(table().running_run_for_chat("c1"), std::nullopt);
  EXPECT_EQ(status()["stopped"], true);
  // Stopping what has ended sends nothing.
  table().stop_run("c1");
  table().stop_run("nobody");
  // Still the three events from before, so neither the ended run nor the unknown chat added one.
  EXPECT_EQ(run_events_of("c1").size(), 3u);
}

TEST_F(RunScriptsTest, AScriptThatIgnoresCtrlCIsEndedWhole) {
  // The stop measures its patience on this clock, so the test can read how long it waited.
  FakeClock stop_clock;
  table(stop_clock);
  // A signal the shell ignores is also ignored by the commands it starts, so the interrupt ends
  // neither the loop nor its sleep.
  set_mine("trap '' INT; echo ready; while :; do sleep 1; done");
  ASSERT_EQ(start(), "");
  // The script's own line, not the command line the log starts with (which names it too): before
  // it the trap may not be set yet, and the interrupt would end the script at once.
  ASSERT_TRUE(eventually([&] { return log_text().find("\nready\n") != std::string::npos; })) << log_text();
  auto record = read_run_record(data, "c1");
  ASSERT_TRUE(record);
  table().stop_run("c1");
  // The interrupt got its full five seconds before the group was ended.
  EXPECT_GE(stop_clock.slept(), std::chrono::seconds(5));
  ASSERT_TRUE(events.wait_for_state("exited"));
  auto changes = run_events_of("c1");
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[2]["state"], "exited");
  EXPECT_EQ(changes[2]["stopped"], true);
  // The group had to be ended by force, and the shell itself must be gone with it.
  EXPECT_FALSE(pid_runs(record->pid));
}

TEST_F(RunScriptsTest, TwoStartsAtOnceStartOneRun) {
  set_mine("sleep 30");
  // Builds the table before the threads begin. Otherwise both could find it missing and build it
  // at the same time.
  table();
  auto first = std::async(std::launch::async, [&] { return start(); });
  auto second = std::async(std::launch::async, [&] { return start(); });
  std::vector<std::string> results{first.get(), second.get()};
  // Either thread may win, so the order of the two answers is left open.
  EXPECT_THAT(results, ::testing::UnorderedElementsAre("", std::string(kRunningAlready)));
  EXPECT_EQ(run_events_of("c1").size(), 1u);
}

TEST_F(RunScriptsTest, ARestartIsNotEndedByTheEndOfTheRunBefore) {
  set_mine("sleep 30");
  ASSERT_EQ(start(), "");
  // Read before the stop, because the record is deleted when the run ends.
  const std::int32_t before = read_run_record(data, "c1")->pid;
  table().stop_run("c1");
  ASSERT_EQ(start(), "");
  // The earlier run's own thread has seen its end once its process is collected.
  ASSERT_TRUE(eventually([&] { return !fs::exists(fs::path("/proc") / std::to_string(before)); }))
      << "the run before, " << before << ", was never collected";
  // The late news of the first run's end must be matched to that run and not just to the chat id.
  // Otherwise it would mark the new run as exited and delete its record.
  RsJson running = status();
  EXPECT_EQ(running["state"], "running");
  EXPECT_NE(running["pid"], before);
  ASSERT_TRUE(read_run_record(data, "c1"));
}

TEST_F(RunScriptsTest, ALaterLumoTakesTheRunOver) {
  set_mine("echo ready; sleep 30");
  ASSERT_EQ(start(), "");
  // Copied now, since the checks below need the pid and command after the table that started the
  // run is gone.
  const Saved record = *read_run_record(data, "c1");
  // Lumo quits with the run kept going; a new one starts.
  runs.reset();
  // The registry is replaced after the table that used it has gone. Dropping the table doesn't
  // stop the run, as the pid check below shows.
  children.emplace(clock, log);
  events.clear();
  ASSERT_TRUE(pid_runs(record.pid));

  // Builds the new table, which finds the record, sees its process alive and so refuses a second
  // run.
  EXPECT_EQ(start(), kRunningAlready);
  RsJson adopted = status();
  EXPECT_EQ(adopted["state"], "running");
  EXPECT_EQ(adopted["adopted"], true);
  EXPECT_EQ(adopted["pid"], record.pid);
  EXPECT_EQ(adopted["cmd"], record.cmd);
  // Taking a run over changes nothing for the windows, so no event is sent.
  EXPECT_TRUE(run_events_of("c1").empty());
  EXPECT_THAT(log.lines(), Contains(fmt::format("[lumo] run for c1: still running from before (pid {}) — adopted",
                                                record.pid)));

  // Its end is seen without its exit code.
  ASSERT_EQ(::kill(-record.pid, SIGKILL), 0);
  ASSERT_TRUE(events.wait_for_state("exited"));
  // The new table didn't start this process, so the code is null although a signal ended it, and
  // "stopped" is false because no stop was asked for.
  EXPECT_EQ(run_events_of("c1").back(), (RsJson{{"sid", "c1"}, {"state", "exited"}, {"code", nullptr}, {"stopped", false}}));
  EXPECT_EQ(status()["code"], nullptr);
  EXPECT_FALSE(fs::exists(*run_record_path(data, "c1")));
}

TEST_F(RunScriptsTest, ARecordOfAnotherProcessIsStale) {
  const std::int32_t self = ::getpid();
  // The start time tells two processes apart that had the same pid one after the other, so pid and
  // start time must both match.
  const std::string started = platform::process_start_text(self).value_or("");
  struct Case {
    Saved record;
    bool alive;
  } cases[] = {
      {{self, "c", "f", "d", started, ""}, true},
      {{self, "c", "f", "d", "1", ""}, false},
      {{self, "c", "f", "d", "", ""}, false},
      {{0, "c", "f", "d", started, ""}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run_process_alive(c.record), c.alive) << c.record.pid << " " << c.record.lstart;

  // This very process under another start time: never taken over, never signalled.
  write_run_record(data, "c1", Saved{self, "npm run dev", project.string(), project.string(), "1", ""});
  // Asking for the status is enough to drop the stale record.
  EXPECT_EQ(status()["state"], "idle");
  EXPECT_FALSE(fs::exists(*run_record_path(data, "c1")));
  // The status call has just deleted the record, so it is written again to let start meet a stale
  // one as well.
  write_run_record(data, "c1", Saved{self, "npm run dev", project.string(), project.string(), "1", ""});
  set_mine("exit 0");
  EXPECT_EQ(start(), "");
  ASSERT_TRUE(events.wait_for_state("exited"));
}

TEST_F(RunScriptsTest, CleanStaleRunsSparesTheScriptsOfLiveRecords) {
  const fs::path folder = *files.runner_folder();
  // Both names carry 0 as the owner's pid, so no running owner protects either file; what differs
  // is the record that names it.
  const fs::path live = folder / "lumo-script-0-live.cmd";
  const fs::path dead = folder / "lumo-script-0-dead.cmd";
  write_text(live, "x");
  write_text(dead, "x");
  const std::int32_t self = ::getpid();
  write_run_record(data, "other", Saved{self, "c", "f", "d", platform::process_start_text(self).value_or(""), live.string()});
  // Same pid, but the start time "1" doesn't match, so this record doesn't protect its script.
  write_run_record(data, "ended", Saved{self, "c", "f", "d", "1", dead.string()});
  table().clean_stale_runs();
  EXPECT_TRUE(fs::exists(live));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_THAT(log.lines(), Contains("[lumo] removed a stale run script: " + dead.string()));
  EXPECT_TRUE(read_run_record(data, "other"));
  // The cleaning removes script files and leaves the records alone, even one whose run has ended.
  EXPECT_TRUE(read_run_record(data, "ended"));
}

// A deleted chat's run files go with it: an ended run's log at once, a going run's record and
// log once the run has ended.
TEST_F(RunScriptsTest, ADeletedChatsRunFilesGoOnceItsRunHasEnded) {
  set_mine("echo done");
  ASSERT_EQ(start("c1"), "");
  ASSERT_TRUE(events.wait_for_state("exited"));
  ASSERT_TRUE(fs::exists(*run_log_path(data, "c1")));
  table().forget_chat_run_files("c1");
  EXPECT_FALSE(fs::exists(*run_log_path(data, "c1")));
  EXPECT_FALSE(fs::exists(*run_record_path(data, "c1")));

  events.clear();
  set_mine("echo ready; sleep 30");
  ASSERT_EQ(start("c1"), "");
  // The run is still going, so this call can only note the request; the run's end carries it out.
  table().forget_chat_run_files("c1");
  EXPECT_TRUE(fs::exists(*run_log_path(data, "c1")));  // the run still writes to it
  EXPECT_TRUE(fs::exists(*run_record_path(data, "c1")));
  table().stop_run("c1");
  ASSERT_TRUE(events.wait_for_state("exited"));
  // Checked right after the event, so the files of a forgotten chat are deleted before "exited" is
  // sent.
  EXPECT_FALSE(fs::exists(*run_log_path(data, "c1")));
  EXPECT_FALSE(fs::exists(*run_record_path(data, "c1")));

  // A later run of a chat of that id keeps its log.
  events.clear();
  set_mine("echo again");
  ASSERT_EQ(start("c1"), "");
  ASSERT_TRUE(events.wait_for_state("exited"));
  // The request to forget was used up by the run before and must not carry over to the next one.
  EXPECT_TRUE(fs::exists(*run_log_path(data, "c1")));
}

TEST_F(RunScriptsTest, StopsForAWorkspaceAndForAll) {
  set_mine("sleep 30");
  save_chat("c2");
  ASSERT_EQ(start("c1"), "");
  ASSERT_EQ(start("c2"), "");
  // The parent of the project's folder matches nothing: a run isn't stopped because it lies
  // somewhere below the given folder.
  table().stop_runs_for_folders(home.path().string());
  EXPECT_EQ(table().runs_in_progress().size(), 2u);
  // Nor does a trailing slash match, so callers must pass the folder as it was saved.
  table().stop_runs_for_folders(project.string() + "/");
  EXPECT_EQ(table().runs_in_progress().size(), 2u);
  // Both runs are already out of the list when the call returns.
  table().stop_runs_for_folders(project.string());
  EXPECT_TRUE(table().runs_in_progress().empty());

  ASSERT_EQ(start("c1"), "");
  ASSERT_EQ(start("c2"), "");
  table().stop_run_in_background("c1");
  // Counts to three: two ends from the stop by folder and one from this background stop. The run
  // of "c2" is still going and is left for stop_all_runs.
  ASSERT_TRUE(events.wait_until([](const std::vector<lumo::testing::RunEvent>& all) {
    int exited = 0;
    for (const auto& event : all)
      exited += event.name == "lumo://run" && event.payload["state"] == "exited";
    return exited == 3;
  }));
  table().stop_all_runs();
  EXPECT_TRUE(table().runs_in_progress().empty());
}

}  // namespace
}  // namespace lumo::terminal
