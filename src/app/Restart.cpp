#include "app/Restart.h"

#include "app/App.h"
#include "base/Log.h"
#include "platform/ProcessInfo.h"
#include "shell/Shell.h"

#include <fmt/format.h>

namespace lumo::app {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

}  // namespace

void restart_app(App& app) {
  app.restart.request();
  app.shell.exit(0);
}

platform::ProcCommand restart_command(const std::filesystem::path& program, std::span<const std::string> args) {
  std::string path = program.string();
  if (path.ends_with(kDeletedMark)) path.resize(path.size() - kDeletedMark.size());
  platform::ProcCommand command(path);
  if (args.size() > 1) command.args(args.subspan(1));
  return command;
}

void start_again(std::span<const std::string> args, base::Logger& log) {
  auto program = platform::current_program_path();
  if (!program) {
    log.line("[lumo] restart: the program's own path can't be read");
    return;
  }
  auto started = platform::spawn_detached(restart_command(*program, args));
  if (!started) log.line(fmt::format("[lumo] restart: {}", started.error().message()));
}

}  // namespace lumo::app
