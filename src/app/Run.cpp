#include "app/Run.h"

#include "app/App.h"
#include "app/Application.h"
#include "app/AttachmentPreviews.h"
#include "app/CommandLine.h"
#include "app/PageStorage.h"
#include "app/Restart.h"
#include "app/SetupSequence.h"
#include "app/StartRetry.h"
#include "app/TestSwitches.h"
#include "base/Clock.h"
#include "base/JsonWriter.h"
#include "base/Log.h"
#include "base/QuitFlag.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "config/AssetTable.h"
#include "config/BuiltinConfig.h"
#include "platform/ChildSearchPath.h"
#include "platform/DataFolder.h"
#include "platform/ErrorLog.h"
#include "platform/Environment.h"
#include "platform/Home.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"
#include "platform/Settings.h"
#include "platform/StartFailure.h"
#include "platform/SystemKind.h"
#include "shell/Shell.h"
#include "shell/SingleInstance.h"
#include "snapshot/PanicLog.h"
#include "store/EarlierDataFolders.h"
#include "store/ProjectFolders.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <variant>

namespace lumo::app {

namespace {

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

// The page address printed, and the pages' storage kept in the data folder.
class RunShellNotices final : public shell::ShellNotices {
 public:
  explicit RunShellNotices(PageStorage& storage) : m_storage(storage) {}
  void announce(std::string_view line) override { print_line(line); }
  void page_storage_changed(std::string_view storage) override { m_storage.keep(storage); }

 private:
  PageStorage& m_storage;
};

// The program's own page initialisation script: the product name and the system the pages pick
// their words by, as JSON strings, and whether the pages show in a browser (the headless shell),
// where nothing of Lumo's is on the desktop.
std::string product_script(bool in_browser) {
  std::string script = "window.__LUMO_PRODUCT__ = ";
  base::append_json_string(script, config::kProductName);
  script += ";\nwindow.__LUMO_SYSTEM__ = ";
  base::append_json_string(script, platform::system_kind());
  script += ";\nwindow.__LUMO_BROWSER__ = ";
  script += in_browser ? "true;" : "false;";
  return script;
}

// A start that can't go on: its reason goes to the log and to the error log, which the next start
// shows.
void start_failed(const platform::DataFolder& data, std::string_view reason) {
  data.log().line(fmt::format("[lumo] {}", reason));
  platform::write_error_log(data.home(), data.clock(), "start", fmt::format("Lumo couldn't start: {}", reason));
}

}  // namespace

int run(std::span<const std::string> args) {
  base::Logger& log = base::Logger::standard();
  base::Clock& clock = base::Clock::system();
  // First of all, so that a fatal error anywhere later is in the error log.
  snapshot::install_panic_hook(platform::home_dir(), clock);
  // A second try waits here, before anything is built; its mark is gone from the environment.
  const bool second_try = start_retry_check(clock, log, start_retry_wait(kStartRetryWait));
  // The start instant; the main thread's identity is the event loop's, which the shell keeps.
  const base::MonoTime started = clock.mono_now();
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
      start_failed(data, acquired.error().message());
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
  // The search path every child gets, composed once before anything starts a child: the set-up's
  // first step, taken before the application is built since building it starts children.
  trace_setup_step("child_path");
  platform::setup_child_path(platform::ChildSearchPath::process(), platform::ProgramContext::native(nullptr, clock, log),
                             clock, log);
  // A project's "req" folder that isn't the user's own private folder is never read.
  for (const store::RecentProject& project : store::recent_projects(platform::read_settings(data)))
    if (auto secured = data.secure_requests_folder(project.folder); !secured)
      log.line(fmt::format("[lumo] {}: the agents' requests are off in this project: {}", project.folder,
                           secured.error().message()));

  base::Runtime runtime(base::RuntimeOptions{}, log, clock);

  // The pictures the pages may load from disk: the set-up's second step, taken before the shell
  // is made since its asset scope starts with them.
  AttachmentPreviews previews(data, log);
  trace_setup_step("attachment_previews");
  previews.allow_recent_projects();

  shell::ShellOptions options;
  options.runtime = &runtime;
  options.log = &log;
  options.assets = &config::embedded_assets();
  options.asset_scope = previews.scope();
  options.asset_refused = previews.refused();
  options.windows = config::builtin_config().windows;
  options.port = bridge_port(log);
  options.handle_signals = true;
  options.trace = env("LUMO_BRIDGE_LOG") == "1";
  // What the pages keep in their local storage comes back at the next start: the desktop's web
  // views keep it for one run only.
  PageStorage page_storage(data);
  RunShellNotices shell_notices(page_storage);
  options.notices = shell_notices;
  options.page_storage = page_storage.saved();

  // A build that fails is tried again by a new process; the lock and the shell go first, so
  // that the new process finds them free.
  ProgramStartRetry retry_desktop{log};
  const StartRetryParts retry{.args = args,
                              .at_login = command_line.login,
                              .home = data.home(),
                              .clock = clock,
                              .log = log,
                              .desktop = retry_desktop};
  std::unique_ptr<shell::Shell> shell;
  if (!headless && platform::has_display()) {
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
      instance.reset();
      return start_with_retry(retry, created.error().message(), second_try);
    }
    shell = std::move(*created);
  }
  if (auto forced = forced_start_failure(second_try)) {
    shell.reset();
    instance.reset();
    return start_with_retry(retry, *forced, second_try);
  }

  shell->add_init_script(product_script(shell->pages_in_browser()));
  // A project that joins the recent list may lie outside the home folder: its uploads become showable.
  shell->listen("lumo://project-changed", [&previews](const shell::Event&) { previews.allow_recent_projects(); });

  auto application = Application::create(Prepared{.args = args,
                                                   .started = started,
                                                   .command_line = command_line,
                                                   .data = data,
                                                   .runtime = runtime,
                                                   .clock = clock,
                                                   .log = log,
                                                   .shell = std::move(shell),
                                                   .instance = std::move(instance)});
  if (!application) return start_with_retry(retry, application.error().message(), second_try);
  auto& running = *application;
  const int code = running->run();
  const bool restart = running->restart_requested();
  running.reset();
  if (restart) start_again(args, data);
  return code;
}

}  // namespace lumo::app
