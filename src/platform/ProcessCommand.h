// Child processes: the command that describes one (program, arguments, environment, folder,
// standard streams), the starters, and the started child. Every child gets an argument vector,
// never a shell string; its environment is Lumo's own with the children's search path and the
// command's variables set over it; it starts with SIGINT, SIGTERM and SIGPIPE at their default
// actions and no signal blocked, whatever Lumo has set for itself.
//
// A child that must be stoppable as a whole tree is started in a job: its own process group,
// registered under its pid (ChildRegistry). Such children outlive Lumo, so a restarted Lumo
// finds them again. Children started with `spawn_in_job_or_fail` instead end with their job:
// when the job is dropped, and when Lumo itself dies, even by SIGKILL.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "platform/FileAccess.h"
#include "platform/ProcessHandle.h"
#include "platform/ProcessTree.h"

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::platform {

class ChildRegistry;
class QuitJobs;

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// A process as program resolution made it. With a `setup_error` it never runs: every starter
// fails with that text instead.
struct CommandSpec {
  std::string program;  // a full path when resolution found the program
  std::vector<std::string> args;
  EnvPairs env;
  std::optional<std::string> setup_error;

  bool operator==(const CommandSpec&) const = default;
};

// Descriptor: a file the caller holds open (set_stdout_descriptor, set_stderr_descriptor).
enum class Stdio { Inherit, Null, Pipe, Descriptor };

class ProcCommand {
 public:
  explicit ProcCommand(std::string program) : m_program(std::move(program)) {}

  // Arguments are appended in order; each call returns the command for chaining.
  ProcCommand& arg(std::string_view text);
  // An argument that goes onto a Windows command line exactly as written, unquoted (cmd.exe
  // reads its own); elsewhere an ordinary argument.
  ProcCommand& raw_arg(std::string_view text);
  ProcCommand& args(std::initializer_list<std::string_view> texts);
  ProcCommand& args(std::span<const std::string> texts);
  // Sets one variable over the inherited environment (nothing is removed); later calls win.
  ProcCommand& env(std::string_view name, std::string_view value);
  ProcCommand& envs(const EnvPairs& pairs);
  ProcCommand& set_cwd(std::filesystem::path folder);
  ProcCommand& set_stdin(Stdio mode);
  ProcCommand& set_stdout(Stdio mode);
  ProcCommand& set_stderr(Stdio mode);
  // Standard output or error into a file the caller holds open (a log): the child gets its own
  // copy of the descriptor when it starts, so `fd` must stay open until then and may be closed
  // afterwards.
  ProcCommand& set_stdout_descriptor(int fd);
  ProcCommand& set_stderr_descriptor(int fd);
  // Bytes given as standard input by `command_output`.
  ProcCommand& set_input(std::string bytes);
  ProcCommand& set_setup_error(std::optional<std::string> text);
  ProcCommand& set_msys_quoting(bool on);

  const std::string& program() const { return m_program; }
  const std::vector<std::string>& arguments() const { return m_args; }
  const EnvPairs& env_changes() const { return m_env; }
  const std::optional<std::filesystem::path>& cwd() const { return m_cwd; }
  Stdio stdin_mode() const { return m_stdin; }
  Stdio stdout_mode() const { return m_stdout; }
  Stdio stderr_mode() const { return m_stderr; }
  // The descriptor of a Descriptor stream (1 output, 2 error); -1 otherwise.
  int stdio_descriptor(int stream) const { return stream == 1 ? m_stdout_fd : stream == 2 ? m_stderr_fd : -1; }
  const std::optional<std::string>& input() const { return m_input; }
  const std::optional<std::string>& setup_error() const { return m_setup_error; }
  // Whether the program reads its command line the MSYS way (Git Bash and its kin).
  bool msys_quoting() const { return m_msys_quoting; }
  // The command line this command would be on Windows: the program, then each argument quoted
  // by the rule of `msys_quoting`.
  std::string windows_command_line() const;

 private:
  std::string m_program;
  std::vector<std::string> m_args;
  std::vector<std::size_t> m_raw_args;  // positions in m_args
  EnvPairs m_env;
  std::optional<std::filesystem::path> m_cwd;
  Stdio m_stdin = Stdio::Inherit;
  Stdio m_stdout = Stdio::Inherit;
  Stdio m_stderr = Stdio::Inherit;
  int m_stdout_fd = -1;
  int m_stderr_fd = -1;
  std::optional<std::string> m_input;
  std::optional<std::string> m_setup_error;
  bool m_msys_quoting = false;
};

// The command for a resolved spec: its program, arguments and variables, its setup error, and
// MSYS quoting when the program is an MSYS program.
ProcCommand build_hidden_command(const CommandSpec& spec);
// Whether the program is an MSYS program: "msys-2.0.dll" lies in its folder, or it is "bash.exe"
// or "sh.exe" whose folder's parent holds "usr/bin/msys-2.0.dll" (Git for Windows' layout).
bool is_msys_program(const std::filesystem::path& program);

struct ExitStatus {
  std::optional<int> code;    // when the process exited
  std::optional<int> signal;  // when a signal ended it
  bool success() const { return code == 0; }
  // "exit code: 3", or "signal: 9" for a process a signal ended.
  std::string describe() const;
  bool operator==(const ExitStatus&) const = default;
};

// A started child. Dropping it closes its pipes and ends nothing.
class ChildProcess {
 public:
  ChildProcess(ProcessHandle handle, File in, File out, File err)
      : m_handle(std::move(handle)),
        m_stdin(std::move(in)),
        m_stdout(std::move(out)),
        m_stderr(std::move(err)) {}

  Pid pid() const { return m_handle.pid(); }
  const ProcessHandle& handle() const { return m_handle; }
  File& stdin_pipe() { return m_stdin; }
  File& stdout_pipe() { return m_stdout; }
  File& stderr_pipe() { return m_stderr; }

  // Ends the child at once (SIGKILL); a child that already ended is no error.
  Result<void> kill();
  // Waits for the child to end.
  Result<ExitStatus> wait();
  // The status when the child has ended, nullopt while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits until the child ends or the monotonic `deadline` passes (nullopt then).
  std::optional<ExitStatus> wait_until(base::MonoTime deadline, base::Clock& clock);

 private:
  ProcessHandle m_handle;
  File m_stdin;
  File m_stdout;
  File m_stderr;
  std::optional<ExitStatus> m_status;
};

struct CommandOutput {
  ExitStatus status;
  std::string out;         // standard output, bytes as written
  std::string err;         // standard error
  bool timed_out = false;  // the run was ended at its time limit
};

// Starts the command and returns at once.
Result<ChildProcess> command_spawn(const ProcCommand& command);
// Runs the command to its end with standard output and error captured; standard input is
// empty unless the command sets it.
Result<CommandOutput> command_output(const ProcCommand& command);
// The same with a time limit: at the limit the child and everything it started are ended and
// what they wrote so far is returned, with `timed_out` set. The child leads a session (so a
// group) of its own, without a controlling terminal, and gets SIGKILL when Lumo dies; with
// `quit_jobs` its group is also ended when Lumo quits.
Result<CommandOutput> command_output_limited(const ProcCommand& command, std::chrono::nanoseconds limit,
                                             base::Clock& clock, QuitJobs* quit_jobs = nullptr);
// The same without a limit, for a child that normally ends by itself: its group is listed in
// `quit_jobs` while it runs, so that a quit ends one that never does.
Result<CommandOutput> command_output_until_quit(const ProcCommand& command, QuitJobs& quit_jobs);
// Starts the command as the leader of its own group and registers that group under its pid.
Result<ChildProcess> spawn_in_job(const ProcCommand& command, ChildRegistry& registry, base::Logger& log);
// The same for a child that must not outlive Lumo: it also gets SIGKILL when Lumo dies, even by
// SIGKILL. It is started on the children's thread, so that thread must be running
// (start_child_thread).
Result<ChildProcess> spawn_in_job_ending_with_lumo(const ProcCommand& command, ChildRegistry& registry,
                                                   base::Logger& log);

// A child that ends with its job: dropping the job ends every process in it, and the child gets
// SIGKILL when Lumo dies. Not registered. It is started on the children's thread, so that thread
// must be running (start_child_thread).
struct JobChild {
  ChildProcess child;
  std::unique_ptr<JobObject> job;
};
Result<JobChild> spawn_in_job_or_fail(const ProcCommand& command);

// Starts the command as the leader of a new session on a pseudo-terminal: `terminal`, its slave
// side, becomes the session's controlling terminal and the child's three standard streams (the
// command's own stream modes are not used). The child gets SIGKILL when Lumo dies, so it is
// started on the children's thread, which must be running (start_child_thread). Not registered.
Result<ChildProcess> spawn_on_terminal(const ProcCommand& command, int terminal);

// Starts the command in a session of its own, away from Lumo's terminal and process groups. It
// is not registered and outlives Lumo (openers, terminal windows).
Result<ChildProcess> spawn_detached(const ProcCommand& command);

// Starts the long-lived thread "lumo-children", once per process (later calls do nothing): it
// collects ended children that nobody holds any more, and starts the children that must end
// with Lumo. Until it runs, such children wait for the process's exit to be collected.
// `clock` and `log` must last as long as the process; the programs' entries start it.
void start_child_thread(base::Clock& clock, base::Logger& log);

// Makes Lumo the subreaper of its descendants: programs whose parent ended are handed to Lumo
// instead of to the system and stay findable; those from the groups and sessions of Lumo's
// children are collected by the children's thread when they end (orphans in Lumo's own group
// are left for Lumo's exit, since children that other code in the process started live there
// too).
Result<void> become_child_subreaper();

}  // namespace lumo::platform
