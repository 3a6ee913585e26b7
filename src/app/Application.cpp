#include "app/Application.h"

#include "app/AgentServices.h"
#include "app/AnalyticsSnapshot.h"
#include "app/AgentWatcherHooks.h"
#include "app/App.h"
#include "app/AuxWindows.h"
#include "app/ChatTitleHooks.h"
#include "app/CliGithubSide.h"
#include "app/ContextSeams.h"
#include "app/GlobalShortcuts.h"
#include "app/HelperRequests.h"
#include "app/LiveVoiceRelay.h"
#include "app/NotchWindows.h"
#include "app/QueueAnalytics.h"
#include "app/Restart.h"
#include "app/SetupSequence.h"
#include "app/StartRecovery.h"
#include "app/StartRestoreNeeds.h"
#include "app/TestSwitches.h"
#include "app/TurnWiring.h"
#include "app/UpdateWiring.h"
#include "app/Watchers.h"
#include "app/WindowThread.h"
#include "backend/AccessToken.h"
#include "base/Text.h"
#include "backend/AnalyticsQueue.h"
#include "backend/AnalyticsSender.h"
#include "backend/ApiBase.h"
#include "backend/Backend.h"
#include "backend/BackendRequest.h"
#include "backend/Services.h"
#include "backend/Signin.h"
#include "backend/Updates.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "base/Thread.h"
#include "chains/ChainRunner.h"
#include "commands/BoardVisibility.h"
#include "commands/AllCommands.h"
#include "commands/AppServices.h"
#include "commands/BackendTitles.h"
#include "commands/ChatPick.h"
#include "commands/ChatOpenCommands.h"
#include "commands/ChatProcessEnding.h"
#include "commands/ChatSideWork.h"
#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "commands/EmptyChatSweep.h"
#include "commands/HubHandOver.h"
#include "commands/HubOpenCommands.h"
#include "commands/LastStateRestore.h"
#include "commands/ShellBackendApp.h"
#include "commands/ShellEventSink.h"
#include "commands/ShellSetupApp.h"
#include "commands/ShellSurfaceEvents.h"
#include "commands/TurnActivity.h"
#include "commands/VoiceChatActions.h"
#include "config/BuiltinConfig.h"
#include "harness/AccountEnv.h"
#include "harness/AccountStore.h"
#include "harness/AgentDetection.h"
#include "harness/AgentFilesInstall.h"
#include "harness/AgentStatusCache.h"
#include "harness/AgentTitles.h"
#include "harness/AntigravityAdapter.h"
#include "harness/BoardAndStartFilters.h"
#include "harness/HubFrameSaves.h"
#include "harness/NewChatAgent.h"
#include "harness/ModelCatalogs.h"
#include "harness/OpencodeDb.h"
#include "harness/Services.h"
#include "harness/SessionsSync.h"
#include "harness/claude/KeptClaude.h"
#include "platform/ChildAgentProcesses.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/ErrorLog.h"
#include "platform/Desktop.h"
#include "platform/DesktopNotifications.h"
#include "platform/EnvVars.h"
#include "platform/GitDiscovery.h"
#include "platform/GitStatus.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Home.h"
#include "platform/LiveEvents.h"
#include "platform/NetworkWatch.h"
#include "platform/PathText.h"
#include "platform/ProcessInfo.h"
#include "platform/ProcessTree.h"
#include "platform/ChildSearchPath.h"
#include "platform/ProgramContext.h"
#include "platform/QuitJobs.h"
#include "platform/RequestQueue.h"
#include "platform/ScreenCapture.h"
#include "platform/SecretServiceVaultStore.h"
#include "platform/Services.h"
#include "platform/SystemKind.h"
#include "platform/TurnClaims.h"
#include "platform/TurnNeighbours.h"
#include "platform/TurnRegistry.h"
#include "platform/Vault.h"
#include "platform/WindowFailure.h"
#include "platform/AudioDevices.h"
#include "shell/Shell.h"
#include "shell/SingleInstance.h"
#include "records/EchoState.h"
#include "snapshot/Services.h"
#include "store/AgentIndexCache.h"
#include "store/ChatTitles.h"
#include "store/ContextFigures.h"
#include "store/Services.h"
#include "store/SessionListCache.h"
#include "surfaces/Attention.h"
#include "surfaces/Bubble.h"
#include "surfaces/LinkIconLearning.h"
#include "surfaces/NotchInputCommands.h"
#include "surfaces/NotchPlace.h"
#include "surfaces/NotchShade.h"
#include "surfaces/NotchShared.h"
#include "surfaces/NotchState.h"
#include "surfaces/NotchWatch.h"
#include "surfaces/NotchWorkers.h"
#include "surfaces/Services.h"
#include "surfaces/SharedDesktop.h"
#include "surfaces/SurfaceEvents.h"
#include "surfaces/WatchValues.h"
#include "surfaces/WindowMoves.h"
#include "terminal/GitSetupStatus.h"
#include "terminal/RunScripts.h"
#include "terminal/ScriptRunners.h"
#include "terminal/TerminalTable.h"
#include "terminal/TerminalWindows.h"
#include "turn/AgentProcessEnd.h"
#include "turn/FinishedTurns.h"
#include "turn/HotkeySettings.h"
#include "turn/PrDraftTurn.h"
#include "turn/QuestionFlow.h"
#include "turn/RequestSending.h"
#include "turn/SelfStartedTurns.h"
#include "turn/VoiceStop.h"
#include "turn/WatchState.h"
#include "turn/Services.h"
#include "turn/VoiceChatChanges.h"
#include "voice/delivery/SenderRoad.h"
#include "voice/delivery/VoiceDelivery.h"
#include "voice/Services.h"
#include "voice/VoicePaceFile.h"
#include "voice/live/AnswerTools.h"
#include "voice/live/HeardWords.h"
#include "voice/live/SpokenRequests.h"
#include "voice/live/LiveSocket.h"
#include "voice/live/OfflineVoice.h"
#include "voice/live/RelayQueue.h"
#include "voice/live/ToolDispatch.h"
#include "voice/live/VoiceConnectionNeighbours.h"
#include "voice/live/VoiceFloor.h"
#include "voice/live/ProjectCandidates.h"
#include "voice/routing/SpokenRouting.h"
#include "voice/live/VoiceRegistry.h"
#include "voice/live/VoiceStart.h"
#include "voice/VoiceAudio.h"
#include "voice/routing/TalkChat.h"
#include "voice/routing/VoiceListings.h"
#include "voice/VoiceDevices.h"
#include "voice/VoiceDiagnostics.h"
#include "voice/talkkey/TalkKey.h"
#include "voice/audio/AudioReports.h"
#include "voice/audio/SpeechDetector.h"
#include "voice/routing/ProjectVocabulary.h"
#include "workspace/GitIdentity.h"
#include "workspace/GitRunner.h"
#include "workspace/GithubCli.h"
#include "workspace/Services.h"
#include "workspace/SetupRun.h"
#include "workspace/SetupTable.h"
#include "workspace/UserEdits.h"
#include "workspace/WorkspaceArchive.h"
#include "workspace/WorkspaceNaming.h"
#include "workspace/WorkspaceRestores.h"
#include "workspace/WorkspacesSync.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace lumo::app {

namespace {

// The snapshot code, with the switches a test may arm.
std::unique_ptr<workspace::SnapshotServices> make_snapshots(const workspace::GitRunner& git,
                                                            const platform::DataFolder& data) {
  auto services = std::make_unique<snapshot::Services>(git, data);
  arm_test_switches(*services);
  return services;
}

std::optional<std::filesystem::path> gemini_home() {
  if (auto value = platform::EnvVars::process().get_non_blank("GEMINI_HOME"))
    return std::filesystem::path(*value);
  return std::nullopt;
}

// The desktop notifications of the waiting chats; none (and a line) when they can't start.
std::unique_ptr<platform::DesktopNotifier> make_notifier(base::Logger& log) {
  auto notifier = platform::start_desktop_notifier(config::kProductName);
  if (notifier) return std::move(*notifier);
  log.line("[lumo] notify: " + notifier.error().message());
  return nullptr;
}

}  // namespace

struct Application::Parts {
  explicit Parts(Prepared& prepared);

  platform::DataFolder& data;
  base::Runtime& runtime;
  base::Clock& clock;
  base::Logger& log;
  shell::Shell& shell;

  // Usage events stay on this machine: no sender is built yet. Every part records through the
  // interface it speaks, over this one queue.
  // The usage analytics: recorded from the start, sent through the client of Lumo's server once
  // it is made.
  backend::BackendAnalyticsSender analytics_sender;
  backend::AnalyticsQueue analytics_queue{data, analytics_sender};
  AppAnalytics analytics{analytics_queue};
  platform::WindowFailures window_failures{log, clock, platform::home_dir(), analytics.errors};
  WindowThread window_thread{[this] { return shell.on_event_loop_thread(); },
                             [this](std::string_view label, std::string_view message) {
                               window_failures.report_window_open_failed(label, message);
                             },
                             log};
  RestartRequest restart;
  commands::HubHandOver hub_hand_over;
  // The desktop surfaces: the notch bar's record and clock, what the taskbar watch publishes, the
  // values the notch workers share, one desktop connection for the commands and the main thread,
  // the moves of the secondary windows and the speech bubble.
  surfaces::NotchClock notch_clock{clock};
  surfaces::NotchState notch_state{notch_clock};
  surfaces::WatchValues watch_values;
  surfaces::NotchShared notch_shared;
  surfaces::SharedDesktop shared_desk{[] { return platform::create_x11_desktop(); }};
  surfaces::WindowMoves window_moves{{shell, shared_desk, notch_state}};
  surfaces::Bubble bubble{{shell, notch_state, watch_values, notch_shared, shared_desk, log}};
  // The notch bar's and the floating windows' parts (made below, with the notch's values).
  NotchWindows notch_windows{notch_shared, notch_workers, notch_input, data};
  App app{shell, runtime, window_thread, log, clock, restart, hub_hand_over, notch_windows, window_moves};
  // The hub's frame, saved once a burst of its moves and resizes has settled; ended before the
  // shell goes.
  std::optional<harness::HubFrameSaves> hub_frame_saves{std::in_place, clock, log, [this] { save_hub_frame(); }};
  void save_hub_frame() {
    if (!shell.has_window("hub")) return;
    const nlohmann::ordered_json settings = data.read_config();
    auto value = window_moves.hub_frame_to_save("hub", base::find_member(settings, "hub_frame"));
    if (!value) return;
    if (auto written = data.write_config_value("hub_frame", *value); !written)
      log.line(fmt::format("[lumo] the hub's frame was not saved: {}", written.error().message()));
  }

  // The notch bar's shade, with the sampler that the notch's start runs on "notch-shade"; its tone
  // goes to the bar with the notch's other events.
  surfaces::NotchShade notch_shade{notch_clock};
  surfaces::NotchShadeSampler shade_sampler{surfaces::ShadeParts{
      .shade = notch_shade,
      .state = notch_state,
      .watch = watch_values,
      .shared = notch_shared,
      .clock = clock,
      .log = log,
      .open_screen = [this]() -> std::unique_ptr<platform::ScreenAreaReader> {
        auto reader = platform::open_screen_area_reader();
        if (reader) return std::move(*reader);
        log.line("[notch] " + reader.error().message());
        return nullptr;
      },
      .announce =
          [this](surfaces::ShadeTone tone) {
            nlohmann::ordered_json payload{{"tone", surfaces::shade_tone_text(tone)}};
            surface_events.emit_to(surfaces::kNotchLabel, "notch://shade", payload.dump());
          }}};

  // The one git runner: the git the user pinned, and the user's identity on the commits it makes
  // (worked out by a runner of its own, which carries none).
  platform::GitLocator git_locator{data, platform::native_path_style(), clock, log};
  workspace::GitIdentity git_identity{data, workspace::GitRunner(clock, log, {.pinned_git = &git_locator})};
  // Network commands end with the quit rather than hold it up.
  platform::QuitJobs quit_jobs{clock};
  workspace::GitRunner git{
      clock, log, {.pinned_git = &git_locator, .identity = &git_identity, .quit_jobs = &quit_jobs}};

  // Events for every window, sent while the shell is there (work still under way at close may
  // still end with one).
  commands::ShellEventSink window_events{shell};
  // The notch bar's events go to the bar's window while the shell is there. The commands place
  // the bar on a desktop connection of their own, the watch on its own.
  commands::ShellSurfaceEvents surface_events{shell};
  const surfaces::NotchPlaceParts notch_place_parts{notch_state, notch_shared, bubble, surface_events};
  surfaces::NotchPlacer notch_place{notch_place_parts, [] { return platform::create_x11_desktop(); }};
  surfaces::NotchWatch notch_watch{{notch_place_parts, watch_values, [] { return platform::create_x11_desktop(); }, log}};
  // The notch's pointer input: the commands' side on a connection of their own, and the four
  // workers (input, the pointer hook, the watch, the shade), started with the bar.
  surfaces::NotchInputCommands notch_input{notch_shared, notch_state, [] { return platform::create_x11_desktop(); }};
  surfaces::NotchWorkers notch_workers{
      {notch_shared, notch_state, watch_values, surface_events, log, [] { return platform::create_x11_desktop(); },
       notch_hook_options()},
      &notch_watch, &shade_sampler};
  // How long the application is open, added to the daily voice use every 10 seconds.
  voice::OpenTimeTicker open_time{data};
  // The audio devices' side of the voice: the sound server, reached on first use (the device
  // listener's thread makes the connection once set-up starts it), the per-device settings over
  // the echo state's cells, the level meter and the microphone's state.
  records::EchoState echo_state = records::new_echo_state();
  voice::VoiceDevices voice_devices{{.connect = [] { return platform::connect_sound_server(); },
                                     .data = data,
                                     .events = window_events,
                                     .analytics = analytics_queue,
                                     .echo = echo_state,
                                     .clock = clock,
                                     .log = log}};
  // The helper tools and the skill the agents use, placed once per start in the background. The
  // trust table is shared with the permission cards' check of the agents' own helper calls.
  harness::HelperTrust helper_trust{clock};
  std::thread agent_files = base::spawn_named(
      "lumo-agent-files",
      [this] {
        harness::install_agent_files({data.home(), platform::current_program_path()}, helper_trust, clock,
                                     log);
      },
      log);
  workspace::UserEditTable user_edits;
  workspace::SetupTable setup_table;
  commands::ShellSetupApp setup_app{shell, &analytics_queue};
  // The new workspaces' set-up (a fork's, a rerun's), on threads of its own; it ends them and
  // waits for them before the windows it reports to go.
  std::optional<workspace::SetupRunner> setup_runner;

  // The snapshot code, for checkpoints, turn diffs and the commands that put files back.
  std::unique_ptr<workspace::SnapshotServices> snapshots = make_snapshots(git, data);
  // Restores and workspaces a crash cut short are settled while the rest is built, and before
  // any command can run or any turn take a checkpoint of a half-restored tree.
  std::thread start_recovery = base::spawn_named(
      "lumo-start-recovery", [this] { recover_at_start(data, git, *snapshots); }, log);
  // Removing and archiving workspaces (their last files kept in git first), and GitHub through its
  // command-line client.
  workspace::WorkspaceRestores workspace_restores{data, git, *snapshots};
  workspace::RemovalContext workspace_removal{{data, git, *snapshots}, workspace_restores, {}};
  workspace::WorkspaceArchive workspace_archive{workspace_removal};
  workspace::GithubCli github{data, git, &git_identity, clock, log};

  // The started children, and the running agent turns with the requests that wait for them. A
  // stop's steps reach the agent's processes through the children's registry, which therefore
  // outlives the turns (their destructor ends the stops still waiting).
  platform::ChildRegistry children{clock, log};
  platform::ChildAgentProcesses agent_processes{children};
  // The Claude Code driver's processes kept between turns, and the record each stopped turn
  // leaves for the voice's stop.
  harness::ClaudeProcesses claude_processes{children, clock, log};
  turn::FinishedTurns finished_turns;
  platform::TurnRegistry turns{clock, log, agent_processes, claude_processes};
  // Agent turns gone quiet, told to the analytics every minute once they start.
  AgentQuietWatch quiet_watch{turns, analytics_queue, clock, log};
  platform::RequestQueue request_queue{turns, clock};
  platform::TurnClaims turn_claims{turns, request_queue, clock, analytics.stalls, finished_turns};
  platform::LiveEvents live_events{clock};
  commands::RegistryRunningTurns running_turns{turns};
  // The chats' in-app terminals and their workspaces' runs. The programs are looked up anew at
  // each start, so a shell or git installed meanwhile is found.
  const std::function<platform::ProgramContext()> programs = [this] {
    return platform::ProgramContext::native(&git_locator, clock, log);
  };
  terminal::TerminalTable terminals{{.events = window_events, .data = data, .programs = programs, .clock = clock, .log = log}};
  terminal::ScriptFiles run_script_files{data};
  terminal::RunTable runs{{data, git, children, window_events, run_script_files, programs, clock}};
  // What a chat's or a workspace's end ends beside the agent: its terminals and its run; a
  // workspace's archive or removal also ends its chats' kept Claude Code processes, then waits a
  // bounded time for the ended processes.
  commands::TableSideWork side_work{terminals, runs};
  const commands::ChatProcessEnding process_ending{
      .data = data,
      .side_work = side_work,
      .end_kept_agent_process =
          [this](std::string_view sid) { claude_processes.end_kept_claude_process(sid); },
      .wait_process_exit =
          [this](std::chrono::nanoseconds limit) {
            return platform::EndedJobs::process().wait_ended_jobs(limit, clock);
          },
      .log = log};
  commands::RegistryChatActivity chat_activity{turns, &process_ending, {.terminals = &terminals, .runs = &runs}};
  CliGithubSide github_side{github, git_identity};
  // The credential vault (loaded on first use) and the client of Lumo's server, which keeps the
  // sign-in's tokens in it and tells the windows when the account changes.
  platform::SecretServiceVaultStore vault_store{std::string(config::kIdentifier)};
  std::optional<platform::Vault> vault;
  std::unique_ptr<backend::Backend> backend_client;
  // The browser sign-in; it ends its wait before the client it exchanges through goes.
  std::optional<backend::Signin> signin;
  // The application's own updates, over the client's HTTP client; none without the client.
  std::unique_ptr<backend::Updates> updates;
  commands::ShellBackendApp backend_app{window_events};
  // The agents' accounts ("accounts.json", the connections' keys in the vault); Cursor's e-mail and
  // Antigravity's sign-in type come from the agents' own files.
  std::optional<harness::AccountStore> accounts;
  // The voice's shared parts, for the program's life: its diagnostics log (a writer thread made by
  // the first record, ended here), the voice activity model's one session (made when the first
  // speech gate needs it) and the reports of the user's turns and the microphone.
  voice::VoiceDiagnostics voice_diag{data};
  std::unique_ptr<voice::audio::SileroModel> speech_model = voice::audio::SileroModel::for_program(log);
  voice::audio::AudioReports audio_reports{voice_diag, &analytics_queue, data};
  // Where the speech gates' records go: the diagnostics log and the gate-close report.
  voice::audio::AudioRecordSink gate_records{voice_diag, audio_reports};
  // The voice's audio, made of the parts above: the microphone and the speaker a voice run starts
  // and stops, and what they share with the live session for the program's life.
  voice::VoiceAudio voice_audio{{.devices = voice_devices,
                                 .diag = voice_diag,
                                 .model = speech_model.get(),
                                 .reports = audio_reports,
                                 .records = gate_records,
                                 .events = window_events,
                                 .analytics = analytics.errors,
                                 .data = data,
                                 .clock = clock,
                                 .log = log}};
  // The talk key over the audio above: its desktop-wide key watch, armed from the settings when
  // set-up starts; it goes before the audio does.
  std::unique_ptr<platform::InputFacts> input_facts = platform::make_input_facts(talk_key_options());
  voice::TalkKey talk_key{{.data = data,
                           .slot = voice_audio.talk_slot(),
                           .devices = voice_devices,
                           .wake_mic = [this] { voice_audio.wake_mic(); },
                           .release_ms = voice_audio.talk_release_ms(),
                           .input = *input_facts,
                           .clock = clock,
                           .log = log},
                          talk_key_options()};
  // The live voice: its voices and news, the offline and blocked marks, the signal that cuts a
  // voice's wait short when the network changes, and the start and stop of a voice session over
  // the audio above. Before the audio goes, the session stops every voice.
  // The windows' active chat, once the turns' wiring has made it.
  std::atomic<turn::ActiveChat*> voice_active_chat{nullptr};
  // The session id of the windows' active chat, read afresh; none before the wiring has made it.
  std::optional<std::string> voice_chat_id() {
    turn::ActiveChat* active = voice_active_chat.load();
    return active ? active->active_chat_id() : std::nullopt;
  }
  voice::live::GeminiSession gemini;
  voice::live::VoiceRegistry voice_registry{gemini};
  voice::live::OfflineVoice offline_voice{{window_events, analytics_queue, clock, log}};
  voice::live::NetworkChangeSignal network_change{clock, log, offline_voice};
  voice::live::HttpReachability reachability{nullptr, backend::api_base_url(), clock};
  // Every voice connection of the program: the socket to the live relay, and the rest of the voice
  // that a connection calls. The chats' side is attached once the turns' wiring is made.
  voice::live::ToolCallStarts tool_call_starts;
  voice::live::VoiceConnectionNeighbours voice_neighbours{
      voice::live::VoiceNeighbourParts{.data = data,
                                       .clock = clock,
                                       .log = log,
                                       .session = gemini,
                                       .backend = backend_client,
                                       .analytics = analytics_queue,
                                       .diag = voice_diag,
                                       .playback = voice_audio.playback_stats(),
                                       .speaker_failed = voice_audio.speaker_failed(),
                                       .activity = voice_devices.mic_status().activity,
                                       .offline = offline_voice,
                                       .tool_call_started = tool_call_starts,
                                       .windows = window_events,
                                       .turns = turns}};
  std::unique_ptr<voice::live::LiveSocketConnector> live_sockets =
      voice::live::make_live_socket_connector(runtime, clock);
  const voice::live::ConnectionParts voice_connection_parts{voice_neighbours, *live_sockets, runtime,
                                                            clock,            log,           data};
  voice::live::LiveVoiceConnector voice_connector{voice_connection_parts};
  // The project files and code symbols that spoken names are matched to, per work folder.
  voice::routing::ProjectVocabulary vocabulary{{git, clock, log}};
  voice::live::LiveVoiceSession live_voice{voice::live::LiveVoiceParts{
      .session = gemini,
      .registry = voice_registry,
      .audio = voice_audio,
      .data = data,
      .events = window_events,
      .analytics = analytics_queue,
      .offline = offline_voice,
      .reachability = reachability,
      .network = network_change,
      .connector = voice_connector,
      .report_voice_conn =
          [this](const nlohmann::ordered_json& record) {
            nlohmann::ordered_json fields = record;
            if (fields.is_object()) fields["gate_events_closed"] = voice_devices.mic_status().activity.gate_events_closed.load();
            voice::voice_diag_event(voice_diag, "conn", fields);
          },
      .note_sent_client_text =
          [this](const voice::live::VoiceContext& context, const voice::live::VoiceOutbound& message) {
            voice_neighbours.note_sent_client_text(context, message);
          },
      .start_floor = [this](const voice::live::VoiceHandles& handles) { voice_floor.start(handles); },
      .drop_pending_relays = [this] { voice_relays.stop_voice_for_chat(); },
      .signed_in = [this] { return vault && vault->vault_get(backend::kRefreshTokenName).has_value(); },
      .active_chat_id = [this] { return voice_chat_id(); },
      .clock = clock,
      .log = log,
      .vocabulary = &vocabulary}};
  // The news the voices speak later; a chat without a voice gets one, on a blocking worker.
  voice::live::VoiceRelays voice_relays{voice::live::RelayQueueParts{
      .session = gemini,
      .turns = turns,
      .clock = clock,
      .report_dropped =
          [this](const voice::live::PendingRelay& relay, std::uint64_t now_ms, std::string_view why) {
            voice::live::report_speech_dropped(log, &analytics_queue, relay, now_ms, why);
          },
      .spawn_reconcile_voices =
          [this] { live_voice.spawn_reconcile_voices(); }}};
  LiveVoiceRelay voice_relay{voice_registry, voice_relays, data, [this] { return voice_chat_id(); }};
  // The floor control of each voice session: when the news waiting above is handed to a voice.
  voice::live::VoiceFloorThread voice_floor{voice::live::FloorNeighbours{
      .session = gemini,
      .talk = voice_audio.talk_slot(),
      .active_chat_id = [this] { return voice_chat_id(); },
      .analytics = analytics.turns,
      .events = window_events,
      .data = data,
      .clock = clock,
      .log = log,
      .report_speech_dropped =
          [this](const voice::live::PendingRelay& relay, std::uint64_t now_ms, std::string_view why) {
            voice::live::report_speech_dropped(log, &analytics_queue, relay, now_ms, why);
          }}};
  // Made by the application once the parts above are: the agents' services (registry, updates,
  // model catalogues, the drivers' neighbours).
  std::unique_ptr<AgentServices> agent_services;
};

Application::Parts::Parts(Prepared& prepared)
    : data(prepared.data),
      runtime(prepared.runtime),
      clock(prepared.clock),
      log(prepared.log),
      shell(*prepared.shell),
      setup_runner(std::in_place, workspace::SetupContext{prepared.data, git}, setup_table) {
  setup_table.set_app(setup_app);
  shell.set_frame_listener("hub", [this] { hub_frame_saves->schedule_hub_frame_save(); });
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
                                                .gemini_home = gemini_home(),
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

struct Application::Wiring {
  // Sends "lumo://git" to the windows while the shell is there: a deferred refresh of the git status
  // may still run while the application closes.
  class GitAnnouncer {
   public:
    explicit GitAnnouncer(shell::Shell& shell) : m_shell(&shell) {}
    void announce(const records::JsonValue& status) {
      std::lock_guard guard(m_mutex);
      if (m_shell) m_shell->emit("lumo://git", shell::JsonText{status.dump()});
    }
    void close() {
      std::lock_guard guard(m_mutex);
      m_shell = nullptr;
    }

   private:
    std::mutex m_mutex;
    shell::Shell* m_shell;
  };

  Wiring(Parts& parts, const Prepared& prepared);

  Parts& p;
  AgentServices& agents;
  GitAnnouncer git_announcer;
  // The git status probes the agents again when it changes: it goes before the agents' services.
  std::optional<platform::GitStatus> git_status;
  // The terminal windows opened for commands the user must see, followed to their end, after
  // which the agents and git are checked again.
  terminal::TerminalWindows terminal_windows;
  // The folder watchers on a thread of their own: the store's, the workspaces', the agents'
  // session stores' and their install and sign-in files'. A rescan refreshes every project's
  // workspace statuses.
  store::AgentIndexCache agent_index;
  store::SessionListCache chat_lists;
  workspace::StatusWorkspacesSync workspaces_sync;
  harness::StoreSessionsSync sessions_sync;
  std::unique_ptr<Watchers> watchers;
  std::unique_ptr<AgentWatcherHooks> watcher_hooks;
  std::thread watchers_start;

  // Chat titles and work names, asked of Lumo's server. Nobody can sign in yet, so titles fall back
  // to the request's first line. The start-up repair (title_recent_chats) waits for sign-in, so
  // the chats it retitles get generated titles, not the fallback for good.
  harness::AgentTitleWriter agent_titles;
  ChatTitleHooks title_hooks;
  store::ChatTitles titles;
  workspace::WorkspaceNamer workspace_namer;
  commands::BackendTitles title_backend;
  commands::TitleJobRunner title_jobs;
  // The chats whose context is being compacted.
  store::CompactingChats compacting;
  // Desktop notifications (none when they can't start), and the chats that wait for the user:
  // raised by the question cards and the turns' ends, told to the windows and, after 10 minutes,
  // to the desktop.
  std::unique_ptr<platform::DesktopNotifier> notifier;
  surfaces::AttentionMap attention;
  // The agents' questions and permission requests: the cards, the question window, the bridge.
  HelperRequests helper_requests;
  // The agent turns: the typed requests' road to the chats' agents.
  std::unique_ptr<TurnWiring> turn_wiring;
  // What the voice's stop reaches, what the voice tools that read and change the chats' agents
  // reach, and the voice model's tool calls, over the typed requests' road of the turns above.
  std::optional<turn::VoiceStopServices> voice_stop;
  std::optional<voice::live::AgentToolParts> voice_agent_tools;
  // Which chat a spoken request is for while one voice serves all chats.
  std::optional<voice::routing::SpokenRouting> voice_routing;
  // The voice's answers to the agents' questions and to the Review window.
  voice::live::VoiceAnswerTools voice_answers;
  // A spoken request's road to its chat's agent: the turns' queue and runner, the message boxes.
  std::optional<voice::delivery::SenderRoad> voice_road;
  // The Review window a spoken request waits in while the settings ask for a review first.
  std::optional<voice::delivery::DeliveryReview> voice_review;
  std::optional<voice::delivery::VoiceDeliveryParts> voice_delivery;
  std::optional<voice::live::VoiceToolDispatch> voice_tools;

  // The chats the last run made and never used go after the restore (the restore calls
  // remove_empty_chats_at_start), and at quit.
  commands::EmptyChatSweep empty_chats;
  StartRestoreNeeds restore_needs;
  commands::LastStateRestore last_state;
  harness::StatusCacheReadiness agent_readiness;
  AppAuxWindows aux_windows;
  ReportAccounts report_accounts;
  ClaudeContextSeams claude_context_needs;
  const harness::ClaudeContextRun claude_context;
  ServicesUsageProbe usage_probe;
  const surfaces::LinkIconSource link_icons = surfaces::LinkIconSource::standard();
  turn::TurnPrDraftAgent pr_draft_agent;
  // What last opened the tasks board, for the board's analytics.
  commands::BoardToggleSource board_source;
  // The four global hotkeys, taken once the wiring is done; one that can't be taken is logged and
  // skipped. Their presses are handled on the event-loop thread.
  std::unique_ptr<platform::GlobalHotkeys> global_hotkeys;

  // Each group's services, as the commands reach them, made of the parts above.
  struct GroupServices {
    GroupServices(Parts& parts, Wiring& wiring);
    // Named by the groups: the types are spelled from the top so that no member hides its group.
    lumo::platform::Services platform;
    lumo::store::Services store;
    lumo::workspace::Services workspace;
    lumo::harness::Services harness;
    lumo::backend::Services backend;
    lumo::turn::Services turn;
    lumo::voice::Services voice;
    lumo::commands::AppServices app;
    lumo::surfaces::Services surfaces;
    lumo::terminal::Services terminal;
    lumo::chains::Services chains;
  };
  GroupServices services;
  commands::CommandContext context;

  commands::CommandRegistry registry{context};
  std::unique_ptr<platform::NetworkWatch> network_watch;
};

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
      watchers_start(base::spawn_named(
          "lumo-watchers", [this] { watchers->start_watchers(watcher_hooks->hooks()); }, parts.log)),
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
                                                     .analytics = &parts.analytics.workspaces}}),
      notifier(make_notifier(parts.log)),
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
                 [] { return quitting(); }),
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
  turn_wiring->mark_interrupted_turns(chat_lists);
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
  // Calling up the hub sweeps away the chats that never got a request (a visit's run, on a worker).
  p.app.remove_empty_chats = [this] {
    (void)empty_chats.remove_empty_chats(context, records::EmptyChatTrigger::Visit);
  };
  // The hub closed by the user is remembered as closed; closed by the quit, it stays recorded as
  // open, so the next start opens it again.
  p.shell.set_close_guard("hub", [this] {
    last_state.save_hub_open(false);
    return true;
  });
  // A kept Claude Code process that ends cancels the questions its chat still shows; one that
  // begins a turn by itself has that turn followed as a turn of its chat. Both hooks go before
  // what they reach (the processes outlive both).
  p.claude_processes.set_claude_exit_hook(turn::on_agent_process_end(helper_requests.questions()));
  // The board's being shown or hidden reaches the windows and the analytics, with what toggled it.
  p.app.board_shown = [this](bool shown) {
    commands::announce_board_visibility(p.window_events, p.analytics_queue, board_source, shown);
  };
  p.claude_processes.set_claude_self_turn_hook(
      [wiring = turn_wiring.get()](const std::string& folder, const std::string& sid) {
        wiring->self_started_turns().start(folder, sid);
      });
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
  services.turn.chains = &chain_runner;
  helper_requests.start();
  // best effort: a hotkey that can't be taken is logged and skipped
  (void)turn::register_hotkeys(p.data, *global_hotkeys, p.log);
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
                parts.analytics.workspaces,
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
      backend{parts.analytics_queue, *w.agents.http, parts.backend_client.get(), &*parts.signin, parts.updates.get()},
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
           w.helper_requests.watch()},
      voice{parts.voice_devices, &parts.live_voice, &parts.talk_key},
      app{w.aux_windows, parts.hub_hand_over, w.last_state, parts.side_work, w.link_icons, w.attention,
          parts.notch_place, parts.notch_shared, parts.notch_shade, parts.notch_input, w.board_source},
      surfaces{parts.bubble, parts.window_moves},
      terminal{w.terminal_windows, parts.terminals, parts.runs},
      chains{w.turn_wiring->auto_continue()} {}

std::unique_ptr<Application> Application::create(Prepared prepared) {
  std::unique_ptr<Application> application(new Application(std::move(prepared)));
  if (!application->m_wiring) return nullptr;
  return application;
}

Application::Application(Prepared prepared) : m_prepared(std::move(prepared)) {
  m_parts = std::make_unique<Parts>(m_prepared);
  Parts& p = *m_parts;
  auto made =
      AgentServices::create({p.data, *p.accounts, p.vault ? &*p.vault : nullptr, p.children, p.turns,
                             p.claude_processes, p.window_events, p.runtime, p.clock, p.log, p.analytics});
  if (!made) {
    p.log.line(fmt::format("[lumo] the agents' services could not start: {}", made.error().message()));
    return;
  }
  p.agent_services = std::move(*made);
  p.agent_services->start();
  p.reachability.set_client(p.agent_services->http.get());
  m_wiring = std::make_unique<Wiring>(p, m_prepared);
}

bool Application::restart_requested() const {
  return m_parts->restart.requested();
}

// The analytics ask of the application: the running turns, the hub window, the voice and the
// microphone, the day's voice use and the daily snapshot.
void Application::start_app_analytics(Parts& p, bool at_login) {
  // The voice's state, asked by the usage rounds and by the daily snapshot alike.
  auto voice_running = [&p] { return p.voice_registry.voice_running(); };
  auto muted = [&p] { return p.voice_devices.mute().muted(); };
  auto device_props = [&p] { return p.voice_devices.device_settings().device_voice_analytics_props(); };
  backend::AnalyticsProbes probes{
      .working_chats = [&p] { return p.turns.running_turn_chats().size(); },
      .hub_visible = [&p] { return p.shell.window_visible("hub"); },
      .hub_focused = [&p] { return p.shell.window_focused("hub"); },
      .voice_running = voice_running,
      .mic_muted = muted,
      .add_open_seconds = [&p](double seconds) { voice::add_open_seconds(p.data, seconds); },
      .device_voice_props = [device_props] { return device_props().dump(); },
      .snapshot_job =
          [&p, voice_running, muted, device_props] {
            run_analytics_snapshot(SnapshotInputs{
                .data = p.data,
                .analytics = p.analytics_queue,
                .agents = p.agent_services->registry.detector(),
                .accounts = *p.accounts,
                .clock = p.clock,
                .log = p.log,
                .voice_running = voice_running,
                .voices_open = [&p] { return p.voice_registry.voice_connections_snapshot().size(); },
                .muted = muted,
                .device_props = device_props,
                .display_count = [&p] { return p.shared_desk.monitors().size(); }});
          }};
  p.analytics_queue.start_analytics(backend::AnalyticsStart{
      .runtime = p.runtime, .app_version = std::string(config::kVersion), .at_login = at_login, .probes = std::move(probes)});
  p.quiet_watch.agent_quiet_watch();
}

int Application::run() {
  Parts& p = *m_parts;
  Wiring& w = *m_wiring;
  shell::Shell& shell = p.shell;
  shell.set_invoke_handler(
      [&w](shell::Invocation&& invocation) { return w.registry.invoke(std::move(invocation)); },
      [&w](std::string_view command) { return w.registry.invokes_anywhere(command); });
  // Each load of the bar's page starts without areas: the page reports them again once drawn.
  shell.set_page_load_handler([&p](std::string_view label) {
    if (label == surfaces::kNotchLabel) surfaces::clear_notch_areas(p.notch_place_parts);
  });
  shell.set_run_event_handler([this, &p, &w](shell::RunEvent& event) {
    switch (event.kind) {
      case shell::RunEventKind::Ready:
        app::setup_app(SetupParts{.app = p.app,
                                  .data = p.data,
                                  .git = p.git,
                                  .at_login = m_prepared.command_line.login,
                                  .vault = p.vault ? &*p.vault : nullptr,
                                  .bubble = &p.bubble});
        p.voice_devices.start();
        p.talk_key.apply();
        if (p.updates) backend::start_first_update_check(*p.updates);
        start_app_analytics(p, m_prepared.command_line.login);
        if (auto watch = platform::NetworkWatch::start(
                [&w, &p](std::string_view) {
                  w.agents.public_models.network_changed();
                  p.network_change.raise("the network changed");
                },
                p.log))
          w.network_watch = std::move(*watch);
        else
          p.log.line(fmt::format("[net] no network notices: {}", watch.error().message()));
        break;
      case shell::RunEventKind::ExitRequested:
        // The quit sequence decides; until it exists, an exit request quits.
        set_quitting();
        // A fetch or push that waits on the network would hold the quit up for minutes.
        p.quit_jobs.end_all();
        break;
      case shell::RunEventKind::Exit:
        set_quitting();
        p.quit_jobs.end_all();
        // The last usage event goes out (at most 2 seconds); what is left waits in the queue file.
        p.analytics_queue.track_app_quit(p.turns.running_turn_chats().size());
        // No shell of an in-app terminal is left behind, and the runs stop: keeping them going is
        // the quit window's choice.
        p.terminals.close_all_terminals();
        p.runs.stop_all_runs();
        // best effort: the exit's clean-up removes the chats that never got a request, the active
        // one too; what it can't remove waits for the next start's sweep
        (void)w.empty_chats.remove_empty_chats(w.context, records::EmptyChatTrigger::Quit);
        break;
    }
  });
  if (m_prepared.instance) {
    m_prepared.instance->listen(shell.page_url(""), [&p](shell::SecondStart) { show_hub(p.app); });
  }
  const int code = shell.run();
  // A downloaded update replaces the program last; one staged by "restart to update" starts again.
  if (p.updates && backend::install_update_at_quit(*p.updates)) p.restart.request();
  return code;
}

Application::~Application() {
  Parts& p = *m_parts;
  if (!m_wiring) {
    p.agent_files.join();
    p.start_recovery.join();
    return;
  }
  Wiring& w = *m_wiring;
  // The usage figures ask the windows and the voice, and the sends use the client: they end first,
  // a send under way at once.
  if (p.backend_client) p.backend_client->http().close();
  p.analytics_queue.stop();
  p.analytics_sender.attach(nullptr);
  p.shell.set_close_guard("hub", {});
  w.network_watch.reset();
  // The voices' connections reach the chats' side of the wiring: they end before it goes.
  p.live_voice.stop_voice_session();
  p.claude_processes.clear_claude_hooks();
  w.helper_requests.stop();
  // Every card is answered now (as cancelled); no set-up asks through the flow any more.
  p.setup_app.set_questions(nullptr);
  m_prepared.instance.reset();
  w.watchers_start.join();
  p.agent_files.join();
  w.watchers->stop();
  w.watcher_hooks.reset();
  w.watchers.reset();
  p.window_events.close();
  // The notch's workers (the taskbar watch among them) send to the windows and move them: they
  // end before the windows go.
  p.notch_workers.stop();
  p.notch_windows.hover_focus.stop();
  p.surface_events.close();
  p.window_thread.close();
  // No window job is left to tell of the board; the source it reads goes with the wiring.
  p.app.board_shown = {};
  p.app.remove_empty_chats = {};
  w.git_announcer.close();
  // The set-up scripts still running end before the windows they report to, and so do the hub's
  // frame saves waiting to look at it.
  p.setup_runner.reset();
  p.shell.set_frame_listener("hub", {});
  p.hub_frame_saves.reset();
  m_prepared.shell.reset();
  // The turns' threads use the agents' services: they end first.
  w.turn_wiring.reset();
  w.git_status.reset();
  // A token refresh waits on the blocking pool for its answer, which the runtime's shutdown waits
  // for: every exchange ends first.
  if (p.backend_client) p.backend_client->http().close();
  p.agent_services->stop();
  p.runtime.shutdown();
  // Nothing shows or withdraws a notification any more; a late click finds no notifier.
  w.notifier.reset();
  p.backend_app.set_updates(nullptr);
  p.updates.reset();
  p.backend_client.reset();
  p.agent_services.reset();
  // The rest ends in the reverse order of its making: the wiring, then the parts.
  m_wiring.reset();
  m_parts.reset();
}

}  // namespace lumo::app
