// Where the coding agents' programs are and how they were installed: the extra tool folders
// (npm, the agents' own installers, bun, cargo, pnpm, Volta, nvm and their kin) that are looked
// through even when they are not on the search path, the searches over them, the file that
// really holds an agent behind an npm shim, the install kind of a program's path, and the
// command that updates an npm-installed agent.
#pragma once

#include "platform/PathText.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

struct ProgramContext;

// The extra tool folders, in a fixed order, as texts, without repeats (on Windows compared
// after lowercasing); not tested for existence.
std::vector<std::string> tool_bin_dirs(const ProgramContext& context);
// The search path's folders followed by the tool folders; trimmed, empty entries and exact
// repeats left out.
std::vector<std::string> agent_search_path(const ProgramContext& context);
// The absolute folders of the login environment's search path.
std::vector<std::string> found_on_path(const ProgramContext& context);
// The first program of `names` found in the agent search folders, then in `found_on_path`; the
// names are the outer loop.
std::optional<std::filesystem::path> find_on_path_dirs(const std::vector<std::string>& names,
                                                       const ProgramContext& context);
// Cursor's agent program in the folders: "cursor-agent", else an "agent" whose real path is
// "cursor-agent" or lies in a "cursor-agent" folder.
std::optional<std::filesystem::path> find_acp_adapter(const std::vector<std::string>& folders,
                                                      const ProgramContext& context);
std::optional<std::filesystem::path> find_agent_program(const ProgramContext& context);
// The file that really holds an agent: behind a recognised npm shim its script, else the
// program's real path (or the program when that can't be had). Never runs a process.
std::filesystem::path resolve_agent_program(const std::filesystem::path& program,
                                            const ProgramContext& context);

struct InstallKind {
  enum class Kind { Homebrew, Npm, Installer, App, Other };
  Kind kind = Kind::Other;
  std::string name;     // Homebrew: the formula or cask
  bool cask = false;    // Homebrew: a cask rather than a formula
  std::string package;  // npm: the package, "@scope/name" for a scoped one
  std::string bundle;   // app: the ".app" folder that holds the program

  // "Homebrew", "npm", "installer", "app", or "" for other.
  std::string_view label() const;
  bool operator==(const InstallKind&) const = default;
};
// How the program at this path was installed, from the path alone.
InstallKind install_kind_of_path(std::string_view path, PathStyle style = native_path_style());
// `found` when given; else the command-line program inside an OpenCode desktop app in
// "/Applications" or "~/Applications", the shortest path first.
std::optional<std::filesystem::path> opencode_app_cli(const std::optional<std::filesystem::path>& found,
                                                      const ProgramContext& context);

// A Homebrew formula or cask name: letters, digits, "+", "-", ".", "@" and "_".
bool is_valid_homebrew_name(std::string_view name);
// One part of an npm package name (the name, or a scoped name's scope): a lower-case ASCII letter,
// a digit, "~" or "-" first, then lower-case ASCII letters, digits, "-", ".", "_" or "~".
bool is_npm_name(std::string_view text);
// An npm package name, plain or "@scope/name", at most 214 bytes.
bool is_valid_npm_package_name(std::string_view name);
// The npm arguments that let only the package's own install scripts run: "--allow-scripts=<name>"
// quoted for the shell of `style`, a space and `extra`; `extra` alone when it holds
// "--ignore-scripts" or the name is not valid.
std::string npm_package_spec(std::string_view package, std::string_view extra, PathStyle style);
// The shell command that updates an npm-installed agent with the npm beside `node`, into Node's
// own prefix, with npm's cache in Lumo's data folder. Windows: a PowerShell command; POSIX: sh.
std::string npm_update_command(const std::optional<std::filesystem::path>& node, std::string_view package,
                               std::string_view extra, PathStyle style = native_path_style());
// Major, minor and patch read from the name of the path's parent folder ("v20.11.1", its leading
// "v"s dropped, one "+" allowed before each number); parts that are missing or not numbers count
// as 0.
std::array<std::uint32_t, 3> folder_version_major(const std::filesystem::path& path);
// Whether folder `a` is named by a newer version than folder `b` (as `folder_version_major` reads
// a folder's name), so that sorting by it puts the newest folder first.
bool newer_version_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace lumo::platform
