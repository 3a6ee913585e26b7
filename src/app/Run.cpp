#include "app/Run.h"

#include "app/AgentServices.h"
#include "app/AgentWatcherHooks.h"
#include "app/AttachmentPreviews.h"
#include "app/App.h"
#include "app/AuxWindows.h"
#include "app/ChatTitleHooks.h"
#include "app/CommandLine.h"
#include "app/CliGithubSide.h"
#include "app/ContextSeams.h"
#include "app/HelperRequests.h"
#include "app/QueueAnalytics.h"
#include "app/Restart.h"
#include "app/SetupSequence.h"
#include "app/StartRecovery.h"
#include "app/StartRestoreNeeds.h"
#include "app/TestSwitches.h"
#include "app/TurnWiring.h"
#include "app/Watchers.h"
#include "app/WindowThread.h"
#include "backend/AnalyticsQueue.h"
#include "backend/ApiBase.h"
#include "backend/Backend.h"
#include "base/Clock.h"
#include "base/JsonWriter.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "commands/AllCommands.h"
#include "commands/BackendTitles.h"
#include "commands/ChatProcessEnding.h"
#include "commands/ChatSideWork.h"
#include "commands/CommandRegistry.h"
#include "commands/EmptyChatSweep.h"
#include "commands/HubHandOver.h"
#include "commands/LastStateRestore.h"
#include "commands/PullRequestWork.h"
#include "commands/ShellBackendApp.h"
#include "commands/ShellEventSink.h"
#include "commands/ShellSetupApp.h"
#include "commands/TurnActivity.h"
#include "config/AssetTable.h"
#include "config/BuiltinConfig.h"
#include "harness/AccountEnv.h"
#include "harness/AccountStore.h"
#include "harness/AgentDetection.h"
#include "harness/AgentFilesInstall.h"
#include "harness/AgentStatusCache.h"
#include "harness/AgentTitles.h"
#include "harness/AntigravityAdapter.h"
#include "harness/BoardAndStartFilters.h"
#include "harness/NewChatAgent.h"
#include "harness/SessionsSync.h"
#include "harness/claude/KeptClaude.h"
#include "platform/ChildAgentProcesses.h"
#include "platform/ChildRegistry.h"
#include "platform/ChildSearchPath.h"
#include "platform/DataFolder.h"
#include "platform/EnvVars.h"
#include "platform/Environment.h"
#include "platform/GitDiscovery.h"
#include "platform/GitStatus.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Home.h"
#include "platform/LiveEvents.h"
#include "platform/NetworkWatch.h"
#include "platform/PathText.h"
#include "platform/ProcessCommand.h"
#include "platform/ProcessInfo.h"
#include "platform/ProcessTree.h"
#include "platform/ProgramContext.h"
#include "platform/QuitJobs.h"
#include "platform/RequestQueue.h"
#include "platform/SecretServiceVaultStore.h"
#include "platform/SystemKind.h"
#include "platform/TurnClaims.h"
#include "platform/TurnNeighbours.h"
#include "platform/TurnRegistry.h"
#include "platform/Vault.h"
#include "platform/WindowFailure.h"
#include "shell/Shell.h"
#include "shell/SingleInstance.h"
#include "snapshot/PanicLog.h"
#include "snapshot/Services.h"
#include "store/AgentIndexCache.h"
#include "store/SessionListCache.h"
#include "store/ChatTitles.h"
#include "store/ContextFigures.h"
#include "store/EarlierDataFolders.h"
#include "store/ProjectFolders.h"
#include "store/Rescan.h"
#include "terminal/GitSetupStatus.h"
#include "turn/FinishedTurns.h"
#include "turn/HotkeySettings.h"
#include "turn/SelfStartedTurns.h"
#include "workspace/GitIdentity.h"
#include "workspace/WorkspacesSync.h"
#include "workspace/GitRunner.h"
#include "workspace/GithubCli.h"
#include "workspace/SetupRun.h"
#include "workspace/SetupTable.h"
#include "workspace/UserEdits.h"
#include "workspace/WorkspaceArchive.h"
#include "workspace/WorkspaceNaming.h"
#include "workspace/WorkspaceRestores.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace lumo::app {

namespace {

std::atomic<bool> g_quitting{false};

std::string env(std::string_view name) {
  return platform::env_value(name).value_or("");
}

std::uint16_t bridge_port(base::Logger& log) {
  std::string text = env("LUMO_BRIDGE_PORT");
  if (text.empty()) return 0;
  auto port = base::parse_decimal_digits(text);
  if (!port || *port > 65535) {
    log.line(fmt::format("[lumo] LUMO_BRIDGE_PORT {} is not a port; using any free port", text));
    return 0;
  }
  return static_cast<std::uint16_t>(*port);
}

// One line on standard output, at once.
void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool has_display() {
  return !env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty();
}

// The program's own page initialisation script: the product name and the system the pages pick
// their words by, as JSON strings.
std::string product_script() {
  std::string script = "window.__LUMO_PRODUCT__ = ";
  base::append_json_string(script, config::kProductName);
  script += ";\nwindow.__LUMO_SYSTEM__ = ";
  base::append_json_string(script, platform::system_kind());
  script += ";";
  return script;
}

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

}  // namespace

bool quitting() {
  return g_quitting.load();
}

void set_quitting() {
  g_quitting.store(true);
}

int run(std::span<const std::string> args) {
  base::Logger& log = base::Logger::standard();
  base::Clock& clock = base::Clock::system();
  const base::MonoTime started = clock.mono_now();
  // First of all, so that a fatal error anywhere later is in the error log.
  snapshot::install_panic_hook(platform::home_dir(), clock);
  // The process entry has refused what isn't an option already.
  const CommandLine command_line = parse_command_line(args).value_or(CommandLine{});
  const bool headless = command_line.headless;
  platform::start_child_thread(clock, log);

  // The data folder holds the sign-ins, the vault's index and the agents' requests: Lumo runs
  // only on a folder that is the user's alone.
  platform::DataFolder data = platform::DataFolder::of_current_user(clock, log);
  if (auto secured = data.secure_root(); !secured) {
    log.line(fmt::format("[lumo] Lumo can't use its data folder: {}", secured.error().message()));
    return 1;
  }
  // One running copy per user: a second start hands over to the first and ends.
  std::unique_ptr<shell::SingleInstance> instance;
  if (data.config_file_path() && data.root()) {
    std::error_code ec;
    shell::SecondStart start{{args.begin() + (args.empty() ? 0 : 1), args.end()},
                             std::filesystem::current_path(ec).string()};
    auto acquired = shell::SingleInstance::acquire(*data.root(), start, clock, log);
    if (!acquired) {
      log.line(fmt::format("[lumo] {}", acquired.error().message()));
      return 1;
    }
    if (auto* handed = std::get_if<shell::HandedOver>(&*acquired)) {
      log.line("[lumo] Lumo is already running: brought its window forward");
      // The running copy's address, as its own start printed it: the page holds the token, so
      // standard output only, never the log.
      if (!handed->address.empty()) print_line(fmt::format("Lumo is running at {}", handed->address));
      return 0;
    }
    instance = std::move(std::get<std::unique_ptr<shell::SingleInstance>>(*acquired));
  } else {
    log.line("[lumo] no home folder: running without the single-instance lock");
  }
  // Once this copy alone runs, before anything reads a project's data: data folders made under
  // the earlier folder key move to their current names.
  store::move_earlier_data_folders(data);
  // The search path every child gets, composed once before anything starts a child.
  platform::setup_child_path(platform::ChildSearchPath::process(), platform::ProgramContext::native(nullptr, clock, log),
                             clock, log);
  // A project's "req" folder that isn't the user's own private folder is never read.
  for (const store::RecentProject& project : store::recent_projects(data.read_config()))
    if (auto secured = data.secure_requests_folder(project.folder); !secured)
      log.line(fmt::format("[lumo] {}: the agents' requests are off in this project: {}", project.folder,
                           secured.error().message()));

  base::Runtime runtime(base::RuntimeOptions{}, log, clock);

  // The pictures the pages may load from disk.
  AttachmentPreviews previews(data, log);
  previews.allow_recent_projects();

  shell::ShellOptions options;
  options.runtime = &runtime;
  options.log = &log;
  options.assets = &config::embedded_assets();
  options.asset_scope = previews.scope();
  options.asset_refused = previews.refused();
  options.windows = config::builtin_config().windows;
  options.port = bridge_port(log);
  options.announce = print_line;
  options.handle_signals = true;
  options.trace = env("LUMO_BRIDGE_LOG") == "1";

  std::unique_ptr<shell::Shell> shell;
  if (!headless && has_display()) {
    auto gtk = shell::create_gtk_shell(options);
    if (gtk)
      shell = std::move(*gtk);
    else
      log.line(fmt::format("[lumo] the desktop shell could not start ({}): running headless",
                           gtk.error().message()));
  }
  if (!shell) {
    auto created = shell::create_headless_shell(options);
    if (!created) {
      log.line(fmt::format("[lumo] {}", created.error().message()));
      return 1;
    }
    shell = std::move(*created);
  }

  shell->add_init_script(product_script());
  // A project that joins the recent list may lie outside the home folder: its uploads become showable.
  shell->listen("lumo://project-changed", [&previews](const shell::Event&) { previews.allow_recent_projects(); });

  // Usage events stay on this machine: no sender is built yet. Every part records through the
  // interface it speaks, over this one queue.
  backend::NoAnalyticsSender analytics_sender;
  backend::AnalyticsQueue analytics_queue(data, analytics_sender);
  AppAnalytics analytics(analytics_queue);
  platform::WindowFailures window_failures(log, clock, platform::home_dir(), analytics.errors);
  WindowThread window_thread([&shell] { return shell->on_event_loop_thread(); },
                             [&window_failures](std::string_view label, std::string_view message) {
                               window_failures.report_window_open_failed(label, message);
                             },
                             log);
  RestartRequest restart;
  commands::HubHandOver hub_hand_over;
  App app{*shell, runtime, window_thread, log, clock, restart, &hub_hand_over};

  // The one git runner: the git the user pinned, and the user's identity on the commits it makes
  // (worked out by a runner of its own, which carries none).
  platform::GitLocator git_locator(data, platform::native_path_style(), clock, log);
  workspace::GitIdentity git_identity(data, workspace::GitRunner(clock, log, {.pinned_git = &git_locator}));
  // Network commands end with the quit rather than hold it up.
  platform::QuitJobs quit_jobs(clock);
  workspace::GitRunner git(clock, log, {.pinned_git = &git_locator, .identity = &git_identity, .quit_jobs = &quit_jobs});

  // Events for every window, sent while the shell is there (work still under way at close may
  // still end with one).
  commands::ShellEventSink window_events(*shell);
  // The helper tools and the skill the agents use, placed once per start in the background. The
  // trust table is shared with the permission cards' check of the agents' own helper calls.
  harness::HelperTrust helper_trust(clock);
  std::thread agent_files = base::spawn_named(
      "lumo-agent-files",
      [&] {
        harness::install_agent_files({data.home(), platform::current_program_path()}, helper_trust, clock,
                                     log);
      },
      log);
  workspace::UserEditTable user_edits;
  workspace::SetupTable setup_table;
  commands::ShellSetupApp setup_app(*shell, &analytics_queue);
  setup_table.set_app(setup_app);
  // The new workspaces' set-up (a fork's, a rerun's), on threads of its own; it ends them and
  // waits for them before the windows it reports to go.
  std::optional<workspace::SetupRunner> setup_runner;
  setup_runner.emplace(workspace::SetupContext{data, git}, setup_table);

  // The snapshot code, for checkpoints, turn diffs and the commands that put files back.
  auto snapshot_services = std::make_unique<snapshot::Services>(git, data);
  arm_test_switches(*snapshot_services);
  std::unique_ptr<workspace::SnapshotServices> snapshots = std::move(snapshot_services);
  // Restores and workspaces a crash cut short are settled while the rest is built, and before
  // any command can run or any turn take a checkpoint of a half-restored tree.
  std::thread start_recovery = base::spawn_named(
      "lumo-start-recovery", [&] { recover_at_start(data, git, *snapshots); }, log);
  // Removing and archiving workspaces (their last files kept in git first), and GitHub through its
  // command-line client.
  workspace::WorkspaceRestores workspace_restores(data, git, *snapshots);
  workspace::RemovalContext workspace_removal{{data, git, *snapshots}, workspace_restores, {}};
  workspace::WorkspaceArchive workspace_archive(workspace_removal);
  workspace::GithubCli github(data, git, &git_identity, clock, log);

  // The started children, and the running agent turns with the requests that wait for them. A
  // stop's steps reach the agent's processes through the children's registry, which therefore
  // outlives the turns (their destructor ends the stops still waiting).
  platform::ChildRegistry children(clock, log);
  platform::ChildAgentProcesses agent_processes(children);
  // The Claude Code driver's processes kept between turns, and the record each stopped turn
  // leaves for the voice's stop.
  harness::ClaudeProcesses claude_processes(children, clock, log);
  turn::FinishedTurns finished_turns;
  platform::TurnRegistry turns(clock, log, agent_processes, claude_processes);
  platform::RequestQueue request_queue(turns, clock);
  platform::TurnClaims turn_claims(turns, request_queue, clock, analytics.stalls, finished_turns);
  platform::LiveEvents live_events(clock);
  commands::RegistryRunningTurns running_turns(turns);
  // What a workspace's archive or removal ends first: its chats' kept Claude Code processes (no
  // in-app terminal or run script runs yet), then a bounded wait for the ended processes.
  commands::NoChatSideWork side_work;
  const commands::ChatProcessEnding process_ending{
      .data = data,
      .side_work = side_work,
      .end_kept_agent_process = [&claude_processes](std::string_view sid) {
        claude_processes.end_kept_claude_process(sid);
      },
      .wait_process_exit = [&clock](std::chrono::nanoseconds limit) {
        return platform::EndedJobs::process().wait_ended_jobs(limit, clock);
      },
      .log = log};
  commands::RegistryChatActivity chat_activity(turns, &process_ending);
  CliGithubSide github_side(github, git_identity);
  // The credential vault (loaded on first use) and the client of Lumo's server, which keeps the
  // sign-in's tokens in it and tells the windows when the account changes.
  platform::SecretServiceVaultStore vault_store{std::string(config::kIdentifier)};
  std::optional<platform::Vault> vault;
  std::unique_ptr<backend::Backend> backend_client;
  commands::ShellBackendApp backend_app(window_events);
  if (auto root = data.root()) {
    vault.emplace(vault_store, *root / "vault", clock, log, [&analytics_queue](std::string_view) {
      analytics_queue.track_error("secrets", "vault_unreadable", false, nlohmann::ordered_json::object());
    });
    auto made =
        backend::Backend::create(backend_app, runtime, clock, log, *vault, data,
                                 backend::BackendOptions{.api_base = backend::api_base_url(),
                                                         .app_version = std::string(config::kVersion),
                                                         .platform = std::string(platform::system_kind())});
    if (made)
      backend_client = std::move(*made);
    else
      log.line(fmt::format("[lumo] the client of Lumo's server could not start: {}", made.error().message()));
  }

  // The agents' accounts ("accounts.json", the connections' keys in the vault); Cursor's e-mail and
  // Antigravity's sign-in type come from the agents' own files.
  std::optional<std::filesystem::path> gemini_home;
  if (auto value = platform::EnvVars::process().get_non_blank("GEMINI_HOME")) gemini_home = *value;
  harness::AccountStore accounts(
      harness::AccountStoreOptions{
          .home = data.home(),
          .gemini_home = gemini_home,
          .vault = vault ? &*vault : nullptr,
          .cursor_email =
              [&clock](const std::filesystem::path& home) { return harness::auth_file_email(home, clock); },
          .antigravity_auth_type =
              [&clock](const std::filesystem::path& folder) {
                return harness::antigravity_auth_type(folder, clock);
              }},
      clock, log);

  // The agents' services (registry, updates, model catalogues, the drivers' neighbours), then the
  // folder watchers on a thread of their own: the store's, the workspaces', the agents' session
  // stores' and their install and sign-in files'. A rescan refreshes every project's workspace
  // statuses.
  auto made_services = AgentServices::create({data, accounts, vault ? &*vault : nullptr, children, turns,
                                              claude_processes, window_events, runtime, clock, log, analytics});
  if (!made_services) {
    log.line(fmt::format("[lumo] the agents' services could not start: {}", made_services.error().message()));
    agent_files.join();
    start_recovery.join();
    return 1;
  }
  std::unique_ptr<AgentServices> agent_services = std::move(*made_services);
  agent_services->start();
  GitAnnouncer git_announcer(*shell);
  // The git status probes the agents again when it changes: it goes before the agents' services.
  std::optional<platform::GitStatus> git_status;
  git_status.emplace(
      git_locator, clock, log,
      platform::GitStatus::Options{.hooks = {.rescan_agents =
                     [&agent_services] {
                       agent_services->registry.cache().invalidate_agent_statuses();
                       agent_services->registry.cache().rescan_agents_and_announce();
                     },
                 .recheck_claude_code =
                     [&agent_services] {
                       agent_services->registry.cache().quick_check_agent(true, records::HarnessId::Claude);
                     },
                 .setup_status =
                     [&] {
                       return terminal::git_setup_status(
                           platform::ProgramContext::native(&git_locator, clock, log));
                     },
                 .announce = [&git_announcer](
                                 const records::JsonValue& status) { git_announcer.announce(status); }}});
  store::AgentIndexCache agent_index(data);
  store::SessionListCache chat_lists;
  workspace::StatusWorkspacesSync workspaces_sync(git, data, window_events, clock);
  harness::StoreSessionsSync sessions_sync(data, agent_index, window_events, chat_lists);
  auto watchers = std::make_unique<Watchers>(data, window_events, workspaces_sync, sessions_sync, agent_index,
                                             clock, log);
  auto watcher_hooks = std::make_unique<AgentWatcherHooks>(*watchers, data, git, window_events, sessions_sync,
                                                           agent_index, agent_services->registry, clock, log);
  std::thread watchers_start = base::spawn_named(
      "lumo-watchers", [&watchers, &watcher_hooks] { watchers->start_watchers(watcher_hooks->hooks()); },
      log);

  // Chat titles and work names, asked of Lumo's server. Nobody can sign in yet, so titles fall back
  // to the request's first line. The start-up repair (title_recent_chats) waits for sign-in, so
  // the chats it retitles get generated titles, not the fallback for good.
  harness::AgentTitleWriter agent_titles(data.home(), accounts, log);
  ChatTitleHooks title_hooks(window_events, agent_titles);
  store::ChatTitles titles(data, title_hooks);
  workspace::WorkspaceNamer workspace_namer;
  commands::BackendTitles title_backend(backend_client.get());
  commands::TitleJobRunner title_jobs(commands::TitleJobServices{
      .runtime = runtime,
      .data = data,
      .titles = titles,
      .backend = title_backend,
      .work = {.git = git, .data = data, .namer = workspace_namer, .hooks = title_hooks,
               .analytics = &analytics.workspaces}});
  titles.set_job_starter(title_jobs);

  // The chats whose context is being compacted.
  store::CompactingChats compacting;

  // The agents' questions and permission requests: the cards, the question window, the bridge.
  HelperRequests helper_requests(app, data, turns, window_events, helper_trust, analytics);

  // The agent turns: the typed requests' road to the chats' agents.
  auto turn_wiring = std::make_unique<TurnWiring>(TurnParts{
      data, runtime, clock, log, turns, turn_claims, request_queue, live_events, window_events, claude_processes,
      *agent_services, accounts, analytics, git, snapshots.get(), &setup_table, &user_edits, &titles,
      &helper_requests.questions(), &helper_requests.own_tools(), &github_side, &workspace_archive, &chat_activity});
  turn_wiring->mark_interrupted_turns(chat_lists);
  helper_requests.set_sender(turn_wiring->sender());
  setup_app.set_next_step([wiring = turn_wiring.get()](std::string_view folder, std::string_view sid) {
    wiring->start_next_for_chat(folder, sid);
  });
  // A project's own set-up script is put to the user as a card before it runs.
  setup_app.set_questions(&helper_requests.questions());

  commands::CommandContext context{*shell, runtime, log, clock, data, git};
  context.backend = backend_client.get();
  context.http = agent_services->http.get();
  context.titles = &titles;
  context.compacting = &compacting;
  context.events = &window_events;
  context.user_edits = &user_edits;
  context.snapshots = snapshots.get();
  context.running_turns = &running_turns;
  context.chat_activity = &chat_activity;
  context.turns = &turns;
  context.request_queue = &request_queue;
  context.turn_claims = &turn_claims;
  context.live_events = &live_events;
  context.git_status = &*git_status;
  context.setup_table = &setup_table;
  context.setup_runner = &*setup_runner;
  context.removal = &workspace_removal;
  context.archiver = &workspace_archive;
  context.github = &github;
  context.sender = &turn_wiring->sender();
  context.slash_commands = &turn_wiring->slash_commands();
  context.questions = &helper_requests.questions();
  context.watch = &helper_requests.watch();
  context.review = &helper_requests.review();
  context.reviews = &helper_requests.reviews();
  context.active_chat = &turn_wiring->active_chat();
  context.voice = &turn_wiring->voice();
  context.turn_runner = &turn_wiring->runner();
  commands::TurnPrDraftAgent pr_drafts(turn_wiring->runner(), turn_wiring->active_chat(), data);
  context.pr_draft_agent = &pr_drafts;
  context.project_reads = &turn_wiring->project_reads();
  context.history_cut = &turn_wiring->history_cut();
  context.sessions_sync = &sessions_sync;
  context.agent_index = &agent_index;
  context.chat_lists = &chat_lists;
  harness::StatusCacheReadiness agent_readiness(agent_services->registry.cache());
  context.agent_readiness = &agent_readiness;
  context.hub = &hub_hand_over;
  AppAuxWindows aux_windows(app);
  context.windows = &aux_windows;
  // The chats the last run made and never used go after the restore (the restore calls
  // remove_empty_chats_at_start), and at quit.
  commands::EmptyChatSweep empty_chats;
  StartRestoreNeeds restore_needs(context, empty_chats, helper_requests.reviews());
  commands::LastStateRestore last_state(restore_needs, started, command_line.login, data, [] { return quitting(); });
  context.last_state = &last_state;
  app.last_state = &last_state;
  // The hub closed by the user is remembered as closed; closed by the quit, it stays recorded as
  // open, so the next start opens it again.
  shell->set_close_guard("hub", [&last_state] {
    last_state.save_hub_open(false);
    return true;
  });
  context.analytics_queue = &analytics_queue;
  context.analytics = &analytics.workspaces;
  context.agent_statuses = &agent_services->registry.cache();
  context.catalogs = &agent_services->catalogs;
  ReportAccounts report_accounts(data, accounts, agent_index);
  context.agent_accounts = &report_accounts;
  ClaudeContextSeams claude_context_needs(agent_services->updates, accounts);
  const harness::ClaudeContextRun claude_context{data, agent_services->start_programs, children, claude_context_needs,
                                                 clock, log};
  context.claude_context = &claude_context;
  context.account_store = &accounts;
  context.sign_in = &agent_services->sign_in;
  ServicesUsageProbe usage_probe(*agent_services, agent_index);
  context.usage_probe = &usage_probe;
  context.antigravity = &agent_services->antigravity;
  // A kept Claude Code process that ends cancels the questions its chat still shows; one that
  // begins a turn by itself has that turn followed as a turn of its chat. Both hooks go before
  // what they reach (the processes outlive both).
  claude_processes.set_claude_exit_hook([&helper_requests](const std::string& sid) {
    helper_requests.questions().cancel_chat_questions(sid, "the agent's process ended");
  });
  claude_processes.set_claude_self_turn_hook(
      [wiring = turn_wiring.get()](const std::string& folder, const std::string& sid) {
        wiring->self_started_turns().start(folder, sid);
      });
  // Nothing reaches the chats' files before the start's recovery is done.
  start_recovery.join();
  helper_requests.start();
  // The four global hotkeys; one that can't be taken is logged and skipped.
  std::unique_ptr<platform::GlobalHotkeys> global_hotkeys = platform::make_global_hotkeys();
  (void)turn::register_hotkeys(data, *global_hotkeys, log);
  commands::CommandRegistry registry(context);
  commands::add_all_commands(registry);
  shell->set_invoke_handler(
      [&registry](shell::Invocation&& invocation) { return registry.invoke(std::move(invocation)); },
      [&registry](std::string_view command) { return registry.invokes_anywhere(command); });

  std::unique_ptr<platform::NetworkWatch> network_watch;
  shell->set_run_event_handler([&](shell::RunEvent& event) {
    switch (event.kind) {
      case shell::RunEventKind::Ready:
        app::setup_app(SetupParts{.app = app,
                                  .data = data,
                                  .git = git,
                                  .at_login = command_line.login,
                                  .vault = vault ? &*vault : nullptr});
        if (auto watch = platform::NetworkWatch::start(
                [&agent_services](std::string_view) { agent_services->public_models.network_changed(); }, log))
          network_watch = std::move(*watch);
        else
          log.line(fmt::format("[net] no network notices: {}", watch.error().message()));
        break;
      case shell::RunEventKind::ExitRequested:
        // The quit sequence decides; until it exists, an exit request quits.
        set_quitting();
        // A fetch or push that waits on the network would hold the quit up for minutes.
        quit_jobs.end_all();
        break;
      case shell::RunEventKind::Exit:
        set_quitting();
        quit_jobs.end_all();
        // The exit's clean-up: the chats that never got a request go, the active one too.
        (void)empty_chats.remove_empty_chats(context, records::EmptyChatTrigger::Quit);
        break;
    }
  });

  if (instance) {
    instance->listen(shell->page_url(""), [&app](shell::SecondStart) { show_hub(app); });
  }

  int code = shell->run();
  shell->set_close_guard("hub", {});
  network_watch.reset();
  claude_processes.clear_claude_hooks();
  helper_requests.stop();
  // Every card is answered now (as cancelled); no set-up asks through the flow any more.
  setup_app.set_questions(nullptr);
  instance.reset();
  watchers_start.join();
  agent_files.join();
  watchers->stop();
  watcher_hooks.reset();
  watchers.reset();
  window_events.close();
  window_thread.close();
  git_announcer.close();
  // The set-up scripts still running end before the windows they report to.
  context.setup_runner = nullptr;
  setup_runner.reset();
  shell.reset();
  // The turns' threads use the agents' services: they end first.
  turn_wiring.reset();
  context.git_status = nullptr;
  git_status.reset();
  // A token refresh waits on the blocking pool for its answer, which the runtime's shutdown waits
  // for: every exchange ends first.
  if (backend_client) backend_client->http().close();
  agent_services->stop();
  runtime.shutdown();
  backend_client.reset();
  agent_services.reset();
  if (restart.requested()) start_again(args, log);
  return code;
}

}  // namespace lumo::app
