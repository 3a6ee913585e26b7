// Agents and protocol adapters that are npm packages: the command that installs one globally with
// Lumo's own npm cache (into npm's global folder when it can be written, else a folder of the
// user's), and the search path under which an npm-installed program finds the Node.js it was
// installed with. The install is kept as the PowerShell text the user may be shown and is run
// here as an argument vector, never through a shell.
#pragma once

#include "platform/PathText.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramSearch.h"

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

// The PATH value for a child that runs the npm-installed program (or npx) at `program`, so that it
// runs on the right Node.js: `current_path` with, when needed, that Node.js's folder in front;
// empty and repeated entries dropped. When the program's folder is on `current_path`, the user's
// search path chose the program and its order chooses Node.js too: the first "node" on it, the
// one the program's "#!/usr/bin/env node" finds, so nothing goes in front and no other program
// changes. A program found elsewhere (a tool folder), or one whose path holds no "node", runs on
// the Node.js of its own install, found above its real location: the first folder upwards holding
// "bin/node" (its "bin" goes in front) or "node" (that folder).
std::string path_with_node_of(std::string_view program, std::string_view current_path,
                              const platform::SearchRules& rules = platform::SearchRules::native());

}  // namespace lumo::harness
