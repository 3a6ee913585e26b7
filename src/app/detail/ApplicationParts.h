// The application's parts and their wiring, in the order they are made (and, reversed, end):
// shared by the file that makes them and the file that runs and ends the application.
#pragma once

#include "app/Application.h"

#include "app/AgentServices.h"
#include "app/AgentWatcherHooks.h"
#include "app/AnalyticsSnapshot.h"
#include "app/App.h"
#include "app/AuxWindows.h"
#include "app/ChatTitleHooks.h"
#include "app/CliGithubSide.h"
#include "app/ContextSeams.h"
#include "app/GlobalShortcuts.h"
#include "app/HelperRequests.h"
#include "app/HubReveal.h"
#include "app/LiveVoiceRelay.h"
#include "app/NotchWindows.h"
#include "app/QueueAnalytics.h"
#include "app/Restart.h"
#include "app/SetupSequence.h"
#include "app/StartRecovery.h"
#include "app/StartRestoreNeeds.h"
#include "app/TestSwitches.h"
#include "app/Tray.h"
#include "app/TurnWiring.h"
#include "app/UpdateWiring.h"
#include "app/Watchers.h"
#include "app/WindowEvents.h"
#include "app/WindowThread.h"
#include "backend/AccessToken.h"
#include "backend/AccountDetails.h"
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
#include "base/QuitFlag.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "chains/ChainRunner.h"
#include "commands/AllCommands.h"
#include "commands/AppServices.h"
#include "commands/BackendTitles.h"
#include "commands/BoardVisibility.h"
#include "commands/ChatOpenCommands.h"
#include "commands/ChatPick.h"
#include "commands/ChatProcessEnding.h"
#include "commands/ChatSideWork.h"
#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "commands/EmptyChatSweep.h"
#include "commands/HubHandOver.h"
#include "commands/HubOpenCommands.h"
#include "commands/LastStateRestore.h"
#include "commands/NotchMenuCommands.h"
#include "commands/OnboardingCommands.h"
#include "commands/ProjectListCommands.h"
#include "commands/QuitFlow.h"
#include "commands/ShellBackendApp.h"
#include "commands/ShellEventSink.h"
#include "commands/ShellSetupApp.h"
#include "commands/ShellSurfaceEvents.h"
#include "commands/TurnActivity.h"
#include "commands/VoiceChatActions.h"
#include "config/BuiltinConfig.h"
#include "harness/BoardAndStartFilters.h"
#include "harness/HubFrameSaves.h"
#include "harness/Services.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/accounts/AccountStore.h"
#include "harness/claude/KeptClaude.h"
#include "harness/histories/AgentTitles.h"
#include "harness/histories/OpencodeDb.h"
#include "harness/histories/SessionsSync.h"
#include "harness/models/ModelCatalogs.h"
#include "harness/registry/AgentDetection.h"
#include "harness/registry/AgentFilesInstall.h"
#include "harness/registry/AgentStatusCache.h"
#include "harness/registry/AntigravityAdapter.h"
#include "harness/registry/NewChatAgent.h"
#include "platform/AudioDevices.h"
#include "platform/ChildAgentProcesses.h"
#include "platform/ChildRegistry.h"
#include "platform/ChildSearchPath.h"
#include "platform/DataFolder.h"
#include "platform/Desktop.h"
#include "platform/DesktopNotifications.h"
#include "platform/EnvVars.h"
#include "platform/ErrorLog.h"
#include "platform/GitDiscovery.h"
#include "platform/GitStatus.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Home.h"
#include "platform/LiveEvents.h"
#include "platform/LoginItem.h"
#include "platform/OldApiKeys.h"
#include "platform/PathText.h"
#include "platform/ProcessInfo.h"
#include "platform/ProcessTree.h"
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
#include "records/EchoState.h"
#include "shell/Shell.h"
#include "shell/SingleInstance.h"
#include "snapshot/Services.h"
#include "store/AgentIndexCache.h"
#include "store/ChatTitles.h"
#include "store/ContextFigures.h"
#include "store/SaidPending.h"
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
#include "turn/InterruptedTurns.h"
#include "turn/PrDraftTurn.h"
#include "turn/QuestionFlow.h"
#include "turn/RequestSending.h"
#include "turn/ReviewFlow.h"
#include "turn/SelfStartedTurns.h"
#include "turn/Services.h"
#include "turn/VoiceChatChanges.h"
#include "turn/VoiceStop.h"
#include "turn/WatchState.h"
#include "voice/Services.h"
#include "voice/VoiceAudio.h"
#include "voice/VoiceDevices.h"
#include "voice/VoiceDiagnostics.h"
#include "voice/VoicePaceFile.h"
#include "voice/audio/AudioReports.h"
#include "voice/audio/SpeechDetector.h"
#include "voice/delivery/SenderRoad.h"
#include "voice/delivery/VoiceDelivery.h"
#include "voice/live/AnswerTools.h"
#include "voice/live/HeardWords.h"
#include "voice/live/LiveSocket.h"
#include "voice/live/NetworkWatcher.h"
#include "voice/live/OfflineVoice.h"
#include "voice/live/ProjectCandidates.h"
#include "voice/live/RelayQueue.h"
#include "voice/live/SpokenRequests.h"
#include "voice/live/ToolDispatch.h"
#include "voice/live/VoiceConnectionNeighbours.h"
#include "voice/live/VoiceFloor.h"
#include "voice/live/VoiceRegistry.h"
#include "voice/live/VoiceStart.h"
#include "voice/routing/ProjectVocabulary.h"
#include "voice/routing/SpokenRouting.h"
#include "voice/routing/TalkChat.h"
#include "voice/routing/VoiceListings.h"
#include "voice/talkkey/TalkKey.h"
#include "workspace/GitIdentity.h"
#include "workspace/GitRunner.h"
#include "workspace/GithubCli.h"
#include "workspace/Services.h"
#include "workspace/SetupRun.h"
#include "workspace/SetupTable.h"
#include "workspace/UserEdits.h"
#include "workspace/WorkTreeWatch.h"
#include "workspace/WorkspaceArchive.h"
#include "workspace/WorkspaceNaming.h"
#include "workspace/WorkspaceRestores.h"
#include "workspace/WorkspaceWatch.h"
#include "workspace/WorkspacesSync.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace lumo::app {

namespace parts_detail {

// The snapshot code, with the switches a test may arm.
inline std::unique_ptr<workspace::SnapshotServices> make_snapshots(const workspace::GitRunner& git,
                                                                   const platform::DataFolder& data,
                                                                   workspace::WorkTreeChangeSource& tree_changes) {
  auto services = std::make_unique<snapshot::Services>(git, data, tree_changes);
  arm_test_switches(*services);
  return services;
}

inline std::optional<std::filesystem::path> gemini_home() {
  if (auto value = platform::EnvVars::process().get_non_blank("GEMINI_HOME"))
    return std::filesystem::path(*value);
  return std::nullopt;
}

// The desktop notifications of the waiting chats; none (and a line) when they can't start.
inline std::unique_ptr<platform::DesktopNotifier> make_notifier(base::Logger& log) {
  auto notifier = platform::start_desktop_notifier(config::kProductName);
  if (notifier) return std::move(*notifier);
  log.line("[lumo] notify: " + notifier.error().message());
  return nullptr;
}

}  // namespace parts_detail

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
  platform::WindowFailures window_failures{log, clock, platform::home_dir(), analytics.recorder};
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
  // The hub's focus asked for again after its reveal; stopped before the shell goes.
  HubReveal hub_reveal{clock, log};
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
  workspace::UserEditTable user_edits;
  workspace::SetupTable setup_table;
  commands::ShellSetupApp setup_app{shell, &analytics_queue};
  // The new workspaces' set-up (a fork's, a rerun's), on threads of its own; it ends them and
  // waits for them before the windows it reports to go.
  std::optional<workspace::SetupRunner> setup_runner;

  // What changed in each work tree since a snapshot walked it, so the next one asks git about
  // those files only.
  workspace::WorkTreeWatch tree_watch{clock, log};
  // The snapshot code, for checkpoints, turn diffs and the commands that put files back.
  std::unique_ptr<workspace::SnapshotServices> snapshots = parts_detail::make_snapshots(git, data, tree_watch);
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
  platform::TurnClaims turn_claims{turns, request_queue, clock, analytics.recorder, finished_turns};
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
  // The application's own updates, over the client's HTTP client; none without the client, whose
  // commands then meet the refusing stand-in.
  std::unique_ptr<backend::Updates> updates;
  backend::NoUpdates no_updates;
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
                                 .analytics = analytics.recorder,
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
      // The account's details refreshed in the background at each voice start.
      .fetch_me = [this] { if (backend_client) backend::fetch_me(*backend_client); },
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
      .analytics = analytics.recorder,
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
  // A project that leaves the list leaves the git folders watched.
  struct GitFolderWatches final : commands::ProjectWatches {
    Watchers& watchers;
    const workspace::GitRunner& git;
    const platform::DataFolder& data;
    GitFolderWatches(Watchers& w, const workspace::GitRunner& g, const platform::DataFolder& d)
        : watchers(w), git(g), data(d) {}
    void refresh_git_watches() override { workspace::watch_git_common_dirs(watchers.watch(), git, data); }
  } project_watches;
  // Started by the set-up.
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
  // What the quit reaches beyond the commands' services: the agents' kept processes, the voice's
  // relays, the restart and the quit wait's thread (joined before the context goes).
  commands::AppQuitNeeds quit_needs{p.claude_processes, p.voice_relays, [this] { app::restart_app(p.app); }, p.log};
  // The network watcher, told to the voice's wait, the windows and the public model list.
  voice::live::NetworkWatcher network_watcher{
      {.wake = p.network_change,
       .events = p.window_events,
       .log = p.log,
       .network_changed = [this] { agents.public_models.network_changed(); }}};
  // The quit sequence's decision on an exit request: the quit window, or the quit at once.
  std::function<void()> request_quit = [this] { commands::request_quit(context); };
  // The tray's icon and menu; its items go where the notch bar's menu sends its own.
  std::function<Result<void>()> build_tray = [this] {
    return app::build_tray(p.app, [this](std::string_view id) { commands::on_menu_event(context, id); });
  };
  // Offered once, on a start after onboarding: open at login.
  std::function<void()> offer_login_item = [this] {
    platform::offer_login_item(platform::LoginItem::of_current_user(p.clock, p.log), p.data, p.log);
  };
};


}  // namespace lumo::app
