// Quitting Lumo without silently cutting off work: what still runs and the Quit window's warning
// line, the decision to quit at once or ask in the Quit window, the confirmation that stops the
// agents and closes the terminals, the bounded wait before the exit, the restart, and the same
// path for SIGTERM or the end of the session.
#pragma once

#include "base/Forward.h"
#include "base/Thread.h"
#include "harness/claude/KeptClaude.h"
#include "records/WorkingAgent.h"
#include "terminal/RunScripts.h"
#include "turn/StatusRows.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::voice::live {
class VoiceRelays;
}

namespace lumo::commands {

struct CommandContext;

inline constexpr std::string_view kQuitWindow = "quit";
inline constexpr double kQuitWindowWidth = 440;
inline constexpr double kQuitWindowHeight = 300;
// How long a confirmed quit waits for the stopped agents, and how often it looks.
inline constexpr std::chrono::seconds kQuitWaitLimit{10};
inline constexpr std::chrono::milliseconds kQuitWaitPoll{200};

enum class KeepRuns : bool { No, Yes };

enum class WaitStart { Started, AlreadyStarted, Failed };

// The one thread of the quit wait: started once in the process's life. Destroying it asks the
// wait to stop and joins it, so the owner's other members may go after.
class QuitWaitThread {
 public:
  explicit QuitWaitThread(base::Logger& log) : m_log(log) {}
  QuitWaitThread(const QuitWaitThread&) = delete;
  QuitWaitThread& operator=(const QuitWaitThread&) = delete;
  ~QuitWaitThread();

  WaitStart start(std::function<void(std::stop_token)> wait);
  bool started();

 private:
  base::Logger& m_log;
  std::mutex m_mutex;
  bool m_started = false;
  std::stop_source m_stop;
  base::WorkerThreads m_thread;
};

// What the quit reaches beyond the command context: the kept Claude Code processes, the live
// voice's pending relays, the restart and the wait's thread.
class QuitNeeds {
 public:
  virtual ~QuitNeeds() = default;
  virtual std::vector<harness::ClaudeChatActivity> claude_chats_with_running_children() = 0;
  virtual void end_all_claude_processes() = 0;
  virtual void forget_voice_request(std::uint64_t turn_id) = 0;
  // Ends the loop; the program starts again once this copy has closed.
  virtual void restart_app() = 0;
  virtual WaitStart start_quit_wait(std::function<void(std::stop_token)> wait) = 0;
  virtual bool quit_wait_started() = 0;
};

// Where the application has given none: nothing kept, nothing to forget, no restart and no wait
// thread (a confirmed quit then exits without waiting).
class NoQuitNeeds final : public QuitNeeds {
 public:
  std::vector<harness::ClaudeChatActivity> claude_chats_with_running_children() override { return {}; }
  void end_all_claude_processes() override {}
  void forget_voice_request(std::uint64_t) override {}
  void restart_app() override {}
  WaitStart start_quit_wait(std::function<void(std::stop_token)>) override { return WaitStart::Failed; }
  bool quit_wait_started() override { return false; }
};

// The application's restart: it ends the loop, and the program starts again once this copy has
// closed.
class AppRestart {
 public:
  virtual ~AppRestart() = default;
  virtual void restart_app() = 0;
};

// The application's: all must outlive it.
class AppQuitNeeds final : public QuitNeeds {
 public:
  AppQuitNeeds(harness::ClaudeProcesses& claude, voice::live::VoiceRelays& relays, AppRestart& restart,
               base::Logger& log);
  std::vector<harness::ClaudeChatActivity> claude_chats_with_running_children() override;
  void end_all_claude_processes() override;
  void forget_voice_request(std::uint64_t turn_id) override;
  void restart_app() override;
  WaitStart start_quit_wait(std::function<void(std::stop_token)> wait) override;
  bool quit_wait_started() override;

 private:
  harness::ClaudeProcesses& m_claude;
  voice::live::VoiceRelays& m_relays;
  AppRestart& m_restart;
  // Last: the wait stops before what it reaches goes.
  QuitWaitThread m_wait;
};

// For each record, in order: its name, a space, and its agent in parentheses.
std::vector<std::string> working_names(const std::vector<records::Working>& working);

// The Quit window's warning: up to four sentences (agents, background commands, terminals, runs),
// each only when its count is not zero, one space between; empty when nothing runs.
std::string quit_warnings(const std::vector<records::Working>& working, std::size_t terminals, std::size_t runs,
                          std::size_t servers);

// The running agents of the recent projects' chats, as the Quit window lists them.
std::vector<records::Working> running_work(const CommandContext& context);

// What runs now, as quit_status gathers it: the working agents, (chat id, command) of the busy
// terminals, the run scripts going, and the chats whose kept Claude Code process has children.
struct QuitInputs {
  std::vector<records::Working> agents;
  std::vector<std::pair<std::string, std::string>> terminals;
  std::vector<terminal::RunInProgress> runs;
  std::vector<harness::ClaudeChatActivity> claude_children;
};

// {"line", "agents", "terms", "runs", "servers"} of the inputs; `locate` gives a chat's project
// folder and name (an empty folder and the chat id for a chat in no recent project).
nlohmann::ordered_json quit_status_value(const QuitInputs& inputs, const turn::ChatLocator& locate);

// The same of what runs now. Never fails.
nlohmann::ordered_json quit_status(CommandContext& context);

// The steps of the bounded wait, apart from its clock so that it runs under any clock.
class QuitWaitSteps {
 public:
  virtual ~QuitWaitSteps() = default;
  virtual void stop_all_runs() = 0;
  virtual bool work_remains() = 0;
  // The "stall" event of a wait that ran out.
  virtual void record_stall() = 0;
  virtual void end_all_claude_processes() = 0;
  // Sets QUITTING and asks the application to exit with code 0.
  virtual void exit() = 0;
};

// The run scripts stopped unless kept, then at most kQuitWaitLimit for the agents (looked at every
// kQuitWaitPoll), the stall recorded when they outlast it, the kept Claude Code processes ended,
// and the exit. A stop asked of `stop` leaves at once, without exiting.
void run_quit_wait(base::Clock& clock, QuitWaitSteps& steps, KeepRuns keep, std::stop_token stop = {});

// Quits at once when nothing runs or QUITTING is set; else brings the Quit window forward, made
// when it does not exist. On the window thread under the job label "request_quit". From the menus,
// the command `quit_request`, the update's restart and the exit requests of the event loop.
void request_quit(CommandContext& context);

// The Quit window's answer: without `stop` the window closes and nothing else happens; with it,
// every running agent's turn is stopped, the terminals close and the wait starts on its own
// thread (the run scripts kept with `keep`).
void quit_confirm(CommandContext& context, bool stop, KeepRuns keep);

// QUITTING set, then the restart: running work is not looked at.
void app_relaunch(CommandContext& context);

// SIGINT, SIGTERM or the end of the session: QUITTING set, then a confirmed quit without a window
// (nobody can answer one), runs stopped; on its own thread, so the loop keeps running. A signal
// while already quitting exits at once.
void quit_for_signal(CommandContext& context);

}  // namespace lumo::commands
