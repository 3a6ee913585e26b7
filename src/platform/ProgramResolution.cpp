#include "platform/ProgramResolution.h"

#include "base/Text.h"
#include "platform/GitDiscovery.h"
#include "platform/NpmShims.h"
#include "platform/detail/Words.h"

#include <fmt/format.h>

namespace lumo::platform {

namespace {

CommandSpec failed(std::string_view name, std::string reason) {
  return CommandSpec{"<not found>" + std::string(name), {}, {}, std::move(reason)};
}

CommandSpec plain(const std::filesystem::path& file) {
  return CommandSpec{file.string(), {}, {}, std::nullopt};
}

CommandSpec shebang_command(const std::filesystem::path& file, const ProgramContext& context) {
  auto line = shebang_line(file);
  if (!line) return plain(file);
  std::vector<std::string> pieces = detail::split_words(*line);
  if (pieces.empty()) return plain(file);
  std::size_t at = 0;
  if (path_file_name(pieces[0]) == "env") {
    at = 1;
    while (at < pieces.size() && pieces[at].starts_with('-'))
      ++at;
    if (at >= pieces.size()) return plain(file);
  }
  std::string interpreter(path_file_name(pieces[at]));
  if (!base::is_valid_utf8(interpreter)) return plain(file);
  interpreter = base::ascii_lower(interpreter);
  std::optional<std::filesystem::path> found;
  if (interpreter == "node")
    found = find_program("node", context.search_path, context.rules);
  else if (interpreter == "sh" || interpreter == "bash" || interpreter == "dash")
    found = find_git_bash(context);
  if (!found) return plain(file);
  CommandSpec spec{found->string(), {}, {}, std::nullopt};
  spec.args.assign(pieces.begin() + static_cast<std::ptrdiff_t>(at) + 1, pieces.end());
  spec.args.push_back(file.string());
  return spec;
}

}  // namespace

CommandSpec script_file_command(const std::filesystem::path& file, const ProgramContext& context) {
  if (context.style() != PathStyle::Windows) return plain(file);
  auto extension = lowercase_extension(file.string());
  if (extension == ".cmd" || extension == ".bat") {
    if (auto spec = npm_shim_target(file, true, context)) return *spec;
    if (auto spec = cmd_shim_target(file, context)) return *spec;
    return plain(file);
  }
  if (extension == ".ps1") {
    return CommandSpec{
        windows_powershell_exe(context.rules).string(),
        {"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File", file.string()},
        {},
        std::nullopt};
  }
  if (extension == ".exe" || extension == ".com") return plain(file);
  return shebang_command(file, context);
}

CommandSpec resolve_program(std::string_view name, const ProgramContext& context) {
  PathStyle style = context.style();
  if (is_rooted_or_drive_relative(name, style)) {
    std::string reason = name.size() >= 2 && name[1] == ':'
                             ? fmt::format("{}: a path relative to a drive's current folder isn't run", name)
                             : fmt::format("{} is a macOS program: not run on Windows", name);
    context.log->line("[lumo] " + reason);
    return failed(name, reason);
  }
  std::string lower = base::ascii_lower(name);
  if (lower == "git" || lower == "git.exe") {
    if (auto git = find_git_exe(context)) return script_file_command(*git, context);
  }
  if (auto found = find_program(name, context.search_path, context.rules))
    return script_file_command(*found, context);
  std::string folder = split_program_name(name, style).first;
  if (!folder.empty()) {
    if (is_absolute_name(name, style)) return failed(name, fmt::format("{} wasn't found", name));
    return failed(name, fmt::format("{}: a path relative to the current folder isn't run", name));
  }
  if (style == PathStyle::Windows)
    return failed(name,
                  fmt::format("{} wasn't found (not in Windows' own folders or any folder on PATH)", name));
  return failed(name, fmt::format("{} wasn't found (not in any folder on PATH)", name));
}

ProcCommand proc_command(std::string_view name, const ProgramContext& context) {
  return build_hidden_command(resolve_program(name, context));
}

}  // namespace lumo::platform
