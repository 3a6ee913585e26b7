#include "app/Application.h"

#include "app/detail/ApplicationWiring.h"
#include "base/QuitFlag.h"
#include "chains/AutoContinue.h"
#include "chains/LoopScheduler.h"
#include "platform/TurnRegistry.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <cstdlib>

namespace lumo::app {

namespace detail {

// The analytics ask of the application: the running turns, the hub window, the voice and the
// microphone, the day's voice use and the daily snapshot.
struct AppAnalyticsProbes final : SnapshotProbes {
  Parts& p;
  explicit AppAnalyticsProbes(Parts& parts) : p(parts) {}

  std::size_t working_chats() override { return p.running.turns.running_turn_chats().size(); }
  bool hub_visible() override { return p.shell.window_visible("hub"); }
  bool hub_focused() override { return p.shell.window_focused("hub"); }
  // The voice's state, asked by the usage rounds, "app_started" and the daily snapshot alike.
  bool voice_running() override { return p.live.voice_registry.voice_running(); }
  bool mic_muted() override { return p.audio.voice_devices.mute().muted(); }
  void add_open_seconds(double seconds) override { voice::add_open_seconds(p.data, seconds); }
  nlohmann::ordered_json device_props() override {
    return p.audio.voice_devices.device_settings().device_voice_analytics_props();
  }
  std::size_t voices_open() override { return p.live.voice_registry.voice_connections_snapshot().size(); }
  std::size_t display_count() override { return p.notch.shared_desk.monitors().size(); }
  void snapshot_job() override {
    run_analytics_snapshot(SnapshotInputs{.data = p.data,
                                          .analytics = p.usage.analytics_queue,
                                          .agents = p.agent_services->registry.detector(),
                                          .accounts = *p.server.accounts,
                                          .clock = p.clock,
                                          .log = p.log,
                                          .probes = *this});
  }
};

}  // namespace detail

// The set-up's steps, each over the parts and the wiring it reaches.
struct Application::Setup final : SetupWindows, SetupJobs, SetupServices {
  Parts& p;
  Wiring& w;
  // Asked by the analytics queue until it stops.
  detail::AppAnalyticsProbes analytics_probes{p};
  Setup(Parts& parts, Wiring& wiring) : p(parts), w(wiring) {}

  Result<void> tray() override { return w.build_tray(); }
  void main_window_style() override {
    create_notch_window(p.handle.app);
    setup_main_window_style(p.handle.app);
  }
  Result<void> bubble() override { return p.notch.bubble.create_bubble_window(); }
  Result<void> open_onboarding() override { return commands::open_onboarding_window(w.context); }

  void refresh_agent_skill_files() override {
    harness::install_agent_files({p.data.home(), platform::current_program_path()}, p.running.helper_trust, p.clock,
                                 p.log);
  }
  void move_config_keys_to_vault() override {
    if (p.server.vault) platform::remove_old_api_keys(p.data, *p.server.vault, p.log);
  }
  void git_check() override { p.git_parts.git.warn_if_git_missing(); }
  void title_recent_chats() override { w.naming.titles.title_recent_chats(w.watch.chat_lists); }
  std::size_t flush_pending_said(const std::string& folder) override {
    return store::flush_all_pending_said(p.data, folder);
  }
  std::size_t resume_after_restart(const std::string& folder) override {
    const auto running_now = [this](std::string_view sid) { return p.running.turns.running_turn(sid) != nullptr; };
    // Only the chats whose record says "running" are read whole.
    return turn::resume_after_restart(
               p.data, folder,
               w.watch.chat_lists.chats_where(p.data, folder, [](const store::ChatFacts& chat) { return chat.running; }),
               running_now)
        .size();
  }
  std::size_t settle_chain_steps() override {
    return w.turn_wiring->chains().settle_steps_after_restart(
        [this](std::string_view sid) { return p.running.turns.running_turn(sid) != nullptr; });
  }
  void scan_attention(const std::vector<std::string>& folders) override { w.waiting.attention.scan_projects(folders); }

  void spawn_auto_resume() override { w.turn_wiring->auto_continue().start(); }
  void install_claude_hooks() override {
    // Both hooks go before what they reach (the processes outlive both).
    p.running.claude_processes.set_claude_self_turn_hook(
        [wiring = w.turn_wiring.get()](const std::string& folder, const std::string& sid) {
          wiring->self_started_turns().start(folder, sid);
        });
    p.running.claude_processes.set_claude_exit_hook(turn::on_agent_process_end(w.helper_requests.questions()));
  }
  void spawn_loop_scheduler() override { w.turn_wiring->loops().start(); }
  void offer_login_item() override { w.offer_login_item(); }
  // Starts the usage analytics, with what they ask of the parts.
  void start_analytics(bool at_login) override {
    p.usage.analytics_queue.start_analytics(backend::AnalyticsStart{.runtime = p.runtime,
                                                                    .app_version = std::string(config::kVersion),
                                                                    .at_login = at_login,
                                                                    .probes = analytics_probes});
    p.running.quiet_watch.agent_quiet_watch();
  }
  // best effort: a hotkey that can't be taken is logged and skipped
  void register_hotkeys() override { (void)turn::register_hotkeys(p.data, *w.global_hotkeys, p.log); }
  void start_watchers() override { w.watch.start(p.log, w.waiting.attention); }
  void watch_network() override { w.network_watcher.watch_network(); }
  void agent_auto_update() override { p.agent_services->start(); }
  void audio_device_notices() override { p.audio.voice_devices.start(); }
  void delayed_update_check() override {
    if (p.server.updates) backend::start_first_update_check(*p.server.updates);
  }
  void apply_talk_key() override { p.audio.talk_key.apply(); }
};

Result<std::unique_ptr<Application>> Application::create(Prepared prepared) {
  std::unique_ptr<Application> application(new Application(std::move(prepared)));
  if (!application->m_wiring) return Error(application->m_failure);
  return application;
}

Application::Application(Prepared prepared) : m_prepared(std::move(prepared)) {
  m_parts = std::make_unique<Parts>(m_prepared);
  Parts& p = *m_parts;
  auto made = AgentServices::create({p.data, *p.server.accounts, p.server.vault ? &*p.server.vault : nullptr,
                                     p.running.children, p.running.turns, p.running.claude_processes,
                                     p.windows.window_events, p.runtime, p.clock, p.log, p.usage.analytics});
  if (!made) {
    m_failure = fmt::format("the agents' services could not start: {}", made.error().message());
    return;
  }
  p.agent_services = std::move(*made);
  p.live.reachability.set_client(p.agent_services->http.get());
  // A signal while the rest is made, before run() wires the quit: the making waits for the start's
  // recovery, which a git that hangs would hold for ever, so the local gits end (and any the start
  // runs after), and the loop ends as soon as it runs.
  p.shell.set_exit_signal_handler([&p] {
    p.git_parts.local_quit_jobs.end_all();
    p.shell.exit(0);
  });
  m_wiring = std::make_unique<Wiring>(p);
  m_setup = std::make_unique<Setup>(p, *m_wiring);
}

void Application::leave_with_turns_running() {
  Parts& p = *m_parts;
  const std::vector<std::string> chats = p.running.turns.running_turn_chats();
  p.log.line(fmt::format("[lumo] quit: {} still running ({}) \u2014 leaving without waiting for {}",
                         chats.size() == 1 ? "a turn is" : fmt::format("{} turns are", chats.size()),
                         fmt::join(chats, ", "), chats.size() == 1 ? "it" : "them"));
  if (restart_requested()) start_again(m_prepared.args, p.data);
  std::fflush(nullptr);
  std::_Exit(0);
}

bool Application::restart_requested() const {
  return m_parts->windows.restart.requested();
}

void Application::on_exit() {
  Parts& p = *m_parts;
  Wiring& w = *m_wiring;
  // best effort: the chats that never got a request go, the active one too; what can't be removed
  // waits for the next start's sweep
  (void)p.handle.empty_chats.remove_empty_chats(w.context, records::EmptyChatTrigger::Quit);
  // No shell of an in-app terminal is left behind. The runs are left alone: keeping them going
  // is the quit window's choice, and its wait stops those it was told to.
  p.running.terminals.close_all_terminals();
  p.running.claude_processes.end_all_claude_processes();
  // The chat lists' last look (the runs' count) is the last use of the watches: their release runs
  // beside the last usage event, which goes out in at most 2 seconds (what is left waits in the
  // queue file).
  const std::size_t working = commands::running_work(w.context).size();
  w.watch.chat_lists.leave_to_exit();
  w.watch.release_watches(p.log);
  p.usage.analytics_queue.track_app_quit(working);
  // A downloaded update replaces the program last; one staged by "restart to update" starts again.
  if (p.server.updates && backend::install_update_at_quit(*p.server.updates)) p.windows.restart.request();
}

int Application::run() {
  Parts& p = *m_parts;
  Wiring& w = *m_wiring;
  shell::Shell& shell = p.shell;
  shell.set_command_handler(w.registry);
  // Each load of the bar's page starts without areas: the page reports them again once drawn.
  shell.set_page_load_handler([&p](std::string_view label) {
    if (label == surfaces::kNotchLabel) surfaces::clear_notch_areas(p.notch.notch_place_parts);
  });
  // The board's page holds the push-to-talk down while the user holds one of its rows, and the hub's
  // settings record a new talk key: a page that leaves in the middle ends what it started. A page
  // that followed terminals holds back their output no more.
  shell.set_page_close_handler([&p](std::string_view label, std::uint64_t page) {
    if (label == "board") p.runtime.spawn_blocking([&p] { p.audio.talk_key.end_push_to_talk(); });
    if (label == "hub") p.audio.talk_key.end_recording();
    p.running.terminals.page_gone(page);
  });
  // SIGINT, SIGTERM or the session's end: the quit the user would make, without a window to ask.
  shell.set_exit_signal_handler([&w] { commands::quit_for_signal(w.context); });
  shell.set_run_event_handler([this, &p, &w, &shell](shell::RunEvent& event) {
    switch (event.kind) {
      case shell::RunEventKind::Ready:
        app::setup_app(
            SetupParts{.data = p.data,
                       .runtime = p.runtime,
                       .log = p.log,
                       .at_login = m_prepared.command_line.login,
                       // The Ready event comes just before the address is printed, on
                       // the loop: a task posted now runs after it.
                       .after_start = [&shell](std::function<void()> task) { shell.post(std::move(task)); }},
            SetupSteps{.windows = *m_setup, .jobs = *m_setup, .services = *m_setup});
        break;
      case shell::RunEventKind::ExitRequested:
        // Until the application has decided to quit, the quit sequence decides.
        if (!base::quitting()) {
          event.prevent_exit = true;
          w.request_quit();
          break;
        }
        // A fetch or push that waits on the network would hold the quit up for minutes.
        p.git_parts.quit_jobs.end_all();
        break;
      case shell::RunEventKind::Exit:
        (void)base::set_quitting();  // whether a quit was under way already changes nothing here
        p.git_parts.quit_jobs.end_all();
        on_exit();
        break;
    }
  });
  if (m_prepared.instance) {
    m_prepared.instance->listen(
        shell.page_url(""), [&p](shell::SecondStart) { show_hub(p.handle.app); },
        [] { return base::quitting(); });
  }
  return shell.run();
}

Application::~Application() {
  // Without the wiring nothing crosses between the parts: each ends by its own destructor.
  if (!m_wiring) return;
  Parts& p = *m_parts;
  // Nothing new comes in while the parts end: a second start shows the hub, and the pages' commands
  // and the exit signals reach the wiring. The shell's windows stay until it goes, last.
  m_prepared.instance.reset();
  m_prepared.shell->stop_serving();
  // Exchanges with Lumo's server end at once: a send or a token refresh under way holds a thread of
  // the runtime's blocking pool, which the wiring's end waits for.
  if (p.server.backend_client) p.server.backend_client->http().close();
  // The usage rounds ask the windows, the voice and the agents' services, all made after the queue.
  p.usage.analytics_queue.stop();
  // A turn that outlasts the quit's stop, its wait and the grace waits on what the quit doesn't end
  // (requests to a server that answers late or never, one after the other): the parts it uses
  // can't go while it runs, and waiting for it could hold the quit for ever. The quit's saves are
  // done by now and the chats' files are written as they change, so the process leaves as it is,
  // its turn with it.
  if (m_wiring->turns_outlast_the_quit()) leave_with_turns_running();
  // The members go in the reverse order of their making: the wiring (which first takes its hooks
  // out of the parts and ends the turns), the parts, the set-up's steps, then the shell.
}

}  // namespace lumo::app
