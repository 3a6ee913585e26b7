/*
 * Starts real child processes from ProcCommand and checks what they receive, how they end and what
 * remains of them. One command description can go to a plain spawn, to a run that collects the
 * output, to a run with a time limit, or into a job whose end takes the child along. Tests of
 * trees learn a grandchild's pid from the shell's output or a file, then poll until it has ended.
 * The environment and the signal settings belong to the whole test process, so tests that change
 * them put them back. The last two tests start nothing and check Windows quoting and the search
 * for the MSYS library.
 */
#include "platform/ProcessCommand.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "ProcessTestSupport.h"
#include "TempDir.h"
#include "platform/ChildRegistry.h"
#include "platform/CommandLineText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace lumo::platform {
namespace {

using lumo::testing::eventually;
using lumo::testing::FailsWith;
using lumo::testing::fake;
using lumo::testing::gone;
using lumo::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Each NUL ends a part, so empty arguments are kept: a, NUL, NUL gives "a" and "". Bytes after the
// last NUL are dropped.
std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : bytes) {
    if (c == '\0') {
      parts.push_back(std::move(current));
      // A moved-from string has an unspecified value; clearing it makes it usable for the next
      // part.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return parts;
}

// Fixes the limit and the clock so that the signature matches command_output and both fit the same
// function pointer. A minute is far more than these commands need, so the limit plays no part.
Result<CommandOutput> run_limited(const ProcCommand& command) {
  return command_output_limited(command, std::chrono::seconds(60), base::Clock::system());
}

// The two ways a command is run to its end: plainly, and with a time limit, whose child must die
// with Lumo and so starts another way. Both leave the child alike.
struct Runner {
  const char* name;
  Result<CommandOutput> (*run)(const ProcCommand&);
};
const Runner kRunners[] = {{"plain", command_output}, {"limited", run_limited}};

TEST(ProcessCommandTest, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args = {"plain",
                                         "with space",
                                         "",
                                         "\"quoted\" and 'single'",
                                         "line\nbreak\r\n",
                                         "tab\there",
                                         "ünïcödé ✓ 日本",
                                         "back\\slash\\",
                                         "$HOME `id` $(id) ; | & > <",
                                         "-c",
                                         "--flag=value",
                                         "*",
                                         "%PATH%"};
  ProcCommand command("/bin/sh");
  // The extra "sh" becomes $0; without it the shell would take the first tested argument for that
  // and leave it out of "$@". Ending each argument with NUL is unambiguous, because an argument
  // can hold line breaks but no NUL.
  command.args({"-c", "printf '%s\\0' \"$@\"", "sh"}).args(std::span<const std::string>(args));
  ASSIGN_OR_FAIL(CommandOutput output, command_output(command));
  EXPECT_TRUE(output.status.success());
  EXPECT_THAT(split_nul(output.out), ElementsAreArray(args));
}

TEST(ProcessCommandTest, EnvironmentFolderAndInput) {
  TempDir dir;
  ProcCommand command("/bin/sh");
  command.args({"-c", "printf '%s|%s|%s|' \"$LUMO_TEST_A\" \"$LUMO_TEST_B\" \"$(pwd)\"; cat"})
      .env("LUMO_TEST_A", "first")
      .envs({{"LUMO_TEST_B", "x"}, {"LUMO_TEST_B", "later wins ✓"}})
      .set_cwd(dir.path())
      .set_input("from stdin\n");
  // The same command runs twice, so a run must not use up its input or its settings.
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.name);
    ASSIGN_OR_FAIL(CommandOutput output, runner.run(command));
    // The folder is compared in canonical form, because pwd may print a resolved path when the
    // temporary folder is reached through a symbolic link.
    EXPECT_EQ(output.out,
              "first|later wins ✓|" + std::filesystem::canonical(dir.path()).string() + "|from stdin\n");
  }

  // Lumo's own variables reach the child, each once, and one the command sets replaces Lumo's.
  ::setenv("LUMO_TEST_INHERITED", "from lumo", 1);
  ::setenv("LUMO_TEST_REPLACED", "lumo's", 1);
  ProcCommand inherits("/bin/sh");
  inherits.args({"-c", "printf '%s|%s|%s' \"$LUMO_TEST_INHERITED\" \"$LUMO_TEST_REPLACED\" \"$(env | grep -c '^LUMO_TEST_REPLACED=')\""})
      .env("LUMO_TEST_REPLACED", "the command's");
  ASSIGN_OR_FAIL(CommandOutput inherited, command_output(inherits));
  ::unsetenv("LUMO_TEST_INHERITED");
  ::unsetenv("LUMO_TEST_REPLACED");
  EXPECT_EQ(inherited.out, "from lumo|the command's|1");

  // Without input, standard input is empty rather than Lumo's own.
  ProcCommand reader("/bin/cat");
  // cat returns at the end of its input, so a standard input left open would make this call hang
  // rather than fail.
  ASSIGN_OR_FAIL(CommandOutput empty, command_output(reader));
  EXPECT_EQ(empty.out, "");
  EXPECT_TRUE(empty.status.success());

  ProcCommand failing("/bin/sh");
  failing.args({"-c", "echo oops >&2; exit 3"});
  ASSIGN_OR_FAIL(CommandOutput failed, command_output(failing));
  // A child that ran and failed is still a successful result; the exit code is in the status. An
  // error is kept for a child that couldn't be started.
  EXPECT_EQ(failed.status, (ExitStatus{3, std::nullopt}));
  EXPECT_EQ(failed.status.describe(), "exit code: 3");
  EXPECT_EQ(failed.err, "oops\n");
}

TEST(ProcessCommandTest, AStoredSetupErrorStartsNothing) {
  // The last field of the spec is the setup error. Building the command still succeeds, and the
  // text comes back from whichever function is asked to start it, with the kind NotFound and
  // without an entry in the registry.
  ProcCommand command = build_hidden_command(
      CommandSpec{"<not found>claude", {}, {}, "claude wasn't found (not in any folder on PATH)"});
  const char* text = "claude wasn't found (not in any folder on PATH)";
  EXPECT_THAT(command_spawn(command), FailsWith(text));
  EXPECT_THAT(command_output(command), FailsWith(text));
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  EXPECT_THAT(command_output_limited(command, std::chrono::seconds(1), clock), FailsWith(text));
  ChildRegistry registry(clock, log);
  EXPECT_THAT(spawn_in_job(command, registry, log), FailsWith(text));
  lumo::testing::start_test_child_thread();
  EXPECT_THAT(spawn_in_job_or_fail(command), FailsWith(text));
  EXPECT_EQ(command_spawn(command).error().kind(), base::ErrorKind::NotFound);
  EXPECT_EQ(registry.size(), 0u);
}

TEST(ProcessCommandTest, StartFailuresAreReported) {
  TempDir dir;
  auto missing = command_spawn(ProcCommand((dir / "nothing-here").string()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);
  EXPECT_THAT(missing.error().message(), HasSubstr("couldn't start"));

  lumo::testing::write_text(dir / "not-executable", "#!/bin/sh\n");
  auto refused = command_spawn(ProcCommand((dir / "not-executable").string()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), base::ErrorKind::PermissionDenied);

  // The program exists here, so the missing folder is the sole cause. The message has to mention
  // the folder too, or it would blame a program that is there.
  ProcCommand elsewhere("/bin/true");
  elsewhere.set_cwd(dir / "no-such-folder");
  EXPECT_FALSE(command_spawn(elsewhere));

  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.name);
    auto not_there = runner.run(ProcCommand((dir / "nothing-here").string()));
    ASSERT_FALSE(not_there);
    EXPECT_EQ(not_there.error().kind(), base::ErrorKind::NotFound);
    EXPECT_THAT(not_there.error().message(), HasSubstr("couldn't start"));
    auto denied = runner.run(ProcCommand((dir / "not-executable").string()));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind(), base::ErrorKind::PermissionDenied);
    auto no_folder = runner.run(elsewhere);
    ASSERT_FALSE(no_folder);
    EXPECT_THAT(no_folder.error().message(), HasSubstr("(or its folder"));
  }
}

TEST(ProcessCommandTest, ChildrenStartWithDefaultSignalsAndNoInheritedFiles) {
  // Lumo blocks SIGINT on this thread and ignores SIGTERM; a file is open without close-on-exec.
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  struct sigaction ignore {
  }, old_term{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &old_term);
  // Without O_CLOEXEC this descriptor would survive exec, so it shows up in the child's listing
  // unless the start closes it.
  int leaked = ::open("/dev/null", O_RDONLY);

  ProcCommand command("/bin/sh");
  command.args({"-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status; ls /proc/self/fd"});
  // Results are gathered first and checked after the signal settings are restored: a failing
  // ASSERT returns at once and would leave SIGTERM ignored and SIGINT blocked for the tests that
  // follow.
  std::vector<std::pair<const char*, Result<CommandOutput>>> outputs;
  for (const Runner& runner : kRunners)
    outputs.emplace_back(runner.name, runner.run(command));

  ::close(leaked);
  sigaction(SIGTERM, &old_term, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  for (const auto& [name, output] : outputs) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(output.has_value());
    // Reads the hexadecimal mask after the key; stoull skips the tab between them. Signal n is bit
    // n - 1, so SIGINT (2) is 0x2 and SIGTERM (15) is 0x4000.
    auto mask_of = [&](std::string_view key) {
      std::size_t at = output->out.find(key);
      return std::stoull(output->out.substr(at + key.size()), nullptr, 16);
    };
    auto bit = [](int sig) { return 1ull << (sig - 1); };
    EXPECT_EQ(mask_of("SigBlk:") & bit(SIGINT), 0u);
    EXPECT_EQ(mask_of("SigIgn:") & (bit(SIGTERM) | bit(SIGINT) | bit(SIGPIPE)), 0u);
    // Only the three streams (and ls's own listing of the folder) are open in the child.
    std::string fds = output->out.substr(output->out.find('\n', output->out.find("SigIgn")) + 1);
    EXPECT_EQ(fds, "0\n1\n2\n3\n");
  }
}

TEST(ProcessCommandTest, InputThatTheChildNeverReadsDoesNotHarmLumo) {
  ProcCommand command("/bin/sh");
  // Both amounts exceed the 64 KiB a Linux pipe holds by default. Writing all the input before
  // reading would deadlock: Lumo would wait for a reader while the child waits for room to print.
  // When the child exits, the rest of the input meets a closed pipe, which must not end Lumo
  // through SIGPIPE.
  command.args({"-c", "head -c 70000 /dev/zero; exit 5"}).set_input(std::string(1 << 20, 'x'));
  ASSIGN_OR_FAIL(CommandOutput output, command_output(command));
  EXPECT_EQ(output.status.code, 5);
  EXPECT_EQ(output.out.size(), 70000u);
}

TEST(ProcessCommandTest, AsSubreaperLumoCollectsOrphansOfItsChildren) {
  lumo::testing::start_test_child_thread();  // it collects the orphans
  ASSERT_TRUE(become_child_subreaper().has_value());
  lumo::testing::CaptureLogger log;
  ChildRegistry registry(base::Clock::system(), log);
  ProcCommand command("/bin/sh");
  command.args({"-c", "\"" + fake("stuck.sh").string() + "\" & echo $!"}).set_stdout(Stdio::Pipe);
  ASSIGN_OR_FAIL(ChildProcess parent, spawn_in_job(command, registry, log));
  Pid orphan = std::stoi(lumo::testing::read_line(parent.stdout_pipe()));
  // The kernel hands the orphan to a new parent once the shell has ended, so the shell is waited
  // for before the parent is checked.
  ASSERT_TRUE(parent.wait().has_value());
  // Its parent ended: the orphan is handed to Lumo, not to the system, and stays Lumo's to stop.
  ASSERT_TRUE(eventually(
      [&] { return read_process_entry(orphan) && read_process_entry(orphan)->parent == current_pid(); }));
  registry.stop_child(orphan, StopMode::Terminate);
  // Ended, it is collected rather than left as a zombie.
  EXPECT_TRUE(eventually([&] { return !read_process_entry(orphan); }));
}

TEST(ProcessCommandTest, WaitingPollingAndKilling) {
  ASSIGN_OR_FAIL(ChildProcess child, command_spawn(ProcCommand(fake("stuck.sh").string())));
  // Two layers: the result tells whether asking worked, the optional inside is empty while the
  // child runs.
  ASSIGN_OR_FAIL(auto running, child.try_wait());
  EXPECT_FALSE(running);
  EXPECT_FALSE(child.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20),
                                base::Clock::system()));
  EXPECT_TRUE(child.kill().has_value());
  ASSIGN_OR_FAIL(ExitStatus status, child.wait());
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_EQ(status.describe(), "signal: 9");
  EXPECT_TRUE(child.kill().has_value());  // ended already: no error
  // The status is remembered, so asking again after wait gives the same answer although the child
  // has ended.
  ASSIGN_OR_FAIL(auto ended, child.try_wait());
  EXPECT_EQ(ended, status);

  // Once nobody holds an ended child any more, it is collected: its pid is free again.
  Pid pid = child.pid();
  // A freed pid can be given to another process at once. The start time, taken while the child is
  // still held, tells the two apart.
  StartTime start = child.handle().start_time();
  { ChildProcess dropped = std::move(child); }
  EXPECT_TRUE(
      eventually([&] { return !read_process_entry(pid) || read_process_entry(pid)->start != start; }));
}

TEST(ProcessCommandTest, ALimitedRunEndsTheWholeTreeAtItsLimit) {
  TempDir dir;
  ProcCommand command("/bin/sh");
  // The grandchild inherits the shell's standard output. If just the shell were killed, the pipe
  // would stay open and reading to its end would run past the limit, which the three-second check
  // below would catch. What was printed before the limit is kept.
  command.args({"-c", "echo started; \"" + fake("stuck.sh").string() + "\" & echo $! > \"" +
                          (dir / "pid").string() + "\"; wait"});
  auto begin = std::chrono::steady_clock::now();
  // A real tree of processes, ended at a limit of real time.
  ASSIGN_OR_FAIL(CommandOutput output,
                 command_output_limited(command, std::chrono::milliseconds(300), base::Clock::system()));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
  EXPECT_TRUE(output.timed_out);
  EXPECT_EQ(output.out, "started\n");
  EXPECT_FALSE(output.status.success());
  Pid grandchild = std::stoi(lumo::testing::read_text(dir / "pid"));
  // An entry that no longer runs is enough here: the grandchild may be dead but not yet collected
  // by its new parent.
  EXPECT_TRUE(eventually(
      [&] { return !read_process_entry(grandchild) || !read_process_entry(grandchild)->running(); }));

  ProcCommand quick("/bin/echo");
  quick.arg("done");
  ASSIGN_OR_FAIL(CommandOutput fast,
                 command_output_limited(quick, std::chrono::seconds(5), base::Clock::system()));
  EXPECT_FALSE(fast.timed_out);
  EXPECT_EQ(fast.out, "done\n");
}

// Lumo started from a terminal: a limited run (git reaching a remote) must not find that
// terminal, or a question put there (ssh's about a host it doesn't know) would stop the run, in
// the background, until its limit. The check runs in a child that leads a session with a
// terminal of its own, as a shell gives Lumo.
TEST(ProcessCommandTest, ALimitedRunHasNoTerminalToAskOn) {
  // The exit code tells the outcomes apart: 2 and 3 mean the terminal couldn't be set up, 1 that
  // the run failed, timed out or found a terminal, 0 that it found none. Opening /dev/tty fails in
  // a process without a controlling terminal, which is what the shell's first test relies on.
  EXPECT_EXIT(
      {
        int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::setsid() < 0) std::_Exit(2);
        // Opened without O_NOCTTY by a session leader: the terminal becomes the session's.
        if (::open(::ptsname(master), O_RDWR) < 0) std::_Exit(3);
        ProcCommand asker("/bin/sh");
        asker.args({"-c",
                    "if ( : <>/dev/tty ) 2>/dev/null; then printf 'continue (yes/no)? ' >/dev/tty; "
                    "read answer </dev/tty; echo asked; else echo no terminal; fi"});
        auto output = command_output_limited(asker, std::chrono::seconds(5), base::Clock::system());
        std::_Exit(output && !output->timed_out && output->out == "no terminal\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ProcessCommandTest, AJobChildEndsWithItsJob) {
  ProcCommand command("/bin/sh");
  command.args({"-c", "\"" + fake("stuck.sh").string() + "\" & echo $!; wait"}).set_stdout(Stdio::Pipe);
  lumo::testing::start_test_child_thread();
  ASSIGN_OR_FAIL(JobChild started, spawn_in_job_or_fail(command));
  Pid grandchild = std::stoi(lumo::testing::read_line(started.child.stdout_pipe()));
  StartTime grandchild_start = *process_start_time(grandchild);
  auto entry = read_process_entry(started.child.pid());
  ASSERT_TRUE(entry);
  // Leading a group of its own sets the child apart from Lumo's group, and the grandchild inherits
  // that group from the shell.
  EXPECT_EQ(entry->group, started.child.pid());
  // Releasing the job is what ends the child; nothing else here stops it, and the wait below would
  // otherwise last as long as the shell does.
  started.job.reset();
  ASSIGN_OR_FAIL(ExitStatus status, started.child.wait());
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_TRUE(eventually([&] { return gone(grandchild, grandchild_start); }));
}

// SIGKILL can't be caught, so the owner has no chance to stop its child on the way out. The
// child's end must not depend on any code the owner still runs.
TEST(ProcessCommandTest, AJobChildDiesWhenItsOwnerIsKilled) {
  ProcCommand owner(LUMO_PROCESS_OWNER);
  owner.arg(fake("stuck.sh").string()).set_stdout(Stdio::Pipe);
  ASSIGN_OR_FAIL(ChildProcess process, command_spawn(owner));
  std::vector<Pid> ready = lumo::testing::ready_pids(lumo::testing::read_line(process.stdout_pipe()));
  ASSERT_EQ(ready.size(), 2u);
  Pid child = ready[0];
  StartTime child_start = static_cast<StartTime>(ready[1]);
  // Checked before the kill, since a child that had never run would also count as gone afterwards.
  ASSERT_TRUE(lumo::testing::runs(child, child_start));
  ASSERT_TRUE(process.handle().send_signal(SIGKILL));
  ASSERT_TRUE(process.wait().has_value());
  EXPECT_TRUE(eventually([&] { return gone(child, child_start); }));
}

TEST(ProcessCommandTest, AChildInAJobLeadsItsOwnGroupAndOutlivesNothingButItsRegistration) {
  lumo::testing::CaptureLogger log;
  ChildRegistry registry(base::Clock::system(), log);
  ASSIGN_OR_FAIL(ChildProcess child, spawn_in_job(ProcCommand(fake("stuck.sh").string()), registry, log));
  EXPECT_EQ(read_process_entry(child.pid())->group, child.pid());
  EXPECT_TRUE(registry.find_child_group(child.pid()));
  EXPECT_TRUE(log.lines().empty());
  // Stopped through the registry before the wait, which would otherwise last until the script
  // ended by itself.
  registry.stop_child_group(child.pid());
  ASSERT_TRUE(child.wait().has_value());
}

TEST(ProcessCommandTest, WindowsArgumentQuoting) {
  struct Case {
    const char* arg;
    const char* msys;
    const char* standard;
  };
  const Case cases[] = {
      {"abc", R"("abc")", "abc"},
      {"", R"("")", R"("")"},
      {R"(a\"b)", R"("a\\\"b")", R"(a\\\"b)"},
      {R"(C:\dir\)", R"("C:\dir\\")", R"(C:\dir\)"},
      {R"(a\\b)", R"("a\\b")", R"(a\\b)"},
      {"with space", R"("with space")", R"("with space")"},
      {R"(C:\my dir\)", R"("C:\my dir\\")", R"("C:\my dir\\")"},
      {"tab\there", "\"tab\there\"", "\"tab\there\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_arg_wide(c.arg), c.msys) << c.arg;
    EXPECT_EQ(quote_windows_arg(c.arg), c.standard) << c.arg;
  }
  ProcCommand msys("bash.exe");
  msys.set_msys_quoting(true).args({"-c", "echo \"hi there\""});
  EXPECT_EQ(msys.windows_command_line(), R"(bash.exe "-c" "echo \"hi there\"")");
  ProcCommand cmd("cmd.exe");
  // A raw argument goes into the line as it stands, for cmd.exe, which reads what follows /C by
  // its own rules.
  cmd.arg("/C").raw_arg("echo \"as is\" & dir");
  EXPECT_EQ(cmd.windows_command_line(), R"(cmd.exe /C echo "as is" & dir)");
}

TEST(ProcessCommandTest, MsysPrograms) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Git" / "bin");
  std::filesystem::create_directories(dir / "Git" / "cmd");
  std::filesystem::create_directories(dir / "Git" / "usr" / "bin");
  // The files are empty, so the answer comes from where this library lies, not from their
  // contents. It is found beside the program or, for one in bin, in the neighbouring usr/bin. A
  // program in cmd has that same neighbour and still doesn't count until the library lies right
  // beside it. ls.exe is not created, so the program itself need not exist.
  lumo::testing::write_text(dir / "Git" / "usr" / "bin" / "msys-2.0.dll", "");
  lumo::testing::write_text(dir / "Git" / "bin" / "bash.exe", "");
  lumo::testing::write_text(dir / "Git" / "cmd" / "git.exe", "");
  EXPECT_TRUE(is_msys_program(dir / "Git" / "bin" / "bash.exe"));
  EXPECT_TRUE(is_msys_program(dir / "Git" / "usr" / "bin" / "ls.exe"));
  EXPECT_FALSE(is_msys_program(dir / "Git" / "cmd" / "git.exe"));
  EXPECT_FALSE(is_msys_program("/"));
  lumo::testing::write_text(dir / "Git" / "cmd" / "msys-2.0.dll", "");
  EXPECT_TRUE(is_msys_program(dir / "Git" / "cmd" / "git.exe"));
  // Building a command looks at the program's location and turns MSYS quoting on by itself,
  // without a call to set_msys_quoting.
  EXPECT_TRUE(build_hidden_command(CommandSpec{(dir / "Git" / "bin" / "bash.exe").string(), {}, {}, {}})
                  .msys_quoting());
}

}  // namespace
}  // namespace lumo::platform
