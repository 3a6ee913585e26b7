// Every group's services as the command tests hand them to a context: real objects that do nothing
// until a test drives them, and stand-ins that do nothing at all. A test swaps in its own part by
// setting that part's slot and calling rewire() (the fixtures' calls rewire by themselves): the
// context keeps referring to the same services objects, which are made again from the slots.
#pragma once

#include "QuietVoice.h"
#include "StandIns.h"
#include "TestProgramLookups.h"
#include "backend/AnalyticsQueue.h"
#include "backend/HttpClient.h"
#include "backend/ServerClient.h"
#include "backend/Signin.h"
#include "backend/Updates.h"
#include "base/Assert.h"
#include "base/Runtime.h"
#include "chains/AutoContinue.h"
#include "chains/LoopTurns.h"
#include "chains/Services.h"
#include "commands/AppWindows.h"
#include "commands/BoardVisibility.h"
#include "commands/ChatSideWork.h"
#include "commands/CommandContext.h"
#include "commands/ContextChatSides.h"
#include "commands/HubHandOver.h"
#include "commands/LastStateRestore.h"
#include "commands/TurnActivity.h"
#include "config/BuiltinConfig.h"
#include "harness/accounts/AccountSignIn.h"
#include "harness/accounts/AccountStore.h"
#include "harness/accounts/UsageRefresh.h"
#include "harness/histories/AgentHistoryCut.h"
#include "harness/models/ClaudeContext.h"
#include "harness/models/ClaudeVersions.h"
#include "harness/models/ContextWindowTable.h"
#include "harness/models/ModelCatalogs.h"
#include "harness/models/ModelLimits.h"
#include "harness/registry/AgentStatusCache.h"
#include "harness/registry/AntigravityConnect.h"
#include "platform/Analytics.h"
#include "platform/ChildRegistry.h"
#include "platform/ChildSearchPath.h"
#include "platform/DataFolder.h"
#include "platform/GitDiscovery.h"
#include "platform/GitStatus.h"
#include "platform/GlobalHotkeys.h"
#include "platform/LiveEvents.h"
#include "platform/PathText.h"
#include "platform/ProgramContext.h"
#include "platform/RequestQueue.h"
#include "platform/TurnClaims.h"
#include "platform/TurnNeighbours.h"
#include "platform/TurnRegistry.h"
#include "platform/TurnStop.h"
#include "shell/Shell.h"
#include "snapshot/Services.h"
#include "store/AgentCatalogSnapshot.h"
#include "store/AgentIndexCache.h"
#include "store/ChatTitles.h"
#include "store/ChatsBeingMade.h"
#include "store/ContextFigures.h"
#include "store/ContextReport.h"
#include "store/EventSink.h"
#include "store/Rescan.h"
#include "store/SessionListCache.h"
#include "surfaces/Attention.h"
#include "surfaces/Bubble.h"
#include "surfaces/LinkIconLearning.h"
#include "surfaces/NotchInputCommands.h"
#include "surfaces/NotchPlace.h"
#include "surfaces/NotchShade.h"
#include "surfaces/NotchShape.h"
#include "surfaces/NotchShared.h"
#include "surfaces/NotchState.h"
#include "surfaces/Services.h"
#include "surfaces/SharedDesktop.h"
#include "surfaces/WatchValues.h"
#include "surfaces/WindowMoves.h"
#include "terminal/RunScripts.h"
#include "terminal/ScriptRunners.h"
#include "terminal/Services.h"
#include "terminal/TerminalTable.h"
#include "terminal/TerminalWindows.h"
#include "turn/AskState.h"
#include "turn/ChatRelay.h"
#include "turn/ProjectReadStart.h"
#include "turn/QuestionFlow.h"
#include "turn/RequestBridge.h"
#include "turn/RequestSending.h"
#include "turn/ReviewFlow.h"
#include "turn/ReviewState.h"
#include "turn/SessionEvents.h"
#include "turn/SlashCommandCache.h"
#include "turn/StoreChatFacts.h"
#include "turn/TurnAccounts.h"
#include "turn/TurnNeighbours.h"
#include "turn/TurnRunner.h"
#include "turn/WatchState.h"
#include "voice/VoiceDevices.h"
#include "voice/routing/ProjectVocabulary.h"
#include "workspace/GitRunner.h"
#include "workspace/GithubCli.h"
#include "workspace/PrDraftAgent.h"
#include "workspace/SetupRun.h"
#include "workspace/SetupTable.h"
#include "workspace/UserEdits.h"
#include "workspace/WorkspaceArchive.h"
#include "workspace/WorkspaceRemoval.h"
#include "workspace/WorkspaceRestores.h"

#include <memory>
#include <optional>

namespace lumo::testing {

// What each group's services refer to; a test points a slot at its own part.
struct ServiceSlots {
  platform::GitStatus* git_status;
  // Pointing this slot elsewhere changes what the services hand out, not what the ready-made parts
  // hold: m_queue, m_claims, m_runner and m_sender keep the m_turns they were constructed with. A
  // test that needs them on its own registry has to swap those parts too.
  platform::TurnRegistry* turns;
  platform::RequestQueue* request_queue;
  platform::LiveEvents* live_events;
  // Starts as m_window_events, which goes through the context's shell. Parts made in the
  // constructor, such as m_statuses, m_sender and m_session_events, hold m_events instead, so
  // their events don't come through this slot.
  store::EventSink* events;
  store::ChatTitles* titles;
  store::CompactingChats* compacting;
  store::SessionsSync* sessions_sync;
  store::AgentIndexCache* agent_index;
  store::SessionListCache* chat_lists;
  store::AgentReadinessSource* agent_readiness;
  store::AgentAccounts* agent_accounts;
  const workspace::GitRunner* git;
  // Read by the workspace services and by the automatic continuation. The turns and the agents
  // report to NoAnalytics objects of their own, so a recorder put here doesn't see what they
  // report.
  platform::Analytics* analytics;
  workspace::UserEditTable* user_edits;
  // Goes to the workspace services and to the continuation's turns. m_setup_runner, m_sender and
  // m_reviews stay on m_setup_table, so a test that swaps the table alone splits the two sides.
  workspace::SetupTable* setup_table;
  workspace::SetupRunner* setup_runner;
  workspace::SnapshotServices* snapshots;
  workspace::RunningTurns* running_turns;
  workspace::ChatActivity* chat_activity;
  workspace::WorkspaceArchiver* archiver;
  const workspace::RemovalContext* removal;
  workspace::GithubCli* github;
  const harness::HistoryCutContext* history_cut;
  harness::AgentStatusCache* agent_statuses;
  harness::ModelCatalogs* catalogs;
  const harness::ClaudeContextRun* claude_context;
  harness::AccountStore* account_store;
  const harness::AccountSignIn* sign_in;
  harness::AccountUsageProbe* usage_probe;
  harness::AntigravityConnect* antigravity;
  // m_signin, m_voice_devices and the quiet voice were constructed with m_analytics_queue and
  // don't follow this slot.
  backend::AnalyticsQueue* analytics_queue;
  backend::HttpClient* http;
  // None: no client of the server, as where none could start.
  backend::ServerClient* backend_client = nullptr;
  // None: a sign-in over no client, which fails at once.
  backend::Signin* signin = nullptr;
  // None: updates that are refused.
  backend::UpdateControl* updates = nullptr;
  turn::RequestSender* sender;
  // The continuation's turns run through this runner as well, since make_services() builds
  // m_loop_turns from the slot. m_sender keeps m_runner, so a test that sends requests through its
  // own runner has to set the sender too.
  turn::TurnRunner* runner;
  turn::ProjectReadStarter* project_reads;
  turn::SlashCommandCache* slash_commands;
  turn::ActiveChat* active_chat;
  turn::VoiceRelay* voice;
  turn::QuestionFlow* questions;
  turn::ReviewState* review;
  turn::ReviewFlow* reviews;
  turn::WatchState* watch;
  commands::AppWindows* windows;
  commands::HubHandOver* hub;
  commands::LastStateRestore* last_state;
  commands::ChatSideWork* side_work;
  const surfaces::LinkIconSource* link_icons;
  surfaces::AttentionMap* attention;
  surfaces::NotchPlacer* notch_place;
  surfaces::NotchShared* notch;
  surfaces::NotchShade* shade;
  surfaces::NotchInputCommands* notch_input;
  commands::BoardToggleSource* board_source;
  workspace::PrDraftAgent* pr_draft_agent;
  // The mute saver is attached to m_voice_devices alone; devices that a test puts here save their
  // mutes only if the test attaches a saver to them.
  voice::VoiceDevices* voice_devices;
  // None: the program's talk key is left out.
  // None: a talk key that never arms.
  voice::TalkKey* talk_key = nullptr;
  // None: an empty vocabulary, whose code names count for nothing when a chat is named by voice.
  voice::routing::ProjectVocabulary* vocabulary = nullptr;
  // None: shortcuts that are never taken.
  platform::GlobalHotkeys* hotkeys = nullptr;
  // None: no chains run, every action is refused.
  turn::ChainActions* chains = nullptr;
  // None: the quit without kept processes, voice, restart or wait thread.
  commands::QuitNeeds* quit = nullptr;
  // None: no folder watchers to refresh.
  commands::ProjectWatches* project_watches = nullptr;
  // Compares the addresses in the slots, not the parts behind them: changing a part in place calls
  // for no rewiring, pointing a slot at another object does. Being defaulted, it takes in a newly
  // added slot by itself.
  bool operator==(const ServiceSlots&) const = default;
};

// Owns a full set of parts and hands them out as the services of one context. The constructor
// makes the parts and fills the inherited slots, context() adds what needs the shell and builds
// the services, and rewire() builds them again after a slot changed. The parts refer to one
// another, so declaration order matters twice: a part is made after those it uses and is destroyed
// before them.
class StandInServices : public ServiceSlots {
 public:
  // All must outlive the services.
  StandInServices(const platform::DataFolder& data, const workspace::GitRunner& git, base::Runtime& runtime,
                  base::Clock& clock, base::Logger& log);
  // The parts and slots hold the addresses of other members, so a copy would still point into the
  // object it was copied from.
  StandInServices(const StandInServices&) = delete;
  StandInServices& operator=(const StandInServices&) = delete;

  // A context over these services and the shell, which must outlive them. Call it once.
  commands::CommandContext context(shell::Shell& shell);
  // Makes the services again from the slots when a slot changed since they were last made. Call it
  // only while no command runs.
  void rewire();

 private:
  const platform::DataFolder& m_data;
  // Still null while m_window_events, m_surface_events and m_terminal_events are constructed from
  // it, so none of them can send anything until context() has set it. rewire() also takes null to
  // mean that there is no context yet.
  shell::Shell* m_shell = nullptr;  // the context's, once it is made
  base::Runtime& m_runtime;
  base::Clock& m_clock;
  base::Logger& m_log;

  // The platform's.
  platform::GitLocator m_git_locator;
  // Stays above m_git_status, which is given it as its probe.
  stand_in::NoGitFound m_no_git;
  platform::GitStatus m_git_status;
  stand_in::NoGlobalHotkeys m_no_hotkeys;
  stand_in::NoAgentProcesses m_agent_processes;
  platform::NoKeptClaudeProcesses m_kept;
  // The registry under much of what follows: the queue, the claims, the running turns, the runner,
  // the sender, the chat facts and the reviews are all constructed over it, so it has to come
  // before them.
  platform::TurnRegistry m_turns;
  platform::RequestQueue m_queue;
  // A NoAnalytics for the turn claims alone. The workspaces, the agents and the turns each have
  // another, so that replacing one group's recorder leaves the others as they are.
  platform::NoAnalytics m_stalls;
  platform::NoFinishedTurnRecords m_finished;
  platform::TurnClaims m_claims;
  platform::LiveEvents m_live;
  platform::ChildRegistry m_children;
  // The store's.
  stand_in::DroppedEvents m_events;
  // The store's events to the windows, as the application sends them: through the context's shell.
  stand_in::ContextShellEvents m_window_events{m_shell};
  stand_in::NoTitleHooks m_title_hooks;
  store::ChatTitles m_titles;
  store::CompactingChats m_compacting;
  store::NoSessionsSync m_sessions_sync;
  store::AgentIndexCache m_agent_index;
  store::SessionListCache m_chat_lists;
  stand_in::DefaultAgentReady m_readiness;
  store::NoAgentAccounts m_agent_accounts;
  // The workspaces'.
  platform::NoAnalytics m_analytics;
  workspace::UserEditTable m_user_edits;
  // m_setup_runner writes its runs into this table, so the table is declared first; m_sender and
  // m_reviews get its address later.
  workspace::SetupTable m_setup_table{m_analytics};
  workspace::SetupRunner m_setup_runner;
  // Made before m_restores and m_removal, which both take the object behind this pointer;
  // resetting it later would leave them with a dangling reference.
  std::unique_ptr<workspace::SnapshotServices> m_snapshots;
  commands::RegistryRunningTurns m_running_turns;
  // Is given the addresses of m_terminal_table and m_run_table, which are declared much further
  // down and don't exist yet at that moment. Its constructor may keep these addresses but must not
  // use what they point at.
  commands::RegistryChatActivity m_chat_activity;
  workspace::WorkspaceRestores m_restores;
  // Brings together the data folder, git, the snapshots and m_restores; m_archive is then built
  // over this same object, so archiving and the removal slot share one set of parts.
  workspace::RemovalContext m_removal;
  workspace::WorkspaceArchive m_archive;
  workspace::GithubCli m_github;
  // The agents'. Nothing is installed: the program search looks nowhere.
  platform::ProgramContext m_programs;
  // The terminals and the script runs look programs up through this, and so meet the same empty
  // search path as the agents.
  lumo::testing::ProgramLookupsOver m_program_lookups{m_programs};
  // One object stands for the accounts in the history cut, the statuses, the context window table
  // and the catalogs, so it is declared above them.
  harness::NoAccounts m_no_accounts;
  harness::HistoryCutContext m_history_cut;
  stand_in::NoAgentProbes m_probes;
  harness::NoAgentUpdates m_updates;
  harness::NoModelRefresh m_model_refresh;
  platform::NoAnalytics m_agent_analytics;
  harness::AgentStatusCache m_statuses;
  // Declared above m_catalogs, which is given the client itself. The http slot starts with the
  // same client, so the catalogs and the backend services share it until a test sets the slot.
  std::unique_ptr<backend::HttpClient> m_http;
  harness::ContextWindowTable m_windows_table;
  // Its lookup returns an empty optional, so no installed version is ever reported to the
  // catalogs.
  harness::ClaudeCliVersion m_claude_version;
  harness::NoModelCatalogSources m_no_catalog_sources;
  harness::ModelCatalogs m_catalogs;
  harness::NoClaudeContextNeeds m_claude_needs;
  harness::ClaudeContextRun m_claude_context;
  harness::AccountStore m_account_store;
  harness::AccountSignIn m_sign_in;
  stand_in::NoUsageProbe m_usage_probe;
  stand_in::ProgramsWithoutRelease m_antigravity_system{m_programs};
  // Where the data folder has no home, its sign-in gets an empty path as home. It works over the
  // same account store and statuses that the slots start with.
  harness::AntigravityConnect m_antigravity;
  // The backend's.
  backend::NoAnalyticsSender m_analytics_sender;
  backend::AnalyticsQueue m_analytics_queue;
  // Serves while the signin slot is null. With no client behind it, signin_start answers that the
  // credential vault could not be opened, which StandInAnswersTest expects word for word.
  backend::Signin m_signin{nullptr, m_analytics_queue, m_clock, m_log};
  backend::NoUpdates m_no_updates;
  backend::NoServer m_no_server;
  // The turns'.
  turn::SessionEvents m_session_events;
  // The hooks the runner calls, an interface apart from the actions of m_no_chains and the steps
  // of m_chain_steps. Setting the chains slot replaces the actions and leaves these hooks in the
  // runner.
  turn::NoChainHooks m_chains;
  turn::NoVoiceRelay m_voice;
  platform::NoAnalytics m_turn_analytics;
  turn::NoQuestionCards m_question_cards;
  turn::NoHistorySync m_history;
  stand_in::NoActiveChat m_active_chat;
  // The chats being made, a real registry: the makers and the sweep share it as in the application.
  store::ChatsBeingMade m_chats_being_made;
  turn::NoTurnAccounts m_turn_accounts;
  turn::NoTurnWorkspace m_turn_workspace;
  turn::NoTurnAgentSide m_turn_agent_side;
  turn::NoChatAttention m_turn_attention;
  turn::NoChainSteps m_chain_steps;
  turn::NoTurnFollowUps m_turn_follow_ups;
  turn::NoSinkNeighbours m_sink_neighbours;
  turn::TurnRunner m_runner;
  turn::SlashCommandCache m_slash_commands;
  // Joins the real queue, registry, runner and setup table, and the address of m_slash_commands,
  // so it comes after all of them.
  turn::RequestSender m_sender;
  stand_in::NoProjectReads m_reads;
  turn::ProjectReadStarter m_project_reads;
  // The question flow and the bridge both read chats through this one object, and so agree on the
  // facts of a chat.
  turn::StoreChatFacts m_chat_facts;
  stand_in::QuietAsk m_ask;
  turn::AskState m_cards;
  turn::QuestionFlow m_questions;
  stand_in::NoOwnTools m_own_tools;
  // Passes requests on to m_questions, and m_watch is made over it in turn: the three have to stay
  // in this order.
  turn::RequestBridge m_bridge;
  // Takes the clock's wall time once, when it is constructed. A test that moves the clock
  // afterwards doesn't change that moment.
  turn::WatchState m_watch;
  turn::ReviewState m_review;
  stand_in::QuietReview m_review_window;
  turn::ReviewFlow m_reviews;
  turn::NoChainActions m_no_chains;
  // What making a chat active brings along, through the context once it is made.
  commands::ContextChatSides m_chat_sides;
  // The application's own.
  stand_in::NoWindows m_app_windows;
  commands::HubHandOver m_hub;
  commands::QuittingRestoreNeeds m_restore_needs;
  // Starts with no state to restore, as its second argument is std::nullopt, but over the real
  // data folder. The mutes saved through m_last_state_mutes end up here.
  commands::LastStateRestore m_last_state;
  // As the application wires it: every mute is kept in the last state.
  struct LastStateMutes final : voice::MuteSaver {
    commands::LastStateRestore& last_state;
    // Keeps a reference, so the restore has to be declared before this object, as m_last_state is.
    explicit LastStateMutes(commands::LastStateRestore& restore) : last_state(restore) {}
    // Passes the mute straight on, so the devices need to know only the MuteSaver interface and
    // not the restore behind it.
    void mute_saved(bool muted) override { last_state.save_last_state_muted(muted); }
  } m_last_state_mutes{m_last_state};
  stand_in::NoSideWork m_side_work;
  surfaces::LinkIconSource m_link_icons = surfaces::LinkIconSource::standard();
  // The chats waiting for the user; no desktop shows their notifications.
  surfaces::NoAttentionWindows m_attention_windows;
  // Reads chats from m_chat_lists directly. A test that points the chat_lists slot at another
  // cache has to bring its own attention map if the two should agree.
  surfaces::AttentionMap m_attention;
  // The notch bar's: its record and values, no bubble, events through the context's shell, and no
  // desktop (a test that places the bar points the slot at a placer on its own desk); no worker
  // reads them.
  surfaces::NotchClock m_notch_clock{m_clock};
  surfaces::NotchState m_notch_state{m_notch_clock};
  // The bar's values, shared by the placer, the input commands and the bubble. Each holds this
  // object directly, so a test that sets the notch slot alone leaves them on this one.
  surfaces::NotchShared m_notch;
  surfaces::NotchShade m_shade{m_notch_clock};
  surfaces::NoBubbleFollow m_bubble_follow;
  surfaces::NoNotchShapeFollow m_shape_follow;
  stand_in::ContextShellSurfaceEvents m_surface_events{m_shell};
  // The braces fill the placer's parts by position, so their order matters. All of them are
  // declared above, and the second argument is what answers when the placer asks for a desktop.
  surfaces::NotchPlacer m_notch_place{{m_notch_state, m_notch, m_bubble_follow, m_surface_events, m_shape_follow},
                                      stand_in::no_desktop};
  surfaces::NotchInputCommands m_notch_input{m_notch, m_notch_state, stand_in::no_desktop};
  commands::BoardToggleSource m_board_source;
  stand_in::NoDraftAgent m_pr_draft_agent;
  // The voice's: no sound server answers.
  voice::VoiceDevices m_voice_devices;
  // A live voice nobody is signed in to and a talk key that never arms.
  stand_in::QuietVoice m_quiet_voice{m_data, m_voice_devices, m_events, m_analytics_queue, m_clock, m_log};
  // Real, but nothing fills it here, so it stays empty. It takes the place of a null vocabulary
  // slot.
  voice::routing::ProjectVocabulary m_vocabulary;
  // The desktop surfaces': no desktop answers; the bubble and the window moves are made with the
  // context's shell.
  surfaces::WatchValues m_watch_values;
  // One desktop for both the bubble and the window moves, which therefore find the same thing when
  // they ask for it.
  surfaces::SharedDesktop m_desk{stand_in::no_desktop};
  // Empty until context(), because the bubble needs the shell and the constructor has none.
  // m_moves waits for the same reason.
  std::optional<surfaces::Bubble> m_bubble;
  std::optional<surfaces::WindowMoves> m_moves;

  // The slots as they stood when the services were last made. Its pointers mean nothing until
  // make_services() has run once; rewire() checks m_shell first and so doesn't compare them
  // earlier.
  ServiceSlots m_wired;
  // This and the other optional services are empty until make_services() first runs, and must not
  // be dereferenced before. Later runs replace the value inside the same optional, so its address
  // holds.
  std::optional<platform::Services> m_platform_services;
  std::optional<store::Services> m_store_services;
  std::optional<workspace::Services> m_workspace_services;
  std::optional<harness::Services> m_harness_services;
  std::optional<backend::Services> m_backend_services;
  std::optional<turn::Services> m_turn_services;
  std::optional<voice::Services> m_voice_services;
  std::optional<commands::AppServices> m_app_services;
  // Made once by context() and left alone by make_services(): the bubble and the window moves have
  // no slots, so nothing about them can change.
  std::optional<surfaces::Services> m_surfaces_services;
  // The terminals group's: windows over a search path of their own, nothing opened until a test
  // asks.
  platform::ChildSearchPath m_terminal_search_path{""};
  // Reads m_statuses and m_git_status themselves, not the slots, so a test that swaps either slot
  // doesn't change what these windows see.
  terminal::TerminalWindows m_terminal_windows{{m_events, m_statuses, m_git_status, m_terminal_search_path,
                                                m_program_lookups, m_clock, m_log},
                                               m_data};
  // Terminals whose events reach the pages through the shell.
  stand_in::ContextShellEvents m_terminal_events{m_shell};
  // Its events go through the shell, unlike those of the terminal windows above, which go to
  // m_events.
  terminal::TerminalTable m_terminal_table{{m_terminal_events, m_data, m_program_lookups, m_clock, m_log}};
  // Runs whose events reach the pages through the shell; made in the constructor (they need git).
  terminal::ScriptFiles m_run_script_files{m_data};
  terminal::RunTable m_run_table;
  // Needs no optional: the terminals have neither slots nor a need for the shell when they are
  // made, so this is built once with the object and passed to the context as it is.
  terminal::Services m_terminal_services{m_terminal_windows, m_terminal_table, m_run_table};
  // The chains group's: continuations as turns of the slots' runner; no thread looks for due
  // plans until a test starts one.
  std::optional<chains::RunnerLoopTurns> m_loop_turns;
  // Declared after m_loop_turns so that it is also destroyed first, the same order that
  // make_services() keeps when it replaces the two.
  std::optional<chains::AutoContinue> m_auto_continue;
  std::optional<chains::Services> m_chains_services;

  void make_services();
};

// The initialisers run in the order in which the members are declared, whatever order this list
// has, so a new part belongs below the ones it uses. git is not kept as a member; the slot and the
// parts hold the caller's object, which is why it must outlive this one.
inline StandInServices::StandInServices(const platform::DataFolder& data, const workspace::GitRunner& git,
                                        base::Runtime& runtime, base::Clock& clock, base::Logger& log)
    : m_data(data),
      m_runtime(runtime),
      m_clock(clock),
      m_log(log),
      m_git_locator(data, platform::native_path_style(), clock, log),
      m_git_status(m_git_locator, clock, log,
                   {.probe = m_no_git}),
      m_turns(clock, log, m_agent_processes, m_kept),
      m_queue(m_turns, clock),
      m_claims(m_turns, m_queue, clock, m_stalls, m_finished),
      m_live(clock),
      m_children(clock, log),
      m_titles(data, m_title_hooks),
      m_agent_index(std::nullopt, clock, log),
      m_readiness(data),
      m_setup_runner(workspace::SetupContext{data, git}, m_setup_table),
      m_snapshots(snapshot::make_snapshot_services(git, data)),
      m_running_turns(m_turns),
      m_chat_activity(m_turns, nullptr, {.terminals = &m_terminal_table, .runs = &m_run_table}),
      m_restores(data, git, *m_snapshots),
      m_removal{{data, git, *m_snapshots}, m_restores, {}},
      m_archive(m_removal),
      m_github(data, git, nullptr, clock, log),
      m_programs([&] {
        platform::ProgramContext programs = platform::ProgramContext::native(nullptr, clock, log);
        // Without this, a program installed on the machine could be found and started, and a
        // test's outcome would depend on where it runs.
        programs.search_path.clear();
        // The home comes from the test's data folder, the one m_account_store uses too, so
        // programs and accounts look in the same place.
        programs.home = data.home();
        return programs;
      }()),
      m_history_cut{.data = data,
                    .accounts = m_no_accounts,
                    .programs = m_programs,
                    .children = m_children,
                    .app_version = config::kVersion},
      m_statuses(
          {m_probes, m_no_accounts, m_updates, m_model_refresh, m_agent_analytics, m_events, clock, log}),
      m_http([&] {
        auto made = backend::HttpClient::create(runtime, log);
        // The client's creation can fail; checking here stops the run with a clear message before
        // the next line takes the value out of the result.
        LUMO_ASSERT(made.has_value(), "the tests' HTTP client starts");
        return std::move(*made);
      }()),
      m_windows_table(data, m_no_accounts),
      m_claude_version(clock, [] { return std::optional<std::string>(); }),
      m_catalogs({.data = data,
                  .accounts = m_no_accounts,
                  .windows = m_windows_table,
                  .claude_version = m_claude_version,
                  .http = *m_http,
                  .hosts = {},
                  .sources = m_no_catalog_sources}),
      m_claude_context{data, m_programs, m_children, m_claude_needs, clock, log},
      m_account_store(harness::AccountStoreOptions{.home = data.home()}, clock, log),
      m_sign_in(m_account_store, m_programs, {}),
      m_antigravity({.sign_in = {.home = data.home().value_or(std::filesystem::path())},
                     .system = m_antigravity_system,
                     .accounts = m_account_store,
                     .statuses = m_statuses,
                     .events = m_events,
                     .runtime = runtime,
                     .log = log}),
      m_analytics_queue(data, m_analytics_sender),
      m_session_events(data, m_live, m_events),
      m_runner(turn::TurnServices{.data = data,
                                  .clock = clock,
                                  .log = log,
                                  .turns = m_turns,
                                  .claims = m_claims,
                                  .events = m_session_events,
                                  .drivers = {},
                                  .chains = m_chains,
                                  .voice = m_voice,
                                  .analytics = m_turn_analytics,
                                  .questions = m_question_cards,
                                  .history = m_history,
                                  .active = m_active_chat,
                                  .chats_being_made = m_chats_being_made,
                                  .accounts = m_turn_accounts,
                                  .workspace = m_turn_workspace,
                                  .agents = m_turn_agent_side,
                                  .attention = m_turn_attention,
                                  .chain_steps = m_chain_steps,
                                  .follow_ups = m_turn_follow_ups,
                                  .sink_neighbours = m_sink_neighbours}),
      m_slash_commands(data),
      m_sender(m_runner, m_queue, m_turns, &m_setup_table, m_events, m_turn_analytics, log,
               &m_slash_commands),
      m_project_reads(data, m_voice, m_reads, runtime, log),
      m_chat_facts(data, &m_turns, m_events),
      m_questions(m_cards, m_ask, m_chat_facts, log),
      m_bridge(m_questions, m_chat_facts, m_own_tools, clock, log),
      m_watch(data, m_bridge, clock.wall_now(), log),
      m_reviews(m_review, m_review_window, m_review_window, m_turn_analytics, data, &m_turns, &m_setup_table,
                log),
      m_last_state(m_restore_needs, std::nullopt, false, data),
      m_attention(surfaces::AttentionParts{.data = data,
                                           .git = git,
                                           .chats = m_chat_lists,
                                           .runtime = runtime,
                                           .clock = clock,
                                           .log = log,
                                           .events = m_events,
                                           .windows = m_attention_windows}),
      m_voice_devices({.connect = [] { return Result<std::shared_ptr<platform::AudioSystem>>(Error("no sound server in this test")); },
                       .data = data,
                       .events = m_events,
                       .analytics = m_analytics_queue,
                       .echo = records::new_echo_state(),
                       .clock = clock,
                       .log = log}),
      m_vocabulary({git, clock, log}),
      m_run_table({data, git, m_children, m_terminal_events, m_run_script_files, m_program_lookups, clock}) {
  // Done in the body, when both objects exist. The devices are declared after the saver and so are
  // destroyed before it, which keeps the reference valid for as long as they live.
  m_voice_devices.set_mute_saver(m_last_state_mutes);
  static_cast<ServiceSlots&>(*this) = ServiceSlots{.git_status = &m_git_status,
                                                   .turns = &m_turns,
                                                   .request_queue = &m_queue,
                                                   .live_events = &m_live,
                                                   .events = &m_window_events,
                                                   .titles = &m_titles,
                                                   .compacting = &m_compacting,
                                                   .sessions_sync = &m_sessions_sync,
                                                   .agent_index = &m_agent_index,
                                                   .chat_lists = &m_chat_lists,
                                                   .agent_readiness = &m_readiness,
                                                   .agent_accounts = &m_agent_accounts,
                                                   .git = &git,
                                                   .analytics = &m_analytics,
                                                   .user_edits = &m_user_edits,
                                                   .setup_table = &m_setup_table,
                                                   .setup_runner = &m_setup_runner,
                                                   .snapshots = m_snapshots.get(),
                                                   .running_turns = &m_running_turns,
                                                   .chat_activity = &m_chat_activity,
                                                   .archiver = &m_archive,
                                                   .removal = &m_removal,
                                                   .github = &m_github,
                                                   .history_cut = &m_history_cut,
                                                   .agent_statuses = &m_statuses,
                                                   .catalogs = &m_catalogs,
                                                   .claude_context = &m_claude_context,
                                                   .account_store = &m_account_store,
                                                   .sign_in = &m_sign_in,
                                                   .usage_probe = &m_usage_probe,
                                                   .antigravity = &m_antigravity,
                                                   .analytics_queue = &m_analytics_queue,
                                                   .http = m_http.get(),
                                                   .sender = &m_sender,
                                                   .runner = &m_runner,
                                                   .project_reads = &m_project_reads,
                                                   .slash_commands = &m_slash_commands,
                                                   .active_chat = &m_active_chat,
                                                   .voice = &m_voice,
                                                   .questions = &m_questions,
                                                   .review = &m_review,
                                                   .reviews = &m_reviews,
                                                   .watch = &m_watch,
                                                   .windows = &m_app_windows,
                                                   .hub = &m_hub,
                                                   .last_state = &m_last_state,
                                                   .side_work = &m_side_work,
                                                   .link_icons = &m_link_icons,
                                                   .attention = &m_attention,
                                                   .notch_place = &m_notch_place,
                                                   .notch = &m_notch,
                                                   .shade = &m_shade,
                                                   .notch_input = &m_notch_input,
                                                   .board_source = &m_board_source,
                                                   .pr_draft_agent = &m_pr_draft_agent,
                                                   .voice_devices = &m_voice_devices};
}

// Works from the shell outwards: first the surfaces that need it, then the services, then the
// context that refers to them, and last the chat sides that need the finished context. Slots set
// before this call need no rewire(), because the services are made from the slots as they stand
// now.
inline commands::CommandContext StandInServices::context(shell::Shell& shell) {
  // Comes first, so that the event parts that depend on it have a shell before anything made below
  // can send an event.
  m_shell = &shell;
  // Takes the notch parts from the members, not the slots, and isn't made again by rewire(). A
  // test's own notch values therefore don't reach this bubble.
  m_bubble.emplace(surfaces::Bubble::Parts{shell, m_notch_state, m_watch_values, m_notch, m_desk, m_log});
  m_moves.emplace(surfaces::WindowMoves::Parts{shell, m_desk, m_notch_state});
  // Dereferences both optionals, so it has to follow the two lines that fill them.
  m_surfaces_services.emplace(surfaces::Services{*m_bubble, *m_moves});
  // Has to run before the context is put together, which dereferences the optionals that this
  // fills.
  make_services();
  const commands::CommandContext made{shell,
                                  m_runtime,
                                  m_log,
                                  m_clock,
                                  m_data,
                                  *m_platform_services,
                                  *m_store_services,
                                  *m_workspace_services,
                                  *m_harness_services,
                                  *m_backend_services,
                                  *m_turn_services,
                                  *m_voice_services,
                                  *m_app_services,
                                  *m_surfaces_services,
                                  m_terminal_services,
                                  *m_chains_services};
  // Closes a circle: the turn services inside the context already refer to m_chat_sides, which in
  // turn needs the context. No chat may be made active before this line.
  m_chat_sides.attach(made);
  return made;
}

inline void StandInServices::rewire() {
  // Does nothing before context(), which makes the services anyway. Afterwards a changed slot, say
  // signin going from null to a test's object, makes the two sets unequal and the services are
  // built again; the next call finds them equal and leaves everything running, the continuation
  // included.
  if (m_shell && !(static_cast<const ServiceSlots&>(*this) == m_wired)) make_services();
}

// The context's references name the optionals' values, which are made again in place.
inline void StandInServices::make_services() {
  // Seen through this reference the object shows its slots alone, which keeps the parts a test may
  // have replaced apart from the members used directly below.
  const ServiceSlots& s = *this;
  m_platform_services.emplace(platform::Services{*s.git_status, *s.turns, *s.request_queue, *s.live_events,
                                                 s.hotkeys ? *s.hotkeys : m_no_hotkeys});
  // m_chats_being_made has no slot: the store services get the same registry that m_runner was
  // given, so both see the same chats being made.
  m_store_services.emplace(store::Services{*s.events, *s.titles, *s.compacting, *s.sessions_sync,
                                           *s.agent_index, *s.chat_lists, *s.agent_readiness,
                                           *s.agent_accounts, m_chats_being_made});
  m_workspace_services.emplace(workspace::Services{m_data, m_clock, m_log, *s.git, *s.analytics,
                                                   *s.user_edits, *s.setup_table, *s.setup_runner,
                                                   *s.snapshots, *s.running_turns, *s.chat_activity,
                                                   *s.archiver, *s.removal, *s.github, *s.pr_draft_agent});
  m_harness_services.emplace(harness::Services{*s.history_cut, *s.agent_statuses, *s.catalogs,
                                               *s.claude_context, *s.account_store, *s.sign_in,
                                               *s.usage_probe, *s.antigravity});
  // Each null slot falls back by itself: a test may set signin and leave backend_client null, and
  // then gets its own sign-in next to a server that isn't there.
  m_backend_services.emplace(backend::Services{*s.analytics_queue, *s.http,
                                               s.backend_client ? *s.backend_client : m_no_server,
                                               s.signin ? *s.signin : m_signin,
                                               s.updates ? *s.updates : m_no_updates});
  // Takes the store and workspace services made above, so it has to come after them; on the first
  // run their optionals would still be empty.
  m_turn_services.emplace(turn::Services{m_runtime, *m_store_services, *m_workspace_services, *s.sender, *s.runner,
                                         *s.project_reads, *s.slash_commands, *s.active_chat, *s.voice,
                                         *s.questions, *s.review, *s.reviews, *s.watch,
                                         s.chains ? *s.chains : m_no_chains, m_chat_sides});
  // The live voice has no slot and comes from m_quiet_voice whatever a test sets; devices, talk
  // key and vocabulary can be replaced.
  m_voice_services.emplace(voice::Services{.devices = *s.voice_devices,
                                           .live = m_quiet_voice.live,
                                           .talk_key = s.talk_key ? *s.talk_key : m_quiet_voice.talk_key,
                                           .vocabulary = s.vocabulary ? *s.vocabulary : m_vocabulary});
  m_app_services.emplace(
      commands::AppServices{*s.windows, *s.hub, *s.last_state, *s.side_work, *s.link_icons, *s.attention,
                            *s.notch_place, *s.notch, *s.shade, *s.notch_input, *s.board_source,
                            s.quit ? *s.quit : commands::no_quit_needs(), commands::no_chat_visits(),
                            s.project_watches ? *s.project_watches : commands::no_project_watches()});
  // The continuation goes first: its workers are joined before the turns it ran through go.
  m_auto_continue.reset();
  // Replaces the turns in place, which is allowed only because the continuation that used them is
  // gone by now. It takes the runner from the slot, so continuations follow a test's own runner.
  m_loop_turns.emplace(*s.runner, s.setup_table);
  // Takes events and analytics as pointers from the slots, so a test's own sink also receives what
  // the continuation sends.
  m_auto_continue.emplace(chains::AutoContinueServices{m_data, m_clock, m_log, s.events, s.analytics},
                          *m_loop_turns);
  // Comes after the new continuation, because it refers to the value inside that optional.
  m_chains_services.emplace(chains::Services{*m_auto_continue});
  // Copies the inherited slots alone. From here on rewire() measures changes against this set;
  // without it, each later call would build everything again and stop the continuation's workers.
  m_wired = *this;
}

}  // namespace lumo::testing
