/*
 * Stores the user's own set-up choice for a project, works out the set-up the repository itself
 * asks for, and can move a worktree's settings from the second into the first. The stored choice
 * lives in one file of the project's data folder, replaced under a lock and read back as the
 * defaults when it can't be used. The repository's side is a plan merged from the settings in
 * force and the top folder's files. The panel's description joins that plan, the stored choice,
 * the worktree's difference from its base and the ports into one JSON text.
 */
#include "workspace/SetupChoice.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "platform/FileTree.h"
#include "platform/JsonFile.h"
#include "platform/ProgramSearch.h"
#include "workspace/GitArgs.h"
#include "workspace/SettingsFile.h"
#include "workspace/SetupRun.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/WorkspaceNames.h"
#include "workspace/WorkspaceRecords.h"
#include "workspace/detail/TextParts.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::workspace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The same text in two roles: the first is joined to folders and given to git as a path, the
// second is only shown as the place a script came from.
constexpr std::string_view kSettingsRelative = ".lumo/settings.toml";
constexpr std::string_view kSettingsLabel = ".lumo/settings.toml";

// The script files looked for in a project's ".lumo" folder, in order. Here ".sh" comes first: a
// project that carries a script for each system runs its shell script.
constexpr std::string_view kScriptFiles[] = {"setup.sh", "setup.ps1", "setup.cmd"};

// Keeps the key in the reply with null for a missing text, so a reader of the JSON finds the same
// keys each time.
ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

Mine default_mine() {
  return records::fallback_ws_setup();
}

std::vector<std::string> clean_setup_files(const std::vector<std::string>& files) {
  std::vector<std::string> cleaned;
  for (const std::string& file : files) {
    std::string_view trimmed = base::trim(file);
    if (!trimmed.empty()) cleaned.emplace_back(trimmed);
  }
  return cleaned;
}

ordered_json serialize_mine(const Mine& mine) {
  // Started as an array, so that a choice without files is written as [] and not as null.
  ordered_json files = ordered_json::array();
  for (const std::string& file : mine.files)
    files.push_back(file);
  return ordered_json{{"script", mine.script}, {"files", std::move(files)}, {"run", mine.run}};
}

Mine read_setup_json(const SetupContext& context, std::string_view project_folder) {
  auto folder = context.data.project_data_dir(project_folder);
  if (!folder) return default_mine();
  auto text = platform::read_file_retry(*folder / kSetupJson, context.clock());
  if (!text) return default_mine();
  return records::setup_or_fallback(std::string_view(*text));
}

Result<void> save_workspace_setup(const SetupContext& context, std::string_view project_folder,
                                  std::string_view script, const std::vector<std::string>& files,
                                  std::string_view run) {
  auto folder = context.data.project_data_dir(project_folder);
  if (!folder) return Error("no project folder");
  Mine mine{
      .script = base::crlf_to_lf(script), .files = clean_setup_files(files), .run = std::string(base::trim(run))};
  const fs::path file = *folder / kSetupJson;
  // A file edited by hand that no longer reads was shown as the defaults: it is set aside, not
  // replaced, so the script the user wrote in it is kept.
  auto lock = TRY(platform::FileLock::acquire(file, context.clock()));
  // The old bytes are parsed only to learn whether they may be overwritten. This has to come
  // before the write, which replaces them, and under the lock, so that another holder of it can't
  // change the file in between. A blank file holds nothing to keep and is simply replaced.
  if (auto text = platform::read_bytes_retry(file, context.clock()); text && !base::is_blank(*text))
    if (auto old = records::parse_setup_json(*text); !old)
      platform::set_file_aside(file, old.error().message(), context.clock(), context.log());
  return platform::write_file_atomic(file, records::write_setup_json(mine), platform::WriteAccess::Private,
                                     platform::Durability::Synced, context.clock(), context.log());
}

namespace {

// settings_file_change, and the merge base it was measured against (always there for "changed").
struct SettingsChange {
  std::string kind;
  std::optional<std::string> base;
};

// Narrows down in steps: the root workspace and a worktree without the file have no change;
// without a merge base, or with a base that lacks the file, it is "new"; only then are the
// contents compared. A result of "changed" therefore always carries the base that
// keep_settings_as_mine needs to put the file back.
std::optional<SettingsChange> settings_change(const SetupContext& context, const records::Workspace& workspace) {
  if (workspace.implicit) return std::nullopt;
  if (!platform::is_file(fs::path(workspace.directory) / kSettingsRelative)) return std::nullopt;
  auto base = workspace_merge_base(context.git, workspace);
  if (!base) return SettingsChange{"new", std::nullopt};
  const fs::path folder = workspace.directory;
  // A failed run is an answer here, not an error: cat-file -e fails when the object doesn't exist.
  // For the base abc123 it is asked about "abc123:.lumo/settings.toml", a path git counts from the
  // top of the tree and not from the folder it runs in.
  if (!context.git.run_git(folder,
                           GitArgs{"cat-file", "-e"}.revision(*base + ":" + std::string(kSettingsRelative))))
    return SettingsChange{"new", std::move(base)};
  // With --quiet, diff exits with a failure when there is a difference, so success means "the
  // same". The base is compared with the file on disk, which makes edits that aren't committed
  // count too.
  if (!context.git.run_git(folder, GitArgs{"diff", "--quiet"}.revision(*base).path(kSettingsRelative)))
    return SettingsChange{"changed", std::move(base)};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> settings_file_change(const SetupContext& context,
                                                const records::Workspace& workspace) {
  auto change = settings_change(context, workspace);
  if (!change) return std::nullopt;
  return std::move(change->kind);
}

// The choice is saved before the worktree is touched, so a save that fails leaves the workspace's
// file where it was. An error from the git steps after that comes back to the caller with the
// choice already saved.
Result<void> keep_settings_as_mine(const SetupContext& context, std::string_view project_folder,
                                   std::string_view workspace_id) {
  auto workspace = TRY(find_workspace(context.git, context.data, project_folder, workspace_id));
  auto change = settings_change(context, workspace);
  if (!change) return Error("this workspace's .lumo/settings.toml isn't new or changed");

  const fs::path folder = workspace.directory;
  records::WsSettings settings = read_settings_toml(folder, context.clock(), context.log());
  Mine old = read_setup_json(context, project_folder);
  // A missing or blank text doesn't wipe what the user has: with run = "" in the settings and "npm
  // start" in the old choice, "npm start" is saved again.
  auto chosen = [](const std::optional<std::string>& text, const std::string& fallback) {
    return text && !base::is_blank(*text) ? *text : fallback;
  };
  // The file list is taken over as a whole, not merged: settings with ["a"] over an old choice of
  // ["b", "c"] save ["a"], and only an empty list keeps the old one.
  TRY(save_workspace_setup(context, project_folder, chosen(settings.scripts.setup, old.script),
                           settings.include.files.empty() ? old.files : settings.include.files,
                           chosen(settings.scripts.run, old.run)));

  if (change->kind == "new") {
    TRY(platform::remove_file(folder / kSettingsRelative));
    (void)platform::remove_empty_folder(folder / ".lumo");  // best effort: a leftover does no harm
    // Fails for a path that isn't in git's index. Such a file was never tracked, so deleting it
    // from the disk was all there was to do.
    if (!context.git.run_git(folder, GitArgs{"ls-files", "--error-unmatch"}.path(kSettingsRelative)))
      return {};
    // The file is already gone from the disk; --cached drops the index entry that is left, which
    // the commit below then records.
    TRY(context.git.run_git(folder, GitArgs{"rm", "-q", "--cached"}.path(kSettingsRelative)));
    TRY(context.git.run_git(folder,
                            {"commit", "-q", "-m", "Keep the Lumo settings just for me (moved into Lumo)"}));
    return {};
  }
  // "changed" was measured against the merge base, which is where the file goes back to.
  const std::string& base = *change->base;
  // The base stands before the "--" in the next command, where git would take a text that begins
  // with "-" for an option.
  TRY(check_not_option(base));
  // Puts the base's content back both on disk and in the index. Unlike the removal of a tracked
  // new file, this makes no commit.
  TRY(context.git.run_git(folder, {"checkout", base, "--", std::string(kSettingsRelative)}));
  return {};
}

namespace {

// A set-up script the settings give, with the label that says where it came from.
std::optional<ProjectSetupScript> settings_setup_script(const records::WsSettings& settings) {
  if (!settings.scripts.setup || base::is_blank(*settings.scripts.setup)) return std::nullopt;
  return ProjectSetupScript{*settings.scripts.setup, std::string(kSettingsLabel), false};
}

}  // namespace

std::optional<ProjectSetupScript> find_project_setup_script(const fs::path& top,
                                                            const records::WsSettings& top_settings) {
  if (auto script = settings_setup_script(top_settings)) return script;
  // Only the file's presence is tested: an empty "setup.sh" still wins over a "setup.ps1" beside
  // it. The result holds a path, so whoever wants the text must look at `is_file` and read it.
  for (std::string_view name : kScriptFiles) {
    fs::path file = top / ".lumo" / name;
    if (platform::is_file(file)) return ProjectSetupScript{file.string(), ".lumo/" + std::string(name), true};
  }
  return std::nullopt;
}

WorkspaceSetupPlan workspace_setup_plan(const SetupContext& context, const WorkspaceSettingsRead& read,
                                        const std::optional<fs::path>& top) {
  WorkspaceSetupPlan plan;
  // The order of the list is the order of adding: a worktree's own [".env"] and a top with
  // [".env", "certs"] give ".env", "certs".
  for (const std::string& file : read.settings.include.files)
    detail::push_unique(plan.files, file);
  plan.script = settings_setup_script(read.settings);
  if (!top) return plan;
  // Unless a worktree's own file is in force, `read` holds the top's settings already (or the
  // empty ones of a top without the file).
  const records::WsSettings top_settings =
      read.source == kFromWorkspace ? read_settings_toml(*top, context.clock(), context.log()) : read.settings;
  for (const std::string& file : include_patterns(*top, top_settings, context.clock()))
    detail::push_unique(plan.files, file);
  // Reached without a script when the settings in force give none. A worktree's own file that
  // lacks one thus still gets the project's script, from the top's settings or its script files.
  if (!plan.script) plan.script = find_project_setup_script(*top, top_settings);
  return plan;
}

std::string describe_workspace_setup(const SetupContext& context, std::string_view project_folder,
                                     const records::Workspace* workspace, const SetupPorts& ports) {
  auto top = repo_toplevel(context.git, fs::path(project_folder));
  const WorkspaceSettingsRead read =
      // A pull request's branch runs the project's set-up and run commands, never its own.
      workspace ? read_settings_in_force(context, *workspace, top) : read_project_settings(context, top);
  const records::WsSettings& settings = read.settings;
  WorkspaceSetupPlan plan = workspace_setup_plan(context, read, top);

  ordered_json script = nullptr;
  std::optional<std::string> label;
  if (plan.script) {
    if (plan.script->is_file) {
      auto text = platform::read_file_retry(plan.script->script, context.clock());
      // A script file that can't be read shows as null, but its label is still set below, so the
      // panel can name the file.
      script = text ? ordered_json(*text) : ordered_json(nullptr);
    } else {
      script = plan.script->script;
    }
    label = plan.script->label;
  }
  const std::vector<std::string>& files = plan.files;

  std::optional<std::string> run;
  // Taken from the settings in force alone: a worktree's own file without a run command doesn't
  // fall back to the project's, as the script does.
  if (settings.scripts.run && !base::is_blank(*settings.scripts.run)) run = *settings.scripts.run;
  // Without a script, a run command or a file to copy is enough to name a source; with none of the
  // three it stays null.
  if (!label && (run || !files.empty())) label = std::string(kSettingsLabel);

  std::optional<std::string> local;
  if (workspace) local = settings_file_change(context, *workspace);

  // Stays null for the variant's empty state. A block of 10 ports from 3000 becomes
  // {"base":3000,"count":10}, and a bare count of 10 just 10.
  ordered_json ports_value = nullptr;
  if (auto* block = std::get_if<PortBlockShown>(&ports))
    ports_value = ordered_json{{"base", block->base}, {"count", block->count}};
  else if (auto* count = std::get_if<std::uint32_t>(&ports))
    ports_value = *count;

  ordered_json repo{{"script", std::move(script)},       {"files", files},
                    {"run", text_or_null(run)},          {"source", text_or_null(label)},
                    {"from", text_or_null(read.source)}, {"local", text_or_null(local)}};
  // Added only when a file failed to parse; the other keys are there in each reply, with null or
  // an empty list for nothing.
  if (read.fault) repo["fault"] = *read.fault;
  const auto& home = context.data.home();
  ordered_json reply{{"root", home && !home->empty() ? worktree_base_folder(*home, false).string()
                                                     : std::string("/Lumo/workspaces")},
                     {"repo", std::move(repo)},
                     {"mine", serialize_mine(read_setup_json(context, project_folder))},
                     {"ports", std::move(ports_value)}};
  return base::compact_json(reply);
}

}  // namespace lumo::workspace
