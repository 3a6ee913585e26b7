#include "workspace/SettingsFile.h"

#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/ProgramSearch.h"

namespace lumo::workspace {

namespace fs = std::filesystem;

namespace {

fs::path settings_path(const fs::path& folder) {
  return folder / ".lumo" / "settings.toml";
}

// Trimmed; nothing for an entry that is then empty or a comment.
std::optional<std::string> pattern_entry(std::string_view entry) {
  std::string_view trimmed = base::trim(entry);
  if (trimmed.empty() || trimmed.starts_with('#')) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

records::WsSettings read_settings_toml(const fs::path& folder, base::Clock& clock, base::Logger& log) {
  fs::path path = settings_path(folder);
  auto text = platform::read_file_retry(path, clock);
  if (!text) return {};
  return records::workspace_settings_or_defaults(*text, path.string(), log);
}

std::vector<std::string> include_patterns(const fs::path& top, const records::WsSettings& top_settings,
                                          base::Clock& clock) {
  std::vector<std::string> patterns;
  for (const std::string& file : top_settings.include.files)
    if (auto entry = pattern_entry(file)) patterns.push_back(std::move(*entry));
  if (auto text = platform::read_file_retry(top / ".lumoinclude", clock)) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      if (auto entry = pattern_entry(rest.substr(0, end))) patterns.push_back(std::move(*entry));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  return patterns;
}

WorkspaceSettingsRead read_workspace_settings(const SetupContext& context, const records::Workspace& workspace,
                                              const std::optional<fs::path>& top) {
  if (!workspace.implicit && platform::is_file(settings_path(workspace.directory)))
    return {read_settings_toml(workspace.directory, context.clock(), context.log()),
            std::string(kFromWorkspace)};
  return read_project_settings(context, top);
}

WorkspaceSettingsRead read_project_settings(const SetupContext& context, const std::optional<fs::path>& top) {
  if (!top || !platform::is_file(settings_path(*top))) return {};
  return {read_settings_toml(*top, context.clock(), context.log()), std::string(kFromProject)};
}

}  // namespace lumo::workspace
