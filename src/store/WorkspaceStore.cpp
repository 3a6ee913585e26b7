#include "store/WorkspaceStore.h"

#include "base/Ids.h"
#include "base/Text.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/GitDiscovery.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramResolution.h"
#include "store/detail/RecordFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <string>
#include <system_error>

namespace lumo::store {

using records::Workspace;

namespace {

// A workspace id names a file of the folder, so it must be one plain name.
std::optional<std::filesystem::path> record_path(const platform::DataFolder& data,
                                                 std::string_view project_folder, std::string_view id) {
  if (!base::is_valid_chat_id(id)) return std::nullopt;
  auto dir = workspaces_dir(data, project_folder);
  if (!dir) return std::nullopt;
  return *dir / (std::string(id) + ".json");
}

std::optional<Workspace> read_record(const platform::DataFolder& data, const std::filesystem::path& file) {
  return detail::read_record_file(file, records::parse_workspace_json, data.clock());
}

// Git's answer in `folder`, trimmed; nullopt when git can't be found or started or fails. The
// arguments go to git as they are, one each, with no shell between. The git is the one the user
// pinned in the settings of `data`, else the one found on the search path.
std::optional<std::string> git_answer(const platform::DataFolder& data, const std::string& folder,
                                      std::initializer_list<std::string_view> args) {
  platform::GitLocator pinned(data, platform::native_path_style(), data.clock(), data.log());
  platform::ProcCommand command =
      platform::proc_command("git", platform::ProgramContext::native(&pinned, data.clock(), data.log()));
  command.args({"-c", "core.longpaths=true"})
      .args(args)
      .set_cwd(folder)
      .env("GIT_OPTIONAL_LOCKS", "0")
      .env("GIT_TERMINAL_PROMPT", "0")
      .set_stdin(platform::Stdio::Null);
  auto output = platform::command_output(command);
  if (!output || !output->status.success()) return std::nullopt;
  return std::string(base::trim(base::to_valid_utf8(output->out)));
}

// An unsigned decimal number: an optional "+", then digits only, within 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A file or folder named ".git" (a linked worktree has a file) in the workspace's folder.
bool has_git_entry(const std::string& directory) {
  if (directory.empty()) return false;
  std::error_code ec;
  return std::filesystem::symlink_status(std::filesystem::path(directory) / ".git", ec).type() !=
             std::filesystem::file_type::not_found &&
         !ec;
}

}  // namespace

std::optional<std::filesystem::path> workspaces_dir(const platform::DataFolder& data,
                                                    std::string_view project_folder) {
  auto project = data.project_data_dir(project_folder);
  if (!project) return std::nullopt;
  auto dir = *project / "workspaces";
  if (!platform::create_dirs(dir)) return std::nullopt;
  return dir;
}

std::optional<Workspace> load_workspace(const platform::DataFolder& data, std::string_view project_folder,
                                        std::string_view id) {
  auto file = record_path(data, project_folder, id);
  if (!file) return std::nullopt;
  auto workspace = read_record(data, *file);
  if (!workspace) return std::nullopt;
  return reconcile_loaded_workspace(data, std::move(*workspace));
}

std::vector<Workspace> list_workspaces(const platform::DataFolder& data, std::string_view project_folder) {
  std::vector<Workspace> list;
  auto dir = workspaces_dir(data, project_folder);
  if (!dir) return list;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Every file holding a readable record counts, whatever its name; lock and temporary files
    // simply don't read.
    if (auto workspace = read_record(data, it->path()))
      list.push_back(reconcile_loaded_workspace(data, std::move(*workspace)));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const Workspace& a, const Workspace& b) { return a.updated > b.updated; });
  return list;
}

void save_workspace(const platform::DataFolder& data, const Workspace& workspace) {
  auto file = record_path(data, workspace.folder, workspace.id);
  if (!file) return;
  (void)platform::write_file_atomic(*file, records::workspace_json_pretty(workspace), platform::WriteAccess::Private,
                                    platform::Durability::Synced, data.clock(), data.log());
}

void remove_workspace_record(const platform::DataFolder& data, std::string_view project_folder,
                             std::string_view id) {
  if (auto file = record_path(data, project_folder, id)) platform::remove_file_quietly(*file);
}

Workspace reconcile_loaded_workspace(const platform::DataFolder& data, Workspace workspace) {
  if (workspace.implicit || workspace.state != "active") return workspace;
  if (has_git_entry(workspace.directory)) return workspace;
  // The name becomes part of a revision git reads; one that isn't a plain name ("x~1", "x..y") could
  // make git answer for another commit. Names are letters, digits and "-", within this rule.
  if (!base::is_valid_chat_id(workspace.name)) return workspace;
  auto top = git_answer(data, workspace.folder, {"rev-parse", "--show-toplevel"});
  if (!top || top->empty()) return workspace;
  const std::string ref = "refs/lumo-archive/" + workspace.name;
  auto answer = git_answer(data, *top, {"log", "-1", "--format=%ct", ref, "--"});
  if (!answer) return workspace;
  auto seconds = parse_unsigned(*answer);
  if (!seconds) return workspace;
  // A commit time too large to be held in milliseconds is later than any `updated`.
  constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::uint64_t>::max() / 1000;
  if (*seconds <= kMaxSeconds && *seconds * 1000 < workspace.updated) return workspace;
  data.log().line("[lumo] workspace " + workspace.name + ": its worktree is gone and " + ref +
                  " holds its files: archived");
  workspace.state = "archived";
  workspace.archive_ref = ref;
  save_workspace(data, workspace);
  return workspace;
}

bool store_workspace_git_status(const platform::DataFolder& data, std::string_view project_folder,
                                std::string_view id, const records::JsonValue& status) {
  auto workspace = load_workspace(data, project_folder, id);
  if (!workspace) return false;
  // nlohmann::json keeps object members sorted, so converting both sides makes the comparison
  // blind to key order.
  if (workspace->git_status && nlohmann::json(workspace->git_status->get()) == nlohmann::json(status.get()))
    return false;
  workspace->git_status = status;
  save_workspace(data, *workspace);
  return true;
}

Result<Workspace> set_workspace_pinned(const platform::DataFolder& data, std::string_view project_folder,
                                       std::string_view id, std::optional<std::string> place) {
  auto workspace = load_workspace(data, project_folder, id);
  if (!workspace) return Error("no such workspace", base::ErrorKind::NotFound);
  if (place) {
    workspace->pinned = std::move(place);
    workspace->pinned_at = data.clock().now_unix_ms();
  } else {
    workspace->pinned.reset();
    workspace->pinned_at.reset();
  }
  save_workspace(data, *workspace);
  return std::move(*workspace);
}

}  // namespace lumo::store
