#include "commands/QuitFlow.h"

#include "backend/AnalyticsQueue.h"
#include "base/Log.h"
#include "base/QuitFlag.h"
#include "commands/AppWindows.h"
#include "commands/ChatStops.h"
#include "commands/CommandContext.h"
#include "config/BuiltinConfig.h"
#include "platform/TurnRegistry.h"
#include "platform/TurnStop.h"
#include "shell/Shell.h"
#include "store/ChatLocator.h"
#include "surfaces/WindowMoves.h"
#include "terminal/TerminalTable.h"
#include "turn/QuestionFlow.h"
#include "voice/live/RelayQueue.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <utility>

namespace lumo::commands {

namespace {

using QuitJson = nlohmann::ordered_json;

// A sentence for one count or for many: `many` takes the count.
std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return count == 1 ? std::string(one) : fmt::format(fmt::runtime(many), count);
}

// {"folder", "sid", "name", "cmd"}; the folder is the chat's project unless given.
QuitJson located_item(const turn::ChatLocator& locate, std::string_view sid, std::string_view cmd,
                      const std::string* folder = nullptr) {
  auto [project, name] = locate(sid);
  QuitJson item = QuitJson::object();
  item["folder"] = folder ? *folder : std::move(project);
  item["sid"] = sid;
  item["name"] = std::move(name);
  item["cmd"] = cmd;
  return item;
}

// Whether an agent works in a recent project's chat: the registry is asked first, and the recent
// projects' chats are read only when it holds a turn.
bool work_remains(CommandContext& context) {
  return !context.platform.turns.running_turn_chats().empty() && !running_work(context).empty();
}

bool anything_runs(CommandContext& context) {
  return work_remains(context) || !context.terminal.terminals.terminals_running_commands().empty() ||
         !context.terminal.runs.runs_in_progress().empty() ||
         !context.app.quit.claude_chats_with_running_children().empty();
}

// QUITTING set, then the exit: the loop ends through its Exit event, whose clean-up runs once.
// The decision is made, so no exit request goes round the loop to be held back again.
void quit_now(CommandContext& context) {
  base::set_quitting();
  context.shell.exit(0);
}

shell::WindowSpec quit_window() {
  config::WindowConfig attributes;
  attributes.label = kQuitWindow;
  attributes.content = "index.html";
  attributes.inner_size = config::Size{kQuitWindowWidth, kQuitWindowHeight};
  attributes.transparent = true;
  attributes.decorations = false;
  attributes.resizable = false;
  attributes.maximizable = false;
  attributes.focus = true;
  // Shown once centred, by the focus below.
  attributes.visible = false;
  return shell::WindowSpec{std::string(kQuitWindow), fmt::format("{} \u2014 Quit", config::kProductName),
                           attributes};
}

Result<void> decide_quit(CommandContext& context) {
  if (base::quitting() || !anything_runs(context)) {
    quit_now(context);
    return {};
  }
  if (context.shell.has_window(kQuitWindow)) {
    context.surfaces.moves.focus_window_or_flash(kQuitWindow);
    return {};
  }
  // A Quit window that cannot be shown never keeps Lumo from quitting.
  if (auto built = context.shell.create_window(quit_window()); !built) {
    context.log.line(fmt::format("[lumo] quit window: {} \u2014 quitting", built.error().message()));
    quit_now(context);
    return {};
  }
  context.surfaces.moves.center_window_on_monitor(kQuitWindow, kQuitWindowWidth, kQuitWindowHeight);
  context.surfaces.moves.focus_window_or_flash(kQuitWindow);
  return {};
}

// Every running agent's turn stopped as the stop of a chat's process does (its process group ended
// after a short grace), its open cards answered as stopped, and the voice's wait for its result
// dropped.
void stop_running_work(CommandContext& context) {
  const harness::ChatTurnStopHooks hooks = chat_stop_hooks(context);
  for (const records::Working& working : running_work(context))
    harness::stop_chat_process_now(context.platform.turns, working.sid, hooks, platform::StopCause::Quit);
}

// What a confirmed quit stops before its wait: the agents' turns, then the terminals.
void stop_work_and_terminals(CommandContext& context) {
  stop_running_work(context);
  context.terminal.terminals.close_all_terminals();
}

// The wait's thread could not start: the agents are stopped and the terminals closed already, so
// the exit goes on without the wait.
void quit_without_wait(CommandContext& context) {
  context.log.line("[lumo] quit: the wait could not start \u2014 quitting");
  context.app.quit.end_all_claude_processes();
  quit_now(context);
}

}  // namespace

QuitWaitThread::~QuitWaitThread() {
  m_stop.request_stop();
  m_thread.join_all();
}

WaitStart QuitWaitThread::start(std::function<void(std::stop_token)> wait) {
  std::lock_guard lock(m_mutex);
  if (m_started) return WaitStart::AlreadyStarted;
  if (!m_thread.start("lumo-quit-wait", [wait = std::move(wait), token = m_stop.get_token()] { wait(token); }, m_log))
    return WaitStart::Failed;
  m_started = true;
  return WaitStart::Started;
}

bool QuitWaitThread::started() {
  std::lock_guard lock(m_mutex);
  return m_started;
}

QuitNeeds& no_quit_needs() {
  // Holds nothing: one for every context the application has not given its own.
  static NoQuitNeeds none;
  return none;
}

AppQuitNeeds::AppQuitNeeds(harness::ClaudeProcesses& claude, voice::live::VoiceRelays& relays,
                           AppRestart& restart, base::Logger& log)
    : m_claude(claude), m_relays(relays), m_restart(restart), m_wait(log) {}

std::vector<harness::ClaudeChatActivity> AppQuitNeeds::claude_chats_with_running_children() {
  return m_claude.claude_chats_with_running_children();
}

void AppQuitNeeds::end_all_claude_processes() {
  m_claude.end_all_claude_processes();
}

void AppQuitNeeds::forget_voice_request(std::uint64_t turn_id) {
  m_relays.forget_voice_request(turn_id);
}

void AppQuitNeeds::restart_app() {
  m_restart.restart_app();
}

WaitStart AppQuitNeeds::start_quit_wait(std::function<void(std::stop_token)> wait) {
  return m_wait.start(std::move(wait));
}

bool AppQuitNeeds::quit_wait_started() {
  return m_wait.started();
}

std::vector<std::string> working_names(const std::vector<records::Working>& working) {
  std::vector<std::string> names;
  names.reserve(working.size());
  for (const records::Working& entry : working) names.push_back(fmt::format("{} ({})", entry.name, entry.agent));
  return names;
}

std::string quit_warnings(const std::vector<records::Working>& working, std::size_t terminals, std::size_t runs,
                          std::size_t servers) {
  std::vector<std::string> sentences;
  if (!working.empty()) {
    const std::string names = fmt::format("{}", fmt::join(working_names(working), ", "));
    sentences.push_back(working.size() == 1
                            ? fmt::format("An agent is working \u2014 {}. Quitting stops it.", names)
                            : fmt::format("{} agents are working \u2014 {}. Quitting stops them.", working.size(),
                                          names));
  }
  if (servers)
    sentences.push_back(
        counted(servers, "Claude is running a background command (like a dev server) \u2014 quitting stops it.",
                "Claude is running background commands in {} chats \u2014 quitting stops them."));
  if (terminals)
    sentences.push_back(counted(terminals, "A terminal is running a command \u2014 quitting stops it.",
                                "{} terminals are running commands \u2014 quitting stops them."));
  if (runs)
    sentences.push_back(counted(runs, "A Run is going \u2014 it can keep going after Lumo quits.",
                                "{} Runs are going \u2014 they can keep going after Lumo quits."));
  return fmt::format("{}", fmt::join(sentences, " "));
}

std::vector<records::Working> running_work(const CommandContext& context) {
  return turn::running_work(context.data, context.platform.turns);
}

QuitJson quit_status_value(const QuitInputs& inputs, const turn::ChatLocator& locate) {
  const QuitJson servers = turn::background_command_rows(inputs.claude_children, inputs.agents, locate);
  QuitJson status = QuitJson::object();
  status["line"] = quit_warnings(inputs.agents, inputs.terminals.size(), inputs.runs.size(), servers.size());
  QuitJson& agents = status["agents"] = QuitJson::array();
  for (const records::Working& working : inputs.agents) agents.push_back(records::working_to_value(working));
  QuitJson& terms = status["terms"] = QuitJson::array();
  for (const auto& [sid, cmd] : inputs.terminals) terms.push_back(located_item(locate, sid, cmd));
  QuitJson& runs = status["runs"] = QuitJson::array();
  for (const terminal::RunInProgress& run : inputs.runs) runs.push_back(located_item(locate, run.sid, run.cmd, &run.folder));
  status["servers"] = servers;
  return status;
}

QuitJson quit_status(CommandContext& context) {
  QuitInputs inputs{.agents = running_work(context),
                    .terminals = context.terminal.terminals.terminals_running_commands(),
                    .runs = context.terminal.runs.runs_in_progress(),
                    .claude_children = context.app.quit.claude_chats_with_running_children()};
  return quit_status_value(inputs, [&context](std::string_view sid) {
    store::ChatLocation where = store::recent_projects_chats(context.data, sid);
    return std::pair<std::string, std::string>{std::move(where.folder), std::move(where.label)};
  });
}

namespace {

// The wait's steps over the command context.
class ContextQuitWait final : public QuitWaitSteps {
 public:
  explicit ContextQuitWait(CommandContext& context) : m_context(context) {}
  void stop_all_runs() override { m_context.terminal.runs.stop_all_runs(); }
  bool work_remains() override { return commands::work_remains(m_context); }
  void record_stall() override {
    m_context.backend.analytics.track_stall("app", "quit_wait", std::chrono::milliseconds(kQuitWaitLimit).count(),
                                            QuitJson{{"recovered", false}});
  }
  void end_all_claude_processes() override { m_context.app.quit.end_all_claude_processes(); }
  void exit() override { quit_now(m_context); }

 private:
  CommandContext& m_context;
};

void run_context_quit_wait(CommandContext& context, KeepRuns keep, std::stop_token stop) {
  ContextQuitWait steps{context};
  run_quit_wait(context.clock, steps, keep, std::move(stop));
}

}  // namespace

void run_quit_wait(base::Clock& clock, QuitWaitSteps& steps, KeepRuns keep, std::stop_token stop) {
  if (keep == KeepRuns::No) steps.stop_all_runs();
  const base::MonoTime deadline = clock.mono_now() + kQuitWaitLimit;
  while (clock.mono_now() < deadline) {
    if (stop.stop_requested()) return;
    if (!steps.work_remains()) break;
    clock.sleep_for(kQuitWaitPoll);
  }
  if (stop.stop_requested()) return;
  if (steps.work_remains()) steps.record_stall();
  steps.end_all_claude_processes();
  steps.exit();
}

void request_quit(CommandContext& context) {
  auto asked = context.app.windows.on_window_thread("request_quit", [&context] { return decide_quit(context); });
  if (asked) return;
  // Without the window thread no Quit window can ask: the quit goes on.
  context.log.line(fmt::format("[lumo] quit window: {} \u2014 quitting", asked.error().message()));
  quit_now(context);
}

void quit_confirm(CommandContext& context, bool stop, KeepRuns keep) {
  if (!stop) {
    if (!context.shell.has_window(kQuitWindow)) return;
    if (auto closed = context.shell.close_window(kQuitWindow); !closed)
      context.log.line(fmt::format("[lumo] quit window: {}", closed.error().message()));
    return;
  }
  // A second confirmation while the wait goes on starts nothing new.
  if (context.app.quit.quit_wait_started()) return;
  stop_work_and_terminals(context);
  const WaitStart started = context.app.quit.start_quit_wait(
      [&context, keep](std::stop_token token) { run_context_quit_wait(context, keep, std::move(token)); });
  if (started == WaitStart::Failed) quit_without_wait(context);
}

void app_relaunch(CommandContext& context) {
  base::set_quitting();
  context.app.quit.restart_app();
}

void quit_for_signal(CommandContext& context) {
  // Already quitting: a second signal means now.
  if (base::set_quitting() || context.app.quit.quit_wait_started()) {
    context.log.line("[lumo] quitting now");
    context.shell.exit(0);
    return;
  }
  const WaitStart started = context.app.quit.start_quit_wait([&context](std::stop_token token) {
    stop_work_and_terminals(context);
    run_context_quit_wait(context, KeepRuns::No, std::move(token));
  });
  if (started == WaitStart::Failed) {
    stop_work_and_terminals(context);
    context.terminal.runs.stop_all_runs();
    quit_without_wait(context);
  }
}

}  // namespace lumo::commands
