/*
 * Turns a folder's settings file into settings, with empty ones for each failure. Callers that
 * need to know where the settings came from go through the choice between a worktree's file and
 * the project's, which ends in one helper that keeps the source and the parse error; the plain
 * reader gives the settings alone. No state is held between calls, so each call reads the disk
 * again.
 */
#include "workspace/SettingsFile.h"

#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/ProgramSearch.h"

#include <fmt/format.h>

namespace lumo::workspace {

namespace fs = std::filesystem;

namespace {

fs::path settings_path(const fs::path& folder) {
  return folder / ".lumo" / "settings.toml";
}

// Trimmed; nothing for an entry that is then empty or a comment.
std::optional<std::string> pattern_entry(std::string_view entry) {
  std::string_view trimmed = base::trim(entry);
  // Only a leading "#" makes a comment: "  .env  # local" becomes the entry ".env  # local", while
  // "  # local" is dropped.
  if (trimmed.empty() || trimmed.starts_with('#')) return std::nullopt;
  return std::string(trimmed);
}

// The file of `folder` as the settings in force from `source`, telling why it doesn't parse.
WorkspaceSettingsRead read_in_force(const SetupContext& context, const fs::path& folder,
                                    std::string_view source) {
  WorkspaceSettingsRead read{.settings = {}, .source = std::string(source), .fault = std::nullopt};
  fs::path path = settings_path(folder);
  auto text = platform::read_file_retry(path, context.clock());
  // A file that is there but can't be read still counts as the one in force: `source` stays set,
  // with empty settings and no fault.
  if (!text) return read;
  auto parsed = records::parse_workspace_settings_toml(*text);
  if (parsed) {
    read.settings = std::move(*parsed);
  } else {
    context.log().line(fmt::format("[lumo] {}: {}", path.string(), parsed.error().message()));
    read.fault = parsed.error().message();
  }
  return read;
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
      // On a last line without "\n", `end` is npos: substr then takes all that is left, and the
      // loop ends on an empty `rest`.
      std::size_t end = rest.find('\n');
      if (auto entry = pattern_entry(rest.substr(0, end))) patterns.push_back(std::move(*entry));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  return patterns;
}

WorkspaceSettingsRead read_workspace_settings(const SetupContext& context, const records::Workspace& workspace,
                                              const std::optional<fs::path>& top) {
  // Being there decides, not being readable: a worktree's broken file gives empty settings and a
  // fault, never the project's settings.
  if (!workspace.implicit && platform::is_file(settings_path(workspace.directory)))
    return read_in_force(context, workspace.directory, kFromWorkspace);
  return read_project_settings(context, top);
}

WorkspaceSettingsRead read_project_settings(const SetupContext& context, const std::optional<fs::path>& top) {
  // Without this check a missing file would be reported with the source "project".
  if (!top || !platform::is_file(settings_path(*top))) return {};
  return read_in_force(context, *top, kFromProject);
}

}  // namespace lumo::workspace
