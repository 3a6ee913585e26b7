#include "workspace/SetupChoice.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"
#include "platform/ProgramSearch.h"
#include "workspace/GitArgs.h"
#include "workspace/SettingsFile.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/WorkspaceRecords.h"
#include "workspace/detail/TextParts.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::workspace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kSettingsRelative = ".lumo/settings.toml";
constexpr std::string_view kSettingsLabel = ".lumo/settings.toml";

// The script files looked for in a project's ".lumo" folder, in order. Here ".sh" comes first: a
// project that carries a script for each system runs its shell script.
constexpr std::string_view kScriptFiles[] = {"setup.sh", "setup.ps1", "setup.cmd"};

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

ordered_json mine_value(const Mine& mine) {
  ordered_json files = ordered_json::array();
  for (const std::string& file : mine.files)
    files.push_back(file);
  return ordered_json{{"script", mine.script}, {"files", std::move(files)}, {"run", mine.run}};
}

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

std::string serialize_mine(const Mine& mine) {
  return base::compact_json(mine_value(mine));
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
      .script = crlf_to_lf(script), .files = clean_setup_files(files), .run = std::string(base::trim(run))};
  return platform::write_file_atomic(*folder / kSetupJson, records::write_setup_json(mine),
                                     platform::WriteAccess::Private, platform::Durability::Synced,
                                     context.clock(), context.log());
}

std::optional<std::string> settings_file_change(const SetupContext& context,
                                                const records::Workspace& workspace) {
  if (workspace.implicit) return std::nullopt;
  if (!platform::is_file(fs::path(workspace.directory) / kSettingsRelative)) return std::nullopt;
  auto base = workspace_merge_base(context.git, workspace);
  if (!base) return "new";
  const fs::path folder = workspace.directory;
  if (!context.git.run_git(folder,
                           GitArgs{"cat-file", "-e"}.revision(*base + ":" + std::string(kSettingsRelative))))
    return "new";
  if (!context.git.run_git(folder, GitArgs{"diff", "--quiet"}.revision(*base).path(kSettingsRelative)))
    return "changed";
  return std::nullopt;
}

Result<void> keep_settings_as_mine(const SetupContext& context, std::string_view project_folder,
                                   std::string_view workspace_id) {
  auto workspace = TRY(find_workspace(context.git, context.data, project_folder, workspace_id));
  auto change = settings_file_change(context, workspace);
  if (!change) return Error("this workspace's .lumo/settings.toml isn't new or changed");

  const fs::path folder = workspace.directory;
  records::WsSettings settings = read_settings_toml(folder, context.clock(), context.log());
  Mine old = read_setup_json(context, project_folder);
  auto chosen = [](const std::optional<std::string>& text, const std::string& fallback) {
    return text && !base::is_blank(*text) ? *text : fallback;
  };
  TRY(save_workspace_setup(context, project_folder, chosen(settings.scripts.setup, old.script),
                           settings.include.files.empty() ? old.files : settings.include.files,
                           chosen(settings.scripts.run, old.run)));

  if (*change == "new") {
    TRY(platform::remove_file(folder / kSettingsRelative));
    (void)platform::remove_empty_folder(folder / ".lumo");
    if (!context.git.run_git(folder, GitArgs{"ls-files", "--error-unmatch"}.path(kSettingsRelative)))
      return {};
    TRY(context.git.run_git(folder, GitArgs{"rm", "-q", "--cached"}.path(kSettingsRelative)));
    TRY(context.git.run_git(folder,
                            {"commit", "-q", "-m", "Keep the Lumo settings just for me (moved into Lumo)"}));
    return {};
  }
  std::string base = workspace_base_revision(context.git, workspace);
  TRY(check_not_option(base));
  TRY(context.git.run_git(folder, {"checkout", base, "--", std::string(kSettingsRelative)}));
  return {};
}

std::optional<ProjectSetupScript> find_project_setup_script(const fs::path& top, base::Clock& clock,
                                                            base::Logger& log) {
  records::WsSettings settings = read_settings_toml(top, clock, log);
  if (settings.scripts.setup && !base::is_blank(*settings.scripts.setup))
    return ProjectSetupScript{*settings.scripts.setup, std::string(kSettingsLabel), false};
  for (std::string_view name : kScriptFiles) {
    fs::path file = top / ".lumo" / name;
    if (platform::is_file(file)) return ProjectSetupScript{file.string(), ".lumo/" + std::string(name), true};
  }
  return std::nullopt;
}

std::uint32_t ports_per_workspace(const platform::DataFolder& data) {
  ordered_json config = data.read_config();
  auto it = config.find("ports_per_workspace");
  if (it == config.end() || !it->is_number_integer()) return 10;
  if (it->is_number_unsigned())
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 1, 100));
  std::int64_t value = it->get<std::int64_t>();
  if (value < 0) return 10;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 1, 100));
}

std::string describe_workspace_setup(const SetupContext& context, std::string_view project_folder,
                                     const records::Workspace* workspace, const SetupPorts& ports) {
  std::string home = context.data.home() ? context.data.home()->string() : std::string();
  auto top = repo_toplevel(context.git, fs::path(project_folder));

  WorkspaceSettingsRead read;
  if (workspace) {
    read = read_workspace_settings(context, *workspace);
  } else if (top) {
    read.settings = read_settings_toml(*top, context.clock(), context.log());
    if (platform::is_file(fs::path(*top) / kSettingsRelative)) read.source = std::string(kFromProject);
  }
  const records::WsSettings& settings = read.settings;

  ordered_json script = nullptr;
  std::optional<std::string> label;
  if (settings.scripts.setup && !base::is_blank(*settings.scripts.setup)) {
    script = *settings.scripts.setup;
    label = std::string(kSettingsLabel);
  } else if (top) {
    if (auto found = find_project_setup_script(*top, context.clock(), context.log())) {
      if (found->is_file) {
        auto text = platform::read_file_retry(found->script, context.clock());
        script = text ? ordered_json(*text) : ordered_json(nullptr);
      } else {
        script = found->script;
      }
      label = found->label;
    }
  }

  std::vector<std::string> files;
  for (const std::string& file : settings.include.files)
    detail::push_unique(files, file);
  if (top)
    for (const std::string& file : include_patterns(*top, context.clock(), context.log()))
      detail::push_unique(files, file);

  std::optional<std::string> run;
  if (settings.scripts.run && !base::is_blank(*settings.scripts.run)) run = *settings.scripts.run;
  if (!label && (run || !files.empty())) label = std::string(kSettingsLabel);

  std::optional<std::string> local;
  if (workspace) local = settings_file_change(context, *workspace);

  ordered_json ports_value = nullptr;
  if (auto* block = std::get_if<PortBlockShown>(&ports))
    ports_value = ordered_json{{"base", block->base}, {"count", block->count}};
  else if (auto* count = std::get_if<std::uint32_t>(&ports))
    ports_value = *count;

  ordered_json repo{{"script", std::move(script)},       {"files", files},
                    {"run", text_or_null(run)},          {"source", text_or_null(label)},
                    {"from", text_or_null(read.source)}, {"local", text_or_null(local)}};
  ordered_json reply{{"root", home.empty() ? std::string("/Lumo/workspaces")
                                           : (fs::path(home) / "Lumo" / "workspaces").string()},
                     {"repo", std::move(repo)},
                     {"mine", mine_value(read_setup_json(context, project_folder))},
                     {"ports", std::move(ports_value)}};
  return base::compact_json(reply);
}

}  // namespace lumo::workspace
