/*
 * Looks for shell programs on disk and on the search path, then turns the user's settings into the
 * shell to start. The lookup fills one optional slot per kind, and an empty slot is what makes
 * later steps fall back. Settings are first reduced to an id ("powershell", "cmd" or "bash"); that
 * id is then matched against the filled slots. The choosing functions work only on the values
 * passed to them, while thin wrappers at the end read the settings and search afresh on each call.
 * No state is kept between calls.
 */
#include "terminal/ShellChoice.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/GitDiscovery.h"
#include "platform/PathText.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramSearch.h"
#include "platform/Settings.h"

#include <nlohmann/json.hpp>

namespace lumo::terminal {

using platform::PathStyle;

namespace {

std::optional<std::string> existing_shell_file(const std::filesystem::path& path) {
  if (path.empty() || !platform::is_file(path)) return std::nullopt;
  return path.string();
}

// The hit is checked again as an existing file, so a slot filled from the search path meets the
// same test as one filled from a fixed folder.
std::optional<std::string> shell_on_path(std::string_view name, const platform::ProgramContext& programs) {
  auto found = platform::find_program(name, programs.search_path, programs.rules);
  if (!found) return std::nullopt;
  return existing_shell_file(*found);
}

std::optional<Shell> found_shell(const std::optional<std::string>& program, ShellKind kind) {
  if (!program) return std::nullopt;
  return Shell{*program, kind};
}

FoundShells find_windows_shells(const platform::ProgramContext& programs) {
  FoundShells found;
  // The first folder that holds the program wins. ProgramW6432 names the 64-bit program folder
  // even for a 32-bit process, whose ProgramFiles points to the 32-bit one.
  for (std::string_view folder_var : {"ProgramFiles", "ProgramW6432"}) {
    if (found.pwsh) break;
    if (auto folder = programs.env.get(folder_var))
      found.pwsh = existing_shell_file(std::filesystem::path(*folder) / "PowerShell" / "7" / "pwsh.exe");
  }
  if (!found.pwsh) found.pwsh = shell_on_path("pwsh.exe", programs);
  const std::filesystem::path powershell = platform::windows_powershell_exe(programs.rules);
  // A relative name would be looked up from the current folder, so it leaves the slot empty.
  if (platform::is_absolute_name(powershell.string(), PathStyle::Windows))
    found.windows_powershell = existing_shell_file(powershell);
  if (auto comspec = programs.env.get("ComSpec")) found.cmd = existing_shell_file(*comspec);
  // Also reached when ComSpec is set but names no existing file, since the check above then leaves
  // the slot empty.
  if (!found.cmd) found.cmd = shell_on_path("cmd.exe", programs);
  if (auto bash = platform::find_git_bash(programs)) found.git_bash = existing_shell_file(*bash);
  return found;
}

// No PowerShell is used for terminals here; the Git Bash slot is bash and the Command Prompt slot
// the POSIX shell.
FoundShells find_posix_shells(const platform::ProgramContext& programs) {
  FoundShells found;
  if (auto bash = platform::find_git_bash(programs)) found.git_bash = existing_shell_file(*bash);
  found.cmd = shell_on_path("sh", programs);
  // Covers a search path that lacks the system folders.
  if (!found.cmd) found.cmd = existing_shell_file("/bin/sh");
  return found;
}

}  // namespace

bool is_powershell(ShellKind kind) {
  return kind == ShellKind::PowerShell7 || kind == ShellKind::WindowsPowerShell;
}

// Both PowerShells share one id, so an id alone can't tell which of them runs; shell_label can.
std::string_view shell_id(ShellKind kind) {
  switch (kind) {
    case ShellKind::PowerShell7:
    case ShellKind::WindowsPowerShell: return "powershell";
    case ShellKind::GitBash: return "bash";
    case ShellKind::CommandPrompt: return "cmd";
  }
  // Reached only by a value outside the four enumerators.
  return "powershell";
}

std::string_view shell_label(ShellKind kind, PathStyle style) {
  switch (kind) {
    case ShellKind::PowerShell7: return "PowerShell 7";
    case ShellKind::WindowsPowerShell: return "Windows PowerShell";
    case ShellKind::GitBash: return style == PathStyle::Windows ? "Git Bash" : "bash";
    case ShellKind::CommandPrompt: return style == PathStyle::Windows ? "Command Prompt" : "sh";
  }
  return "";
}

FoundShells find_shell_program(const platform::ProgramContext& programs) {
  return programs.style() == PathStyle::Windows ? find_windows_shells(programs) : find_posix_shells(programs);
}

// On Windows a found Git Bash isn't considered: with only git_bash filled the result is nullopt,
// and the caller must supply its own last resort.
std::optional<Shell> default_shell(const FoundShells& found, PathStyle style) {
  if (style == PathStyle::Windows) {
    if (found.pwsh) return Shell{*found.pwsh, ShellKind::PowerShell7};
    if (found.windows_powershell) return Shell{*found.windows_powershell, ShellKind::WindowsPowerShell};
    return found_shell(found.cmd, ShellKind::CommandPrompt);
  }
  if (found.git_bash) return Shell{*found.git_bash, ShellKind::GitBash};
  return found_shell(found.cmd, ShellKind::CommandPrompt);
}

std::optional<Shell> default_shell(const FoundShells& found) {
  return default_shell(found, platform::native_path_style());
}

std::string terminal_shell_setting(const platform::Settings& settings, PathStyle style) {
  const std::string& value = settings.terminal_shell;
  if (value == "cmd" || value == "bash") return value;
  // Without PowerShell, the system's own default stands for an unset choice.
  if (value != "powershell" && style != PathStyle::Windows) return "bash";
  // An explicit "powershell" gets here on every system. On POSIX it is kept as the choice even
  // though resolve_shell will then give bash or sh.
  return "powershell";
}

std::string script_shell_setting(const platform::Settings& settings, const FoundShells& found,
                                 PathStyle style) {
  const std::string& value = settings.script_shell;
  if (value == "cmd" || value == "bash" || value == "powershell") return value;
  // Unlike the terminal setting, an unset script shell prefers bash on Windows too, once Git Bash
  // is found.
  if (found.git_bash) return "bash";
  return style == PathStyle::Windows ? "powershell" : "cmd";
}

// "powershell" has no branch of its own: it goes to default_shell, which tries both PowerShells
// first on Windows. A named shell whose slot is empty takes the same way, so "bash" without Git
// Bash gives PowerShell 7 when that is there.
std::optional<Shell> resolve_shell(std::string_view id, const FoundShells& found, PathStyle style) {
  if (id == "cmd" && found.cmd) return Shell{*found.cmd, ShellKind::CommandPrompt};
  if (id == "bash" && found.git_bash) return Shell{*found.git_bash, ShellKind::GitBash};
  return default_shell(found, style);
}

Shell terminal_shell_from(const platform::Settings& settings, const FoundShells& found, PathStyle style) {
  if (auto shell = resolve_shell(terminal_shell_setting(settings, style), found, style)) return *shell;
  // The last resort, for the starter to find on the search path.
  return Shell{style == PathStyle::Windows ? "cmd.exe" : "sh", ShellKind::CommandPrompt};
}

// A configured PowerShell is kept as it is, version included. For any other configured shell
// PowerShell 7 comes before Windows PowerShell, and nullopt means neither slot is filled, as on
// POSIX.
std::optional<Shell> powershell_for(const Shell& configured, const FoundShells& found) {
  if (is_powershell(configured.kind)) return configured;
  if (found.pwsh) return Shell{*found.pwsh, ShellKind::PowerShell7};
  return found_shell(found.windows_powershell, ShellKind::WindowsPowerShell);
}

Shell script_shell_from(const platform::Settings& settings, const FoundShells& found, PathStyle style) {
  const std::string id = script_shell_setting(settings, found, style);
  auto git_bash = found_shell(found.git_bash, ShellKind::GitBash);
  std::optional<Shell> chosen;
  if (id == "cmd") {
    chosen = found_shell(found.cmd, ShellKind::CommandPrompt);
    // Git Bash is tried before the default, which on Windows could otherwise be a PowerShell.
    if (!chosen) chosen = git_bash;
    if (!chosen) chosen = default_shell(found, style);
  } else if (id == "bash") {
    chosen = git_bash ? git_bash : default_shell(found, style);
  } else {
    // The default counts here only if it is a PowerShell. On Windows with just Command Prompt and
    // Git Bash found, default_shell gives Command Prompt, so Git Bash is taken instead; Command
    // Prompt remains when there is no Git Bash either.
    auto d = default_shell(found, style);
    if (d && is_powershell(d->kind))
      chosen = d;
    else
      chosen = git_bash ? git_bash : d;
  }
  // Nothing is chosen only when no slot could serve, so terminal_shell_from then ends at its bare
  // program name.
  return chosen ? *chosen : terminal_shell_from(settings, found, style);
}

Shell configured_terminal_shell(const ShellSources& sources) {
  return terminal_shell_from(platform::read_settings(sources.data), find_shell_program(sources.programs),
                             sources.programs.style());
}

std::optional<Shell> choose_terminal_shell(const ShellSources& sources, const FoundShells& found) {
  return powershell_for(configured_terminal_shell(sources), found);
}

Shell script_shell_for(const ShellSources& sources) {
  return script_shell_from(platform::read_settings(sources.data), find_shell_program(sources.programs),
                           sources.programs.style());
}

records::JsonValue terminal_shells_reply(const platform::Settings& settings, const FoundShells& found,
                                         PathStyle style) {
  const std::string choice = terminal_shell_setting(settings, style);
  const Shell now = terminal_shell_from(settings, found, style);
  const std::string script_choice = script_shell_setting(settings, found, style);
  const Shell script_now = script_shell_from(settings, found, style);
  auto fallback = default_shell(found, style);
  nlohmann::ordered_json reply;
  reply["choice"] = choice;
  reply["now"] = shell_id(now.kind);
  reply["nowLabel"] = shell_label(now.kind, style);
  // True when another shell stands in for the chosen one: "bash" chosen but PowerShell 7 running
  // compares "bash" with "powershell". Windows PowerShell in place of PowerShell 7 isn't reported,
  // as their ids are equal.
  reply["missing"] = choice != shell_id(now.kind);
  // JSON null when no default shell was found; the other labels always have a shell behind them,
  // if only the last resort.
  reply["default"] = fallback ? nlohmann::ordered_json(shell_label(fallback->kind, style)) : nullptr;
  reply["pwsh"] = found.pwsh.has_value();
  reply["bash"] = found.git_bash.has_value();
  reply["cmd"] = found.cmd.has_value();
  nlohmann::ordered_json scripts;
  scripts["choice"] = script_choice;
  scripts["now"] = shell_id(script_now.kind);
  scripts["nowLabel"] = shell_label(script_now.kind, style);
  scripts["missing"] = script_choice != shell_id(script_now.kind);
  reply["scripts"] = std::move(scripts);
  return records::JsonValue(std::move(reply));
}

records::JsonValue terminal_shells(const ShellSources& sources) {
  return terminal_shells_reply(platform::read_settings(sources.data), find_shell_program(sources.programs),
                               sources.programs.style());
}

}  // namespace lumo::terminal
