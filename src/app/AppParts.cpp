#include "app/detail/ApplicationParts.h"

namespace lumo::app {

Application::Parts::Parts(Prepared& prepared)
    : data(prepared.data),
      runtime(prepared.runtime),
      clock(prepared.clock),
      log(prepared.log),
      shell(*prepared.shell),
      setup_runner(std::in_place, workspace::SetupContext{prepared.data, git}, setup_table) {
  setup_table.set_app(setup_app);
  if (auto root = data.root()) {
    vault.emplace(vault_store, *root / "vault", clock, log, [this](std::string_view error) {
      analytics_queue.track_error("secrets", "vault_unreadable", false, nlohmann::ordered_json::object());
      platform::write_error_log(data.home(), clock, "secrets", fmt::format("The vault can't be read: {}", error));
    });
    auto made =
        backend::Backend::create(backend_app, runtime, clock, log, *vault, data,
                                 backend::BackendOptions{.api_base = backend::api_base_url(),
                                                         .app_version = std::string(config::kVersion),
                                                         .platform = std::string(platform::system_kind())});
    if (made) {
      backend_client = std::move(*made);
      analytics_sender.attach(backend_client.get());
    }
    else
      log.line(fmt::format("[lumo] the client of Lumo's server could not start: {}", made.error().message()));
  }
  signin.emplace(backend_client.get(), analytics_queue, clock, log);
  if (backend_client) {
    updates = make_updates(app, data, backend_app, backend_client->http());
    backend_app.set_updates(updates.get());
  }
  accounts.emplace(harness::AccountStoreOptions{.home = data.home(),
                                                .gemini_home = parts_detail::gemini_home(),
                                                .vault = vault ? &*vault : nullptr,
                                                .cursor_email =
                                                    [this](const std::filesystem::path& home) {
                                                      return harness::auth_file_email(home, clock);
                                                    },
                                                .antigravity_auth_type =
                                                    [this](const std::filesystem::path& folder) {
                                                      return harness::antigravity_auth_type(folder, clock);
                                                    }},
                   clock, log);
}


Application::Wiring::Wiring(Parts& parts, const Prepared& prepared)
    : p(parts),
      agents(*parts.agent_services),
      git_announcer(parts.shell),
      git_status(
          std::in_place, parts.git_locator, parts.clock, parts.log,
          platform::GitStatus::Options{
              .hooks = {
                  .rescan_agents =
                      [this] {
                        agents.registry.cache().invalidate_agent_statuses();
                        agents.registry.cache().rescan_agents_and_announce();
                      },
                  .recheck_claude_code =
                      [this] { agents.registry.cache().quick_check_agent(true, records::HarnessId::Claude); },
                  .setup_status =
                      [this] {
                        return terminal::git_install_status(
                            platform::ProgramContext::native(&p.git_locator, p.clock, p.log));
                      },
                  .announce = [this](const records::JsonValue& status) { git_announcer.announce(status); }}}),
      terminal_windows(terminal::FollowUpServices{parts.window_events, agents.registry.cache(), *git_status,
                                                  platform::ChildSearchPath::process(), parts.programs, parts.clock,
                                                  parts.log},
                       parts.data),
      agent_index(parts.data),
      workspaces_sync(parts.git, parts.data, parts.window_events, parts.clock),
      sessions_sync(parts.data, agent_index, parts.window_events, chat_lists),
      watchers(std::make_unique<Watchers>(parts.data, parts.window_events, workspaces_sync, sessions_sync,
                                          agent_index, parts.clock, parts.log)),
      watcher_hooks(std::make_unique<AgentWatcherHooks>(*watchers, parts.data, parts.git, parts.window_events,
                                                        sessions_sync, agent_index, agents.registry,
                                                        parts.clock, parts.log,
                                                        [&parts](std::string_view reason) {
                                                          parts.network_change.raise(reason);
                                                        })),
      project_watches(*watchers, parts.git, parts.data),
      agent_titles(parts.data.home(), *parts.accounts, parts.log),
      title_hooks(parts.window_events, agent_titles, parts.voice_registry),
      titles(parts.data, title_hooks),
      title_backend(parts.backend_client.get()),
      title_jobs(commands::TitleJobServices{.runtime = parts.runtime,
                                            .data = parts.data,
                                            .titles = titles,
                                            .backend = title_backend,
                                            .work = {.git = parts.git,
                                                     .data = parts.data,
                                                     .namer = workspace_namer,
                                                     .hooks = title_hooks,
                                                     .analytics = &parts.analytics.recorder}}),
      notifier(parts_detail::make_notifier(parts.log)),
      attention(surfaces::AttentionParts{
          .data = parts.data,
          .git = parts.git,
          .runtime = parts.runtime,
          .clock = parts.clock,
          .log = parts.log,
          .events = parts.window_events,
          .active_chat_id = [&parts] { return parts.voice_chat_id(); },
          .hub_window_visible = [&parts] { return parts.shell.window_visible("hub"); },
          .notifier = notifier.get(),
          .open_chat =
              [this](const std::string& fold, const std::string& sid) {
                if (auto opened = commands::hub_open_chat(context, {fold, sid, "notification"}); !opened)
                  p.log.line("[lumo] the chat of the notification didn't open: " + opened.error().message());
              }}),
      helper_requests(parts.app, parts.data, parts.turns, parts.window_events, parts.helper_trust,
                      parts.analytics, parts.voice_relay, attention),
      turn_wiring(std::make_unique<TurnWiring>(TurnParts{parts.data,
                                                         parts.runtime,
                                                         parts.clock,
                                                         parts.log,
                                                         parts.turns,
                                                         parts.turn_claims,
                                                         parts.request_queue,
                                                         parts.live_events,
                                                         parts.window_events,
                                                         parts.claude_processes,
                                                         agents,
                                                         *parts.accounts,
                                                         parts.analytics,
                                                         parts.git,
                                                         *parts.snapshots,
                                                         parts.setup_table,
                                                         parts.user_edits,
                                                         titles,
                                                         helper_requests.questions(),
                                                         helper_requests.own_tools(),
                                                         parts.github_side,
                                                         parts.workspace_archive,
                                                         parts.chat_activity,
                                                         parts.voice_relay,
                                                         attention,
                                                         parts.vocabulary})),
      voice_answers(voice::live::AnswerToolParts{parts.data, helper_requests.questions(), helper_requests.reviews()}),
      restore_needs(empty_chats, helper_requests.reviews(), parts.voice_devices, parts.voice_audio),
      last_state(restore_needs, prepared.started, prepared.command_line.login, parts.data,
                 [] { return base::quitting(); }),
      agent_readiness(agents.registry.cache()),
      aux_windows(parts.app),
      report_accounts(parts.data, *parts.accounts, agent_index),
      claude_context_needs(agents.updates, *parts.accounts),
      claude_context{parts.data,           agents.start_programs, parts.children,
                     claude_context_needs, parts.clock,           parts.log},
      usage_probe(agents, agent_index),
      pr_draft_agent(turn_wiring->runner(), turn_wiring->active_chat(), parts.data),
      global_hotkeys(platform::make_global_hotkeys(
          [this](const platform::Accelerator& shortcut, platform::ShortcutState state) {
            p.shell.post([this, shortcut, state] { on_global_shortcut({context, board_source}, shortcut, state); });
          },
          parts.log)),
      services(parts, *this),
      context{parts.shell,      parts.runtime,     parts.log,      parts.clock,
              parts.data,       services.platform, services.store, services.workspace,
              services.harness, services.backend,  services.turn,  services.voice,
              services.app,     services.surfaces, services.terminal,
              services.chains} {
  titles.set_job_starter(title_jobs);
  p.voice_active_chat.store(&turn_wiring->active_chat());
  // The per-chat voices follow the active chat: it gets a voice and the microphone.
  turn_wiring->set_active_chat_changed([&live = p.live_voice] { live.spawn_reconcile_voices(); });
  helper_requests.set_sender(turn_wiring->sender());
  helper_requests.set_active_chat(turn_wiring->active_chat());
  harness::ChatTurnStopHooks stop_hooks;
  stop_hooks.cancel_chat_questions_on_stop = [this](std::string_view sid) {
    context.turn.questions.cancel_chat_questions_on_stop(sid);
  };
  stop_hooks.forget_voice_request = [&relays = p.voice_relays](std::uint64_t turn) {
    relays.forget_voice_request(turn);
  };
  voice_stop.emplace(turn::VoiceStopServices{p.data, p.turns, p.turn_claims, p.finished_turns,
                                             &turn_wiring->active_chat(), std::move(stop_hooks)});
  voice_agent_tools.emplace(voice::live::AgentToolParts{
      .active_chat = turn_wiring->active_chat(),
      .turns = p.turns,
      .readiness = agent_readiness,
      .models = agents.catalogs,
      .agent_pick =
          [this](records::JsonValue body, voice::live::AgentPickDone done) {
            if (!p.backend_client) return done(std::nullopt);
            backend::backend_call(*p.backend_client, "agentpick", std::move(body), std::move(done));
          },
      .hand_over =
          [this](std::string_view folder, std::string_view agent, const std::optional<turn::ModelChoice>& model,
                 const std::optional<std::string>& effort, const std::optional<std::string>& task) {
            const turn::HandOverParts parts{
                .active = turn_wiring->active_chat(),
                .turns = p.turns,
                .data = p.data,
                .readiness = agent_readiness,
                .install_hint =
                    [this](records::HarnessId id) {
                      if (auto statuses = agents.registry.cache().cached_agent_statuses())
                        for (const records::HarnessStatus& status : *statuses)
                          if (status.id == id && !status.install_hint.empty()) return status.install_hint;
                      return std::string("Settings → Agents");
                    },
                .switch_agent =
                    [this](std::string_view in, const turn::AgentSwitch& request) {
                      return turn::switch_chat_agent(services.turn, in, request);
                    }};
            return turn::hand_over_to_agent(parts, folder, agent, model, effort, task);
          },
      .inflight = p.gemini.inflight_requests,
      .todos = harness::opencode_todo_source(p.data),
      .read_tasks_summary = [this](std::string_view words) -> std::optional<records::JsonValue> {
        const voice::routing::TaskSummaryParts parts{
            .data = p.data,
            .overview =
                [this] {
                  const std::optional<std::string> active = turn_wiring->active_chat().active_chat_id();
                  const std::optional<std::string> talk_sid = voice::routing::talk_chat_sid();
                  return voice::routing::candidate_overview(
                      voice::routing::router_candidate_chats(p.data, active, talk_sid), talk_sid, active,
                      [this](std::string_view sid) { return p.turns.running_turn(sid) != nullptr; });
                },
            .named_chats =
                [](std::string_view words, const std::vector<std::string>& names) {
                  return voice::routing::chats_named_in_text(words, names, voice::live::char_edit_distance);
                },
            .refresh_attention =
                [this](const std::vector<std::string>& folders) { return attention.refresh_attention(folders); },
            .todos = harness::opencode_todo_source(p.data)};
        std::optional<nlohmann::ordered_json> summary = voice::routing::read_tasks_summary(parts, words);
        if (!summary) return std::nullopt;
        return records::JsonValue(std::move(*summary));
      }});
  // A chat the voice or the Review window names, opened as the active chat: its folder, id and
  // "<project>/<workspace>" label.
  const auto open_voice_target = [this](std::string_view target) -> Result<voice::delivery::OpenedChat> {
    const snapshot::RouteCandidate opened = TRY(commands::open_project(context, target));
    return voice::delivery::OpenedChat{opened.project_folder, opened.sid, opened.project + "/" + opened.workspace};
  };
  voice_routing.emplace(voice::routing::SpokenRouting{
      .router = {.data = p.data,
                 .git = p.git,
                 .clock = p.clock,
                 .log = p.log,
                 .backend = p.backend_client.get(),
                 .active_chat_id = [active = &turn_wiring->active_chat()] { return active->active_chat_id(); },
                 .hub_window_focused = [&shell = p.shell] { return shell.window_focused("hub"); },
                 .char_edit_distance = voice::live::char_edit_distance,
                 .todos = harness::opencode_todo_source(p.data)},
      .open_chat = [this](std::string_view folder, std::string_view sid) {
        return commands::open_picked_chat(context, folder, sid, "session vanished");
      },
      .open_target = open_voice_target,
      .refresh_attention = [this](const std::vector<std::string>& folders) {
        return attention.refresh_attention(folders);
      }});
  voice_road.emplace(voice::delivery::SenderRoadParts{
      .runner = turn_wiring->runner(),
      .sender = turn_wiring->sender(),
      .active = turn_wiring->active_chat(),
      .turns = p.turns,
      .queue = p.request_queue,
      .claims = p.turn_claims,
      .setup = &p.setup_table,
      .installed = [this] { return harness::installed_agents(agents.registry.cache()); }});
  voice_review.emplace(voice::delivery::DeliveryReview{
      .flow = helper_requests.reviews(),
      .turns = &p.turns,
      .setups = &p.setup_table,
      .open_project = open_voice_target});
  voice_delivery.emplace(voice::delivery::VoiceDeliveryParts{*voice_road, p.window_events, &p.voice_registry,
                                                             p.backend_client.get(), &*voice_review});
  voice_tools.emplace(voice::live::VoiceToolParts{
      voice::live::ToolAnswerParts{p.tool_call_starts, p.data, p.clock, p.log, &p.analytics_queue}, p.runtime,
      [wiring = turn_wiring.get()](const turn::TypedRequest& request) {
        return wiring->sender().send_typed_request(request);
      },
      p.voice_relays, *voice_agent_tools,
      voice::live::ScreenshotToolParts{
          p.window_events, [active = &turn_wiring->active_chat()] { return active->active_chat_id(); },
          platform::capture_displays_png},
      voice::live::StartStopParts{
          &*voice_stop,
          [this](std::string_view folder) { return commands::new_chat_in_project(context, folder); },
          [this] { return context.turn.watch.active_folder(); }, &context.store.agent_readiness,
          &context.harness.catalogs, p.backend_client.get(),
          [chain_runner = &turn_wiring->chains()](std::string_view folder, std::string_view sid, std::string_view job,
                                                    const std::vector<voice::live::VoiceChainStep>& steps) {
            std::vector<records::ChainStep> chain_steps;
            for (const voice::live::VoiceChainStep& step : steps)
              chain_steps.push_back(records::ChainStep{.agent = step.agent,
                                                       .model = step.model,
                                                       .label = step.label,
                                                       .effort = step.effort,
                                                       .part = step.part,
                                                       .plan = step.plan,
                                                       .helper = step.helper});
            return chain_runner->start_chain(folder, sid, job, chain_steps);
          },
          &turn_wiring->chains()},
      &voice_answers,
      [&data = p.data, &index = agent_index](std::string_view folder) {
        return harness::describe_project_sessions(data, index, folder);
      },
      [this](std::string_view target) { return commands::open_project_by_voice(context, target); },
      [this](std::string_view project, std::string_view kind,
             std::uint64_t number) -> Result<voice::live::VoiceNewChat> {
        commands::VoiceStartedChat started = TRY(commands::new_chat_for_voice(context, project, kind, number));
        return voice::live::VoiceNewChat{std::move(started.status), std::move(started.folder),
                                         std::move(started.sid), std::move(started.prompt)};
      },
      &*voice_delivery, &*voice_routing, &p.vocabulary,
      [&github = context.workspace.github](const std::string& folder) { return github.github_items_list(folder); }});
  p.voice_neighbours.attach_turns(voice::live::VoiceTurnSide{turn_wiring->active_chat(), helper_requests.review(),
                                                             helper_requests.questions().cards(), *voice_tools,
                                                             p.request_queue, p.setup_table});
  p.setup_app.set_next_step([wiring = turn_wiring.get()](std::string_view folder, std::string_view sid) {
    wiring->start_next_for_chat(folder, sid);
  });
  // A project's own set-up script is put to the user as a card before it runs.
  p.setup_app.set_questions(&helper_requests.questions());
  p.app.last_state = &last_state;
  p.app.hub_reveal = &p.hub_reveal;
  // Every mute is kept for the next start, the talk key's as the command's.
  p.voice_devices.set_mute_saved([this](bool muted) { last_state.save_last_state_muted(muted); });
  // Calling up the hub sweeps away the chats that never got a request (a visit's run, on a worker).
  p.app.remove_empty_chats = [this] { empty_chats.spawn_remove_empty_chats(context, records::EmptyChatTrigger::Visit); };
  // Which windows the user may close, the question and Review windows' close as their hide and
  // cancel, the hub's frame and its being open kept, the update hand-off undone by a called-off quit.
  install_window_events(
      p.app, WindowEventServices{
                 .ask_close_requested = [&q = helper_requests.questions()] { return q.ask_window_close_requested(); },
                 .review_close_requested =
                     [&r = helper_requests.reviews()] { return r.review_window_close_requested(); },
                 .record_hub_frame = [this] { p.hub_frame_saves->schedule_hub_frame_save(); },
                 .remove_empty_chats_forced =
                     [this] { empty_chats.spawn_remove_empty_chats(context, records::EmptyChatTrigger::HubClosed); },
                 .cancel_installer_handoff =
                     [this] {
                       if (p.updates) backend::discard_staged_installer(*p.updates);
                     }});
  // An open hub asked for again: how long the showing took.
  p.app.hub_opened = [this](std::int64_t ms) {
    p.analytics_queue.track_event("hub_open", nlohmann::ordered_json{{"hub_open_ms", ms}, {"cold", false}});
  };
  // The board's being shown or hidden reaches the windows and the analytics, with what toggled it.
  p.app.board_shown = [this](bool shown) {
    commands::announce_board_visibility(p.window_events, p.analytics_queue, board_source, shown);
  };
  // Nothing reaches the chats' files before the start's recovery is done.
  p.start_recovery.join();
  // The chains' steps switch agents through the chats' own switch, and refuse agents that are not
  // installed; the helper's hand-overs and the chain commands reach them.
  chains::ChainRunner& chain_runner = turn_wiring->chains();
  chain_runner.attach(chains::ChainTurns{
      .switch_agent = [this](std::string_view folder,
                             const turn::AgentSwitch& request) { return turn::switch_chat_agent(services.turn, folder, request); },
      .installed =
          [this](records::HarnessId id) {
            const auto installed = harness::installed_agents(agents.registry.cache());
            return std::find(installed.begin(), installed.end(), id) != installed.end();
          },
      .analytics_queue = &p.analytics_queue});
  helper_requests.set_chains(chain_runner);
  helper_requests.start();
  commands::add_all_commands(registry);
}

Application::Wiring::GroupServices::GroupServices(Parts& parts, Wiring& w)
    : platform{*w.git_status, parts.turns, parts.request_queue, parts.live_events, *w.global_hotkeys},
      store{parts.window_events, w.titles,     w.compacting,      w.sessions_sync,
            w.agent_index,       w.chat_lists, w.agent_readiness, w.report_accounts},
      workspace{parts.data,
                parts.clock,
                parts.log,
                parts.git,
                parts.analytics.recorder,
                parts.user_edits,
                parts.setup_table,
                *parts.setup_runner,
                *parts.snapshots,
                parts.running_turns,
                parts.chat_activity,
                parts.workspace_archive,
                parts.workspace_removal,
                parts.github,
                w.pr_draft_agent},
      harness{w.turn_wiring->history_cut(),
              w.agents.registry.cache(),
              w.agents.catalogs,
              w.claude_context,
              *parts.accounts,
              w.agents.sign_in,
              w.usage_probe,
              w.agents.antigravity},
      backend{parts.analytics_queue, *w.agents.http, parts.backend_client.get(), *parts.signin,
              parts.updates ? static_cast<backend::UpdateControl&>(*parts.updates) : parts.no_updates},
      turn{parts.shell,
           parts.runtime,
           store,
           workspace,
           w.turn_wiring->sender(),
           w.turn_wiring->runner(),
           w.turn_wiring->project_reads(),
           w.turn_wiring->slash_commands(),
           w.turn_wiring->active_chat(),
           w.turn_wiring->voice(),
           w.helper_requests.questions(),
           w.helper_requests.review(),
           w.helper_requests.reviews(),
           w.helper_requests.watch(),
           w.turn_wiring->chains()},
      voice{parts.voice_devices, parts.live_voice, parts.talk_key, &parts.vocabulary},
      app{w.aux_windows, parts.hub_hand_over, w.last_state, parts.side_work, w.link_icons, w.attention,
          parts.notch_place, parts.notch_shared, parts.notch_shade, parts.notch_input, w.board_source,
          w.quit_needs, w.empty_chats, w.project_watches},
      surfaces{parts.bubble, parts.window_moves},
      terminal{w.terminal_windows, parts.terminals, parts.runs},
      chains{w.turn_wiring->auto_continue()} {}


}  // namespace lumo::app
