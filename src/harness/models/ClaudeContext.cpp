/*
 * Runs the "claude" program once for a chat's context report and gives its standard output to the
 * report parser. A reader collects the output while the calling thread polls for the program's
 * exit, and a one-slot channel joins the two. Failures come back as an empty result, and a program
 * still running at the deadline is stopped and reaped before the call returns.
 */
#include "harness/models/ClaudeContext.h"

#include "base/Channel.h"
#include "base/Clock.h"
#include "base/Thread.h"
#include "platform/AgentPrograms.h"
#include "platform/ChildOutput.h"
#include "platform/ChildRegistry.h"
#include "platform/ProgramContext.h"
#include "store/ChatWorkFolder.h"
#include "workspace/WorkspaceScripts.h"

#include <fmt/format.h>

#include <memory>
#include <system_error>

namespace lumo::harness {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr auto kReadOut = std::chrono::milliseconds(500);

using Bytes = base::Channel<std::string>;

// The group is stopped while the child is still unreaped, because on POSIX a reaped pid may be
// given to another process. The wait therefore comes last.
void end_child(const ClaudeContextRun& run, platform::ChildProcess& child) {
  run.children.stop_child_group(child.pid());
  (void)child.kill();  // it may have ended already; the wait reaps it
  (void)child.wait();  // reaping only: how it ended is not needed
}

}  // namespace

std::optional<store::ContextReport> fetch_claude_context(const ClaudeContextRun& run, std::string_view folder,
                                                         const records::Session& session,
                                                         std::chrono::nanoseconds limit) {
  if (run.needs.agent_update_running(records::HarnessId::Claude)) return std::nullopt;
  if (!session.harness_session_id) return std::nullopt;
  auto program = platform::find_on_path_dirs({"claude"}, run.programs);
  if (!program) return std::nullopt;

  std::optional<std::string_view> account;
  if (session.account) account = *session.account;
  platform::ProcCommand command = workspace::claude_code_command(program->string(), run.programs);
  command.args({"-p", "/context", "--output-format", "json", "--resume", *session.harness_session_id})
      .set_cwd(store::chat_work_folder(run.data, folder, session))
      .set_stdin(platform::Stdio::Null)
      .set_stdout(platform::Stdio::Pipe)
      .set_stderr(platform::Stdio::Null)
      .envs(run.needs.account_agent_env(records::HarnessId::Claude, account));

  auto started = platform::spawn_in_job(command, run.children, run.log);
  if (!started) {
    run.log.line(fmt::format("[lumo] context report: {}", started.error().message()));
    return std::nullopt;
  }
  platform::ChildProcess& child = *started;
  if (!child.stdout_pipe().is_open()) {
    end_child(run, child);
    return std::nullopt;
  }

  // The reader ends when the program's output closes, and is woken and waited for as this call
  // returns, so a caller that gave up never waits on a program that still holds the output.
  auto bytes = std::make_shared<Bytes>(1);
  // Reading has to start before the polling below: a program that fills its output pipe blocks
  // until someone reads, and would then never exit.
  auto reader = platform::OutputReader::read_whole("lumo-context-read", std::move(child.stdout_pipe()), bytes, run.log);
  if (!reader) {
    end_child(run, child);
    return std::nullopt;
  }

  const base::MonoTime deadline = run.clock.mono_now() + limit;
  while (true) {
    auto status = child.try_wait();
    // When the state can't be queried, the child is ended just as if its time had run out.
    if (!status) break;
    if (*status) {
      base::MonoTime now = run.clock.mono_now();
      // Leaves at least half a second to collect the output. With a 20 s limit, an exit at 19.8 s
      // moves the end to 20.3 s, while an exit at 5 s keeps it at 20 s.
      base::MonoTime until = deadline - now < kReadOut ? now + kReadOut : deadline;
      auto output = bytes->recv_until(run.clock, until);
      if (!output) return std::nullopt;
      return store::parse_claude_context_output(*output);
    }
    // Checked after the exit test, so a program that finished during the last sleep still gets its
    // output read.
    if (run.clock.mono_now() >= deadline) break;
    run.clock.sleep_for(kPoll);
  }
  end_child(run, child);
  return std::nullopt;
}

}  // namespace lumo::harness
