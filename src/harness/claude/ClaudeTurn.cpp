#include "harness/claude/ClaudeTurn.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/claude/ClaudeInputLines.h"
#include "harness/claude/detail/ClaudeReading.h"
#include "harness/detail/CompactRequest.h"
#include "platform/ChildRegistry.h"
#include "platform/PathText.h"
#include "platform/ProcessCommand.h"
#include "platform/TurnRegistry.h"
#include "store/ChatFolders.h"
#include "store/ChatSetters.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {

namespace {

// Whether the process, whose input is closed, has exited or exits within a short wait.
bool exited_by_itself(KeptClaudeProcess& process, base::Clock& clock) {
  constexpr std::chrono::seconds kExitWait{2};
  const base::MonoTime deadline = clock.mono_now() + kExitWait;
  while (process.alive()) {
    if (clock.mono_now() >= deadline) return false;
    clock.sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool same_optional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a == b;
}

// The working folder as the event mapping shows paths against: canonical, no trailing "/".
std::string event_folder(const std::string& cwd) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(cwd, ec);
  std::string folder = ec ? cwd : canonical.string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

ClaudeDriver::ClaudeDriver(platform::DataFolder data, platform::TurnRegistry& turns, ClaudeProcesses& processes,
                           const AccountEnv& accounts, platform::Analytics& analytics,
                           ClaudeNeighbours neighbours, base::Clock& clock, base::Logger& log)
    : m_data(std::move(data)),
      m_turns(turns),
      m_processes(processes),
      m_accounts(accounts),
      m_analytics(analytics),
      m_neighbours(neighbours),
      m_clock(clock),
      m_log(log) {}

nlohmann::ordered_json NoClaudeAccounts::account_cache(const std::optional<std::string>&) {
  return nullptr;
}

std::optional<std::string> ClaudeDriver::take_reported_claude_model(std::string_view sid) {
  std::lock_guard guard(m_models_mutex);
  auto it = m_reported_models.find(sid);
  if (it == m_reported_models.end()) return std::nullopt;
  std::string model = std::move(it->second);
  m_reported_models.erase(it);
  return model;
}

void ClaudeDriver::clear_turn_handles(std::string_view sid) {
  if (auto turn = m_turns.running_turn(sid)) turn->pid.store(0);
  m_turns.running_turn_set_control(sid, {});
  m_turns.running_turn_set_interrupt(sid, {});
}

TurnResult<ClaudeTurnOutcome> ClaudeDriver::run_claude_turn(std::string_view folder, std::string_view prompt,
                                                        const TurnSpec& spec, bool voice, bool auto_mode_unavailable,
                                                        const ClaudeEventSink& sink, ClaudeTurnMode mode) {
  const bool adopting = mode == ClaudeTurnMode::Adopt;
  // A. Checks.
  const std::optional<std::filesystem::path> program = m_neighbours.program.find_claude();
  if (!program) return turn_failure(TurnFailureKind::NotInstalled, "claude CLI not found");
  if (auto error = git_bash_check_error(m_neighbours.program.git_bash_check())) return Error(*error);

  // B. The command.
  ClaudeLaunch launch = claude_launch(folder, spec, auto_mode_unavailable, *program);
  const TurnSpec& run_spec = launch.run_spec;
  const std::string& cwd = launch.shape.cwd;
  const bool browser = launch.shape.browser;
  const std::string& mode_value = launch.mode_value;

  // C. The process.
  if (!adopting) m_processes.forget_ended(spec.sid);
  else if (!m_processes.claude_self_turn_waiting(spec.sid)) return ClaudeTurnOutcome{};
  std::shared_ptr<KeptClaudeProcess> process = m_processes.take_kept(spec.sid);
  if (process && process->alive()) {
    const std::optional<std::string> model = spec.model ? spec.model : process->model();
    const bool fits = process->shape.auto_mode_unavailable == auto_mode_unavailable &&
                      process->shape.browser == browser &&
                      same_optional(process->shape.account, spec.account) &&
                      same_optional(process->shape.effort, spec.effort) && process->shape.cwd == cwd &&
                      process->shape.env_digest == launch.shape.env_digest && !spec.claude_resume_at &&
                      model && !base::is_blank(*model);
    if (!fits) {
      m_log.line(
          "[lumo] claude: the chat's kept process can't take this turn (another account / effort / "
          "environment / an Undo) — ended alone, its servers keep running");
      m_processes.end_kept_claude_alone(std::move(process));
      process.reset();
    }
  } else {
    process.reset();
  }
  if (!process && adopting) return ClaudeTurnOutcome{};
  // The process started for this turn when the last one ended, unless something it was started
  // with has changed since.
  bool spare = false;
  if (!process && m_processes.has_spare(spec.sid)) {
    // No fingerprint (the session can't be read): no spare fits, and the chat's goes.
    process = m_processes.take_spare(spec.sid, launch_fingerprint(launch).value_or(""));
    spare = process != nullptr;
  }

  // D. Starting the turn. The request goes out once what the turn does before it is done (its
  // checkpoint, saved while the agent starts), and not at all when the turn was stopped meanwhile.
  const std::shared_ptr<platform::RunningTurn> running = m_turns.running_turn(spec.sid);
  if (process && !spare) {
    if (spec.on_agent_process) spec.on_agent_process(process->pid);
    store::set_session_status(m_data, folder, spec.sid, "running");
    const std::optional<std::string> current = process->model();
    if (run_spec.model && !base::is_blank(*run_spec.model) && run_spec.model != current) {
      process->stdin_pipe->write_line(claude_set_model_line(*run_spec.model));
      process->set_model(run_spec.model);
    }
    // Claude Code changes its own mode during a turn where Lumo doesn't see it (an approved plan
    // puts it back into the chat's earlier mode): a kept process is told the chat's mode every time.
    process->stdin_pipe->write_line(claude_set_mode_line(mode_value));
    process->set_permission_mode(mode_value);
    if (!adopting && (!platform::ready_for_request(running.get()) ||
                      !process->stdin_pipe->write_line(claude_user_message_line(prompt)))) {
      m_processes.end_kept_claude_alone(std::move(process));
      store::set_session_status(m_data, folder, spec.sid, "error");
      return turn_failure(TurnFailureKind::PromptNotSent, "claude: couldn't send the prompt");
    }
  } else {
    if (spare) {
      m_log.line(fmt::format("[lumo] claude: {}'s turn takes the process started for it", spec.sid));
    } else {
      auto child = platform::spawn_in_job(launch.command, m_processes.children(), m_log);
      if (!child) {
        store::set_session_status(m_data, folder, spec.sid, "error");
        return turn_failure(TurnFailureKind::SpawnFailed, "spawn claude: " + child.error().message());
      }
      process = m_processes.new_kept_claude_process(spec.sid, std::string(folder), std::move(*child),
                                                    launch.shape, run_spec.model, mode_value);
    }
    if (spec.on_agent_process) spec.on_agent_process(process->pid);
    // The chat's record says "running" once Claude Code has started: its save (a synced write)
    // then goes beside Claude Code's own start instead of before it, and before anything of the
    // turn is read.
    store::set_session_status(m_data, folder, spec.sid, "running");
    process->stdin_pipe->write_line(claude_initialize_line());
    const bool ready = platform::ready_for_request(running.get());
    const bool sent = ready && process->stdin_pipe->write_line(claude_user_message_line(prompt));
    // A Claude Code that exited as it started (a bad key, a crash) closed its input before the
    // request: its turn is read to its end like any other, so that the chat shows why it ended
    // (its exit and error output) rather than only that the request didn't go out.
    if (ready && !sent && exited_by_itself(*process, m_clock)) {
      m_log.line(fmt::format("[lumo] claude: {}'s process exited before its request", spec.sid));
    } else if (!sent) {
      process->stdin_pipe->close();
      if (auto spawned = process->take_child()) {
        // Its whole group: what Claude Code started before the request (its tool servers) goes too.
        const platform::Pid pid = spawned->pid();
        m_processes.children().stop_child_group(pid);
        (void)spawned->wait();  // reaping only: how it ended is not needed
        spawned.reset();
        m_processes.children().forget_ended_child_group(pid);
      }
      store::set_session_status(m_data, folder, spec.sid, "error");
      return turn_failure(TurnFailureKind::PromptNotSent, "claude: couldn't send the prompt");
    }
  }

  // E. The running turn's handles.
  // A stop asked for since the check before the request found no process to end: it ends this one.
  m_turns.running_turn_set_pid(spec.sid, process->pid);
  if (auto turn = m_turns.running_turn(spec.sid))
    platform::RunningTurn::set_once(turn->agent_started_at, m_clock.now_unix_ms());
  std::weak_ptr<ClaudeStdin> input = process->stdin_pipe;
  m_turns.running_turn_set_control(spec.sid, [input, sink](std::string_view text, bool record) {
    auto pipe = input.lock();
    if (!pipe || !pipe->write_line(claude_user_message_line(text))) return false;
    if (record && sink) sink(records::AcpUser{std::string(text)});
    return true;
  });
  m_turns.running_turn_set_state(spec.sid, process->has_background_tasks());
  m_turns.running_turn_set_interrupt(spec.sid, [input] {
    auto pipe = input.lock();
    return pipe && pipe->write_line(claude_interrupt_line());
  });

  // F. Reading.
  Reading reading;
  reading.events.folder = event_folder(cwd);
  reading.compact_request = detail::is_compact_request(prompt);
  bool parked = false;
  read_turn(process, spec, reading, sink, parked);

  std::optional<platform::ExitStatus> status;
  std::string stderr_text;
  if (parked) {
    // H.
    clear_turn_handles(spec.sid);
    m_log.line(fmt::format(
        "[lumo] claude: the turn ended with {} background command(s) running — the process stays for the chat's "
        "next turn",
        process->background_tasks().size()));
    m_processes.park(process);
  } else {
    // G.
    process->stdin_pipe->close();
    if (auto child = process->take_child())
      if (auto waited = child->wait()) status = *waited;
    // What it left running, its background commands or a program it put in the background itself,
    // is the chat's: listed when the app quits, and ended then.
    if (m_processes.children().find_child_group(process->pid))
      m_processes.record_claude_leftover_children(spec.sid, {process->pid});
    // The ended process is collected now, not when the next child starts.
    m_processes.children().forget_ended_child_group(process->pid);
    clear_turn_handles(spec.sid);
    stderr_text = process->join_stderr();
  }
  process.reset();
  return finish_turn(folder, prompt, spec, voice, auto_mode_unavailable, sink, reading, status, stderr_text);
}

}  // namespace lumo::harness
