// The application's wiring: the agents' services and everything made with them (the turns, the
// watchers, each group's services and the commands), in the order they are made and, reversed, end.
#pragma once

#include "app/detail/AppHooks.h"
#include "app/detail/ApplicationParts.h"
#include "app/detail/AttentionWiring.h"
#include "app/detail/GitWiring.h"
#include "app/detail/GroupServices.h"
#include "app/detail/TitleWiring.h"
#include "app/detail/VoiceWiring.h"
#include "app/detail/WatchWiring.h"

#include "app/AgentServices.h"
#include "app/AgentWatcherHooks.h"
#include "app/AnalyticsSnapshot.h"
#include "app/App.h"
#include "app/AuxWindows.h"
#include "app/ChatTitleHooks.h"
#include "app/ContextSeams.h"
#include "app/GlobalShortcuts.h"
#include "app/HelperRequests.h"
#include "app/HubReveal.h"
#include "app/LiveVoiceRelay.h"
#include "app/NotchWindows.h"
#include "app/QueueAnalytics.h"
#include "app/Restart.h"
#include "app/SetupSequence.h"
#include "app/Tray.h"
#include "app/TurnWiring.h"
#include "app/Watchers.h"
#include "app/WindowEvents.h"
#include "app/WindowThread.h"
#include "backend/AnalyticsQueue.h"
#include "backend/AnalyticsSender.h"
#include "backend/Backend.h"
#include "backend/Updates.h"
#include "base/Log.h"
#include "base/QuitFlag.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "chains/ChainRunner.h"
#include "commands/AllCommands.h"
#include "commands/BoardVisibility.h"
#include "commands/ContextChatSides.h"
#include "commands/ChatProcessEnding.h"
#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "commands/EmptyChatRuns.h"
#include "commands/HubOpenCommands.h"
#include "commands/LastStateRestore.h"
#include "commands/NotchMenuCommands.h"
#include "commands/OnboardingCommands.h"
#include "commands/QuitFlow.h"
#include "commands/ShellBackendApp.h"
#include "commands/ShellEventSink.h"
#include "commands/ShellSetupApp.h"
#include "commands/ShellSurfaceEvents.h"
#include "config/BuiltinConfig.h"
#include "harness/HubFrameSaves.h"
#include "harness/claude/KeptClaude.h"
#include "harness/histories/OpencodeDb.h"
#include "harness/histories/SessionsSync.h"
#include "harness/models/ModelCatalogs.h"
#include "harness/registry/AgentDetection.h"
#include "harness/registry/AgentFilesInstall.h"
#include "harness/registry/AgentStatusCache.h"
#include "harness/registry/AntigravityAdapter.h"
#include "harness/registry/NewChatAgent.h"
#include "platform/AudioDevices.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/Desktop.h"
#include "platform/DesktopNotifications.h"
#include "platform/EnvVars.h"
#include "platform/GitStatus.h"
#include "platform/GlobalHotkeys.h"
#include "platform/LoginItem.h"
#include "platform/OldApiKeys.h"
#include "platform/PathText.h"
#include "platform/ProcessInfo.h"
#include "platform/ProcessTree.h"
#include "platform/QuitJobs.h"
#include "platform/RequestQueue.h"
#include "platform/ScreenCapture.h"
#include "platform/TurnRegistry.h"
#include "shell/Shell.h"
#include "shell/SingleInstance.h"
#include "store/ChatTitles.h"
#include "store/ContextFigures.h"
#include "store/SaidPending.h"
#include "store/SessionListCache.h"
#include "surfaces/Attention.h"
#include "surfaces/Bubble.h"
#include "surfaces/LinkIconLearning.h"
#include "surfaces/NotchPlace.h"
#include "surfaces/NotchShade.h"
#include "surfaces/NotchShared.h"
#include "surfaces/NotchState.h"
#include "surfaces/NotchWatch.h"
#include "surfaces/SharedDesktop.h"
#include "surfaces/SurfaceEvents.h"
#include "surfaces/WindowMoves.h"
#include "terminal/TerminalTable.h"
#include "turn/AgentProcessEnd.h"
#include "turn/HotkeySettings.h"
#include "turn/InterruptedTurns.h"
#include "turn/PrDraftTurn.h"
#include "turn/QuestionFlow.h"
#include "turn/RequestSending.h"
#include "turn/ReviewFlow.h"
#include "turn/SelfStartedTurns.h"
#include "turn/VoiceChatChanges.h"
#include "turn/VoiceStop.h"
#include "turn/WatchState.h"
#include "voice/VoiceAudio.h"
#include "voice/VoiceDevices.h"
#include "voice/logs/VoicePaceFile.h"
#include "voice/audio/SileroModel.h"
#include "voice/delivery/SenderRoad.h"
#include "voice/tools/VoiceDelivery.h"
#include "voice/tools/AnswerTools.h"
#include "voice/live/HeardWords.h"
#include "voice/live/LiveSocket.h"
#include "voice/live/NetworkWatcher.h"
#include "voice/live/OfflineVoice.h"
#include "voice/live/ProjectCandidates.h"
#include "voice/live/RelayQueue.h"
#include "voice/tools/ToolDispatch.h"
#include "voice/VoiceConnectionNeighbours.h"
#include "voice/live/VoiceFloor.h"
#include "voice/live/VoiceRegistry.h"
#include "voice/VoiceStart.h"
#include "voice/tools/SpokenRouting.h"
#include "voice/routing/TalkChat.h"
#include "voice/routing/VoiceListings.h"
#include "voice/talkkey/TalkKey.h"
#include "workspace/GitRunner.h"
#include "workspace/GithubCli.h"
#include "workspace/SetupTable.h"
#include "workspace/WorkspaceWatch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace lumo::app::detail {

struct Wiring {
  explicit Wiring(Parts& parts);
  // Takes the wiring's hooks out of the parts and ends the parts' work that reaches the wiring,
  // then the turns and the runtime; the rest ends by its members' destructors.
  ~Wiring();
  Wiring(const Wiring&) = delete;
  Wiring& operator=(const Wiring&) = delete;
  // After the quit's wait: the turns still running get their moment to end (their local gits
  // ended meanwhile); true when one runs even then, waiting on something the quit can't end.
  bool turns_outlast_the_quit();

  Parts& p;
  AgentServices& agents;
  GitWiring git;
  WatchWiring watch;
  TitleWiring naming;
  // The chats whose context is being compacted.
  store::CompactingChats compacting;
  // The windows as the waiting chats' notifications see them: the voice's active chat, the hub
  // window, and the hub opened on a clicked notification's chat.
  struct NotificationWindows final : surfaces::AttentionWindows {
    Wiring& w;
    explicit NotificationWindows(Wiring& wiring) : w(wiring) {}
    std::optional<std::string> active_chat_id() override;
    bool hub_window_visible() override;
    void open_chat(const std::string& fold, const std::string& sid) override;
  } notification_windows{*this};
  AttentionWiring waiting;
  // The agents' questions and permission requests: the cards, the question window, the bridge.
  HelperRequests helper_requests;
  // The agent turns: the typed requests' road to the chats' agents.
  std::unique_ptr<TurnWiring> turn_wiring;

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

  // What making a chat active brings along (the last state, the sweep, the voices), through the
  // context once it is made.
  commands::ContextChatSides chat_sides;
  GroupServices services;
  commands::CommandContext context;
  // The voice's side, which opens and makes chats through the turn group's chat operations.
  VoiceWiring voice;

  commands::CommandRegistry registry{context};
  // What the windows' close, frame and destroy events reach (put on the shell by the wiring).
  WiringWindowEvents window_services{p, *this};
  // What the quit reaches beyond the commands' services: the agents' kept processes, the voice's
  // relays, the restart and the quit wait's thread (joined before the context goes).
  struct RestartApp final : commands::AppRestart {
    App& handle;
    explicit RestartApp(App& app) : handle(app) {}
    void restart_app() override { app::restart_app(handle); }
  } app_restart{p.handle.app};
  commands::AppQuitNeeds quit_needs{p.running.claude_processes, p.live.voice_relays, app_restart, p.log};
  // The network watcher, told to the voice's wait, the windows and the public model list.
  voice::live::NetworkWatcher network_watcher{
      {.wake = p.live.network_change,
       .events = p.windows.window_events,
       .log = p.log,
       .network_changed = [this] { agents.public_models.network_changed(); }}};
  // The quit sequence's decision on an exit request: the quit window, or the quit at once.
  void request_quit() { commands::request_quit(context); }
  // The tray's icon and menu; its items go where the notch bar's menu sends its own.
  struct TrayChoices final : shell::TrayListener {
    Wiring& w;
    explicit TrayChoices(Wiring& wiring) : w(wiring) {}
    void item_chosen(std::string_view id) override { commands::on_menu_event(w.context, id); }
    void icon_event(const shell::TrayIconEvent& event) override { app::on_tray_icon_event(w.p.handle.app, event); }
  } tray_choices{*this};
  Result<void> build_tray() { return app::build_tray(p.handle.app, tray_choices); }
  // The chains' steps switch agents through the chats' own switch, and refuse agents that are not
  // installed.
  struct ChainAgentSwitch final : chains::ChainAgents {
    Wiring& w;
    explicit ChainAgentSwitch(Wiring& wiring) : w(wiring) {}
    Result<records::Session> switch_agent(std::string_view folder, const turn::AgentSwitch& request) override;
    bool installed(records::HarnessId id) override;
  } chain_agents{*this};
  // Offered once, on a start after onboarding: open at login.
  void offer_login_item() {
    platform::offer_login_item(platform::LoginItem::of_current_user(p.clock, p.log), p.data, p.log);
  }
};

}  // namespace lumo::app::detail
