#include "commands/ProjectListCommands.h"

#include "base/JsonTree.h"
#include "base/Runtime.h"
#include "commands/AppServices.h"
#include "commands/ChatCommands.h"
#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "commands/LastStateRestore.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/JsonFile.h"
#include "platform/Settings.h"
#include "store/ProjectFolders.h"
#include "surfaces/Attention.h"
#include "turn/Services.h"
#include "turn/WatchState.h"
#include "workspace/BranchNames.h"
#include "workspace/GitRunner.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

bool names_existing_path(const Json& item) {
  if (!item.is_object()) return false;
  auto folder = item.find("folder");
  if (folder == item.end() || !folder->is_string()) return false;
  std::error_code error;
  return std::filesystem::exists(folder->get_ref<const std::string&>(), error);
}

// The entries of "recent_projects" as stored, keeping those whose folder exists; the setting is
// left as it is, so a folder on a drive that comes back shows again. The file is the user's to
// edit, and the hub keys its rows by folder and shows each by its name: a folder listed again,
// under any spelling of it (a link, a trailing slash, a ".."), is left out, as it would show the
// same chats twice, and an entry without a text name is named by its folder's last component
// (else the folder).
Json recent_projects_list(const platform::DataFolder& data) {
  Json kept = Json::array();
  const platform::Settings settings = platform::read_settings(data);
  const Json* list = &settings.recent_projects.get();
  if (!list->is_array()) return kept;
  std::set<std::string> listed;
  for (const Json& item : *list) {
    if (!names_existing_path(item)) continue;
    auto [name, folder] = *store::recent_project_entry(item);  // names_existing_path saw a text folder
    auto real = platform::canonical_path(std::filesystem::path(folder));
    if (!listed.insert(real ? real->string() : folder).second) continue;
    Json entry = item;
    entry["name"] = name.empty() ? folder : std::move(name);
    kept.push_back(std::move(entry));
  }
  return kept;
}

// Removes every entry of the folder (compared exactly) in one locked rewrite of the settings file;
// a setting that is not a list is written as the empty one.
Result<void> forget_project(const platform::DataFolder& data, const std::string& folder) {
  auto path = data.config_file_path();
  if (!path) return Error("no home folder");
  return platform::update_json_file(
      *path, platform::JsonShape::Object,
      [&folder](Json& config) -> Result<void> {
        auto list = config.find("recent_projects");
        if (list == config.end() || !list->is_array()) {
          config["recent_projects"] = Json::array();
          return {};
        }
        Json kept = Json::array();
        for (Json& item : *list) {
          const bool same = item.is_object() && item.contains("folder") && item["folder"].is_string() &&
                            item["folder"].get_ref<const std::string&>() == folder;
          if (!same) kept.push_back(std::move(item));
        }
        *list = std::move(kept);
        return {};
      },
      data.clock(), data.log());
}

// {"git": false} outside a work tree; else the top folder, the default branch, whether a remote
// is set and the current branch ("" when detached or unreadable).
Json project_vcs(const workspace::GitRunner& git, const std::string& folder) {
  std::error_code error;
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return Json{{"git", false}};
  auto root = workspace::repo_toplevel(git, folder);
  if (!root) return Json{{"git", false}};
  auto remotes = git.run_git(*root, {"remote"});
  auto branch = git.run_git(folder, {"branch", "--show-current"});
  return Json{{"git", true},
              {"root", root->string()},
              {"default_branch", workspace::default_branch(git, *root)},
              {"has_remote", remotes && !remotes->empty()},
              {"branch", branch ? *branch : std::string()}};
}

}  // namespace

ProjectWatches& no_project_watches() {
  struct NoProjectWatches final : ProjectWatches {
    void refresh_git_watches() override {}
  };
  static NoProjectWatches none;
  return none;
}

void add_project_list_commands(CommandRegistry& registry) {
  registry.add_sync(
      "projects_recent",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{base::compact_json(recent_projects_list(context.data))};
      },
      SyncThread::BlockingPool);

  // FIXME: the workspace watcher's folders are brought in line with the next workspace change;
  // the forgotten project's worktree folders stay watched until then.
  registry.add_sync(
      "projects_forget",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        if (auto forgotten = forget_project(context.data, folder); !forgotten)
          context.log.line("[lumo] forget a project: " + forgotten.error().message());
        // Its chats no longer wait in the hub, and it is read afresh if it comes back.
        context.app.attention.forget_project(folder);
        // The project taken off the list is no longer the active one, nor the one a restart opens.
        context.app.last_state.save_last_state_forget_folder(folder);
        if (context.turn.watch.deactivate_project_folder(folder)) {
          context.turn.active_chat.clear_active_chat();
          emit_event(context, "lumo://project-changed", "null");
        }
        // The forgotten project's git folders are no longer followed (git runs, so off this thread).
        context.runtime.spawn_blocking(
            [&watches = context.app.project_watches] { watches.refresh_git_watches(); });
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  // Git runs up to four times: on the blocking pool, never on the windows' loop.
  registry.add_blocking("project_vcs", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    const workspace::GitRunner* git = &context.workspace.git;
    return BlockingJob([git, folder = std::move(folder)]() -> Result<JsonText> {
      return JsonText{base::compact_json(project_vcs(*git, folder))};
    });
  });
}

}  // namespace lumo::commands
