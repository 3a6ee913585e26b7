#include "app/Restart.h"

#include "app/App.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "platform/ErrorLog.h"
#include "platform/ProcessInfo.h"
#include "shell/Shell.h"

#include <fmt/format.h>

namespace lumo::app {

void restart_app(App& app) {
  app.restart.request();
  app.shell.exit(0);
}

platform::ProcCommand restart_command(const std::filesystem::path& program, std::span<const std::string> args) {
  platform::ProcCommand command(platform::without_deleted_mark(program.string()));
  if (args.size() > 1) command.args(args.subspan(1));
  return command;
}

void start_again(std::span<const std::string> args, const platform::DataFolder& data) {
  auto program = platform::current_program_path();
  std::string failure;
  if (!program) {
    failure = "the program's own path can't be read";
  } else if (auto started = platform::spawn_detached(restart_command(*program, args)); !started) {
    failure = started.error().message();
  } else {
    return;
  }
  data.log().line(fmt::format("[lumo] restart: {}", failure));
  platform::write_error_log(data.home(), data.clock(), "start", fmt::format("Lumo couldn't start again: {}", failure));
}

}  // namespace lumo::app
