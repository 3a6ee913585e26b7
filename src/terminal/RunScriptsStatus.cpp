/*
 * Works out which command a chat would run and in which workspace, and writes the status object as
 * JSON. resolve_run_command tries the user's setup first and the settings file second, and a chat
 * without either still gets its workspace back. run_status_json only formats what its caller
 * filled in.
 */
#include "terminal/RunScriptsStatus.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "workspace/GitRunner.h"
#include "workspace/RootWorkspace.h"
#include "workspace/SettingsFile.h"
#include "workspace/SetupChoice.h"
#include "workspace/SetupRun.h"
#include "workspace/WorkspaceRecords.h"

#include <nlohmann/json.hpp>

namespace lumo::terminal {

Result<ResolvedRun> resolve_run_command(const platform::DataFolder& data, const workspace::GitRunner& git,
                                        std::string_view folder, std::string_view sid) {
  auto chat = store::load_session(data, folder, sid);
  if (!chat) return Error("no such chat", base::ErrorKind::NotFound);
  std::optional<records::Workspace> found;
  if (chat->workspace_id) found = workspace::load_workspace(git, data, folder, *chat->workspace_id);
  // A chat without a workspace id, and one whose id no longer loads, both get the root workspace,
  // which is asked for only then.
  ResolvedRun resolved{{}, {}, found ? std::move(*found) : workspace::ensure_root_workspace(git, data, folder)};

  const workspace::SetupContext context{data, git};
  const workspace::Mine setup = workspace::read_setup_json(context, folder);
  // A view into setup.run, copied before it is returned. Text of blanks alone counts as unset, so
  // the team's command gets its turn.
  const std::string_view mine = base::trim(setup.run);
  if (!mine.empty()) {
    resolved.command = std::string(mine);
    resolved.source = kSourceMine;
    return resolved;
  }
  const auto top = workspace::repo_toplevel(git, std::filesystem::path(folder));
  const workspace::WorkspaceSettingsRead read =
      workspace::read_settings_in_force(context, resolved.workspace, top);
  if (const auto& run = read.settings.scripts.run) {
    const std::string_view team = base::trim(*run);
    if (!team.empty()) {
      resolved.command = std::string(team);
      resolved.source = kSourceProject;
    }
  }
  // Having no command is no error here: the status still needs the workspace for its ports, while
  // a start turns it into a refusal.
  return resolved;
}

std::string run_status_json(const RunStatus& status) {
  using nlohmann::ordered_json;
  auto or_null = [](const auto& value) { return value ? ordered_json(*value) : ordered_json(nullptr); };
  ordered_json object{{"state", status.state},
                      {"cmd", or_null(status.cmd)},
                      {"source", or_null(status.source)},
                      {"code", or_null(status.code)}};
  // Left out when unset, whereas the other optional values are written as null.
  if (status.stopped) object["stopped"] = *status.stopped;
  object["pid"] = or_null(status.pid);
  object["adopted"] = status.adopted;
  // A base of 4100 with a count of 10 gives {"base":4100,"count":10}; without a base the count is
  // ignored.
  object["ports"] = status.port_base ? ordered_json{{"base", *status.port_base}, {"count", status.port_count}}
                                     : ordered_json(nullptr);
  object["logged"] = status.logged;
  return base::compact_json(object);
}

}  // namespace lumo::terminal
