// Which run command a chat's workspace has, and the status object the run commands answer with.
// The user's own command (Setup & Run, "mine") always wins over the team's ("project", the
// workspace's ".lumo/settings.toml").
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/Workspace.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::workspace {
class GitRunner;
}

namespace lumo::terminal {

inline constexpr std::string_view kSourceMine = "mine";
inline constexpr std::string_view kSourceProject = "project";

struct ResolvedRun {
  std::optional<std::string> command;  // trimmed; none when neither side sets one
  std::string source;                  // kSourceMine or kSourceProject; empty without a command
  records::Workspace workspace;        // the chat's, else the project's root workspace
};

// The chat's workspace and its run command: the user's, else the team's from the settings in
// force (read_settings_in_force: never the file a pull request's branch carries). Error: "no such
// chat".
Result<ResolvedRun> resolve_run_command(const platform::DataFolder& data, const workspace::GitRunner& git,
                                        std::string_view folder, std::string_view sid);

// What the status object says of a chat's run.
struct RunStatus {
  std::string state = "idle";  // "idle", "running", "stopping", "exited"
  std::optional<std::string> cmd;
  std::optional<std::string> source;
  std::optional<std::int32_t> code;
  std::optional<bool> stopped;  // written only for an exited run
  std::optional<std::int32_t> pid;
  bool adopted = false;
  std::optional<std::uint16_t> port_base;
  std::uint32_t port_count = 0;
  bool logged = false;
};

// {"state", "cmd", "source", "code", ["stopped",] "pid", "adopted", "ports", "logged"}, compact;
// "ports" is {"base", "count"} or null.
std::string run_status_json(const RunStatus& status);

}  // namespace lumo::terminal
