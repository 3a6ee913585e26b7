// Agents and protocol adapters that are npm packages: the command that installs one globally with
// Lumo's own npm cache (into npm's global folder when it can be written, else a folder of the
// user's), and the search path under which an npm-installed program finds the Node.js it was
// installed with. The install is kept as the PowerShell text the user may be shown and is run
// here as an argument vector, never through a shell.
#pragma once

#include "platform/PathText.h"
#include "platform/ProcessCommand.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

// The one-line PowerShell command that installs `package` ("name", "@scope/name", optionally with
// "@version" or "@latest") globally; `extra` holds further npm arguments ("--ignore-scripts").
std::string npm_global_install_command(std::string_view package, const std::optional<std::string>& extra);

struct NpmInstall {
  std::vector<std::string> args;  // after the program "npm"
  platform::EnvPairs env;         // npm_config_cache
};

// The same install as an argument vector for `npm`: with `fallback_prefix` when npm's own global
// folder can't be written (`--prefix <fallback_prefix>`), else into npm's own. Each extra argument
// is one element; the package comes last.
NpmInstall npm_global_install(std::string_view package, const std::vector<std::string>& extra,
                              const std::filesystem::path& npm_cache,
                              const std::optional<std::filesystem::path>& fallback_prefix);

// The PATH value for a child that runs the npm-installed program (or npx) at `program`: the
// program's folder as written, then the folder of the Node.js found above the program's real
// location (the first folder upwards holding "node" or "bin/node"; its "bin" when that holds it),
// then `current_path`; empty and repeated entries dropped.
std::string path_with_node_of(std::string_view program, std::string_view current_path,
                              platform::PathStyle style = platform::native_path_style());

}  // namespace lumo::harness
