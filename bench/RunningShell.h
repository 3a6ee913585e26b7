// The shell in the benchmark's own process that the benchmarks of what it serves (the bridge's
// round trips, the embedded assets) run against.
#pragma once

#include "../tests/commands/StandInServices.h"
#include "BenchRepo.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "commands/CommandRegistry.h"
#include "commands/DispatcherCommands.h"
#include "commands/WorkspaceLifecycleCommands.h"
#include "config/AssetTable.h"
#include "platform/DataFolder.h"
#include "shell/Shell.h"
#include "workspace/GitRunner.h"

#include <memory>
#include <optional>
#include <thread>

namespace lumo::bench {

// A headless shell with the real dispatcher and front end, its loop on a thread of its own.
struct RunningShell {
  base::Logger& log = quiet_log();
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  std::unique_ptr<shell::Shell> shell;
  platform::DataFolder data{std::nullopt, base::Clock::system(), log};
  workspace::GitRunner git{base::Clock::system(), log};
  testing::StandInServices stand_ins{data, git, runtime, base::Clock::system(), log};
  std::optional<commands::CommandContext> context;
  std::optional<commands::CommandRegistry> registry;
  std::thread loop;

  RunningShell() {
    shell::ShellOptions options;
    options.runtime = &runtime;
    options.log = &log;
    options.assets = &config::embedded_assets();
    shell = std::move(*shell::create_headless_shell(options));
    context.emplace(stand_ins.context(*shell));
    registry.emplace(*context);
    commands::add_dispatcher_commands(*registry);
    // "setup_status", which the chat's Setup tab polls.
    commands::add_workspace_lifecycle_commands(*registry);
    shell->set_command_handler(*registry);
    loop = std::thread([this] { shell->run(); });
  }
  ~RunningShell() {
    shell->exit(0);
    loop.join();
    // The bridge may call the registry until the shell is gone.
    shell.reset();
  }
};

}  // namespace lumo::bench
