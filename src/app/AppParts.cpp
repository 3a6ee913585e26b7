#include "app/detail/ApplicationWiring.h"

#include <chrono>

namespace lumo::app::detail {

namespace {

// How long the quit lets the local gits still running (an undo's, a listing's) finish by
// themselves before it ends them, and how long a turn that waited on one has to end then.
constexpr std::chrono::seconds kLocalGitGrace{5};
constexpr std::chrono::seconds kTurnEndGrace{5};

// A turn still running after the quit's wait waits on something that doesn't end, most likely a
// local git that hangs (its checkpoint's, on a stuck file system): its gits end, also those it
// starts again meanwhile, until it ends or its moment passes, before the parts it uses go.
void end_turns_stuck_on_git(Parts& p) {
  const base::MonoTime deadline = p.clock.mono_now() + kTurnEndGrace;
  while (!p.running.turns.running_turn_chats().empty() && p.clock.mono_now() < deadline) {
    p.git_parts.local_quit_jobs.end_listed();
    p.clock.sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Parts::Parts(Prepared& prepared)
    : data(prepared.data),
      runtime(prepared.runtime),
      clock(prepared.clock),
      log(prepared.log),
      shell(*prepared.shell),
      usage(data),
      windows(shell, clock, log, usage.analytics),
      git_parts(data, clock, log),
      notch(shell, data, clock, log),
      workspaces(shell, data, clock, log, usage.analytics_queue, git_parts),
      running(data, clock, log, usage, windows.window_events, git_parts, workspaces),
      audio(data, clock, log, usage, windows.window_events),
      handle(shell, runtime, data, clock, log, windows, notch, audio, prepared.started, prepared.command_line.login),
      server(prepared, usage, windows.window_events, handle.app),
      live(data, runtime, clock, log, usage, windows.window_events, git_parts.git, running, audio, server) {}

Parts::~Parts() {
  live.reachability.set_client(nullptr);
}

Result<records::Session> Wiring::ChainAgentSwitch::switch_agent(std::string_view folder,
                                                                 const turn::AgentSwitch& request) {
  return turn::switch_chat_agent(w.services.turn, folder, request);
}

bool Wiring::ChainAgentSwitch::installed(records::HarnessId id) {
  const auto installed = harness::installed_agents(w.agents.registry.cache());
  return std::find(installed.begin(), installed.end(), id) != installed.end();
}

std::optional<std::string> Wiring::NotificationWindows::active_chat_id() { return w.p.live.voice_chat_id(); }

bool Wiring::NotificationWindows::hub_window_visible() { return w.p.shell.window_visible("hub"); }

void Wiring::NotificationWindows::open_chat(const std::string& fold, const std::string& sid) {
  if (auto opened = commands::hub_open_chat(w.context, {fold, sid, "notification"}); !opened)
    w.p.log.line("[lumo] the chat of the notification didn't open: " + opened.error().message());
}

Wiring::Wiring(Parts& parts)
    : p(parts),
      agents(*parts.agent_services),
      git(parts, agents),
      watch(parts, agents),
      naming(parts),
      waiting(parts, watch.chat_lists, notification_windows),
      helper_requests(parts.handle.app, parts.data, parts.running.turns, parts.windows.window_events,
                      parts.running.helper_trust, parts.usage.analytics, parts.live.voice_relay,
                      waiting.attention),
      turn_wiring(std::make_unique<TurnWiring>(TurnParts{parts.data,
                                                         parts.runtime,
                                                         parts.clock,
                                                         parts.log,
                                                         parts.running.turns,
                                                         parts.running.turn_claims,
                                                         parts.running.request_queue,
                                                         parts.running.live_events,
                                                         parts.windows.window_events,
                                                         parts.running.claude_processes,
                                                         agents,
                                                         *parts.server.accounts,
                                                         parts.usage.analytics,
                                                         parts.git_parts.git,
                                                         *parts.workspaces.snapshots,
                                                         parts.workspaces.setup_table,
                                                         parts.workspaces.user_edits,
                                                         naming.titles,
                                                         helper_requests.questions(),
                                                         helper_requests.own_tools(),
                                                         parts.running.github_side,
                                                         parts.workspaces.workspace_archive,
                                                         parts.running.chat_activity,
                                                         parts.live.voice_relay,
                                                         waiting.attention,
                                                         parts.live.vocabulary,
                                                         parts.running.chats_being_made})),
      agent_readiness(agents.registry.cache()),
      aux_windows(parts.handle.app),
      report_accounts(parts.data, *parts.server.accounts, watch.agent_index),
      claude_context_needs(agents.updates, *parts.server.accounts),
      claude_context{parts.data,           agents.start_programs, parts.running.children,
                     claude_context_needs, parts.clock,           parts.log},
      usage_probe(agents, watch.agent_index),
      pr_draft_agent(turn_wiring->runner(), turn_wiring->active_chat(), parts.data),
      global_hotkeys(platform::make_global_hotkeys(
          [this](const platform::Accelerator& shortcut, platform::ShortcutState state) {
            p.shell.post([this, shortcut, state] { on_global_shortcut({context, board_source}, shortcut, state); });
          },
          parts.log)),
      services(parts, *this),
      context{parts.shell,      parts.runtime,     parts.log,         parts.clock,
              parts.data,       services.platform, services.store,    services.workspace,
              services.harness, services.backend,  services.turn,     services.voice,
              services.app,     services.surfaces, services.terminal, services.chains},
      voice(parts, *this) {
  chat_sides.attach(context);
  p.live.voice_active_chat.store(&turn_wiring->active_chat());
  // The per-chat voices follow the active chat: it gets a voice and the microphone.
  turn_wiring->set_active_chat_changed([&live = p.live.live_voice] { live.spawn_reconcile_voices(); });
  helper_requests.set_sender(turn_wiring->sender());
  helper_requests.set_claude(turn_wiring->claude());
  helper_requests.set_active_chat(turn_wiring->active_chat());
  p.workspaces.setup_app.set_next_step([wiring = turn_wiring.get()](std::string_view folder, std::string_view sid) {
    wiring->start_next_for_chat(folder, sid);
  });
  // A project's own set-up script is put to the user as a card before it runs.
  p.workspaces.setup_app.set_questions(&helper_requests.questions());
  install_app_hooks(p, *this);
  // Nothing reaches the chats' files before the start's recovery is done.
  p.workspaces.start_recovery.join();
  // The chains' steps switch agents through the chats' own switch, and refuse agents that are not
  // installed; the helper's hand-overs and the chain commands reach them.
  chains::ChainRunner& chain_runner = turn_wiring->chains();
  chain_runner.attach_agents(chain_agents, &p.usage.analytics_queue);
  helper_requests.set_chains(chain_runner);
  helper_requests.start();
  commands::add_all_commands(registry);
}

bool Wiring::turns_outlast_the_quit() {
  end_turns_stuck_on_git(p);
  return !p.running.turns.running_turn_chats().empty();
}

Wiring::~Wiring() {
  end_turns_stuck_on_git(p);
  // The windows' guards and listeners reach the cards, the reviews and the frame saves.
  remove_window_events(p.handle.app);
  // The voices' connections and floor control reach the chats' side (the active chat, the turns):
  // they end, and are waited for, before it goes.
  p.live.live_voice.stop_and_join();
  p.live.voice_floor.stop();
  p.live.voice_active_chat.store(nullptr);
  // The kept Claude Code processes' hooks start turns and answer cards through the wiring.
  p.running.claude_processes.clear_claude_hooks();
  // Every card is answered now (as cancelled), so no turn or set-up script waits on one, and no
  // set-up asks through the cards any more.
  helper_requests.stop();
  p.workspaces.setup_app.set_questions(nullptr);
  // What is waited for from here on (the window jobs, the watchers, the agents' services) may wait
  // on a local git, or on a lock held by a command whose git hangs (a stuck file system): the
  // local gits have their moment to finish, then end, and any started after that ends at once.
  p.git_parts.local_quit_jobs.end_all_after(kLocalGitGrace);
  // The window jobs the commands queued tell of the board and sweep the chats through the
  // handle's hooks: the one running ends before the hooks go.
  p.windows.window_thread.close();
  p.handle.app.notices = no_app_notices();
  // The set-up scripts still running go on to their chat's next step through the turns.
  p.workspaces.setup_runner.reset();
  // The watchers tell the waiting chats' index, made after them.
  watch.stop();
  // The turns' agents talk through the runtime's workers, whose tasks reach the rest of the
  // wiring: the turns end, then the agents' services' own work, then the runtime.
  turn_wiring.reset();
  agents.stop();
  // The runtime waits for its blocking jobs; their local gits were ended above.
  p.runtime.shutdown();
}

}  // namespace lumo::app::detail
