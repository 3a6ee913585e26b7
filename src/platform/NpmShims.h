// npm's batch-file shims on Windows: npm.cmd and npx.cmd as Node.js ships them, and the ".cmd"
// file a global npm install writes for each program of a package. A recognised shim is not run
// through cmd.exe; Lumo starts what it would start (Node with the package's script, or the
// native program it wraps). A shim is recognised only when every line is; otherwise it runs as
// an ordinary batch file.
#pragma once

#include "platform/ProcessCommand.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

struct ProgramContext;

// What a package shim runs: "node" or a program path, and its arguments.
struct ShimCommand {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const ShimCommand&) const = default;
};

// The Node to run a shim's script with, and the variables a process started with it must get.
struct NodeCommand {
  std::filesystem::path program;
  EnvPairs env;
  bool operator==(const NodeCommand&) const = default;
};

// The file's text when it is readable, shorter than 16,384 bytes and valid UTF-8.
std::optional<std::string> read_small_text(const std::filesystem::path& file, base::Clock& clock);
// The command a package shim runs, when every line is one of npm's fixed lines or a command
// line ending in " %*", and all command lines agree.
std::optional<ShimCommand> parse_npm_cmd_shim(const std::filesystem::path& shim, base::Clock& clock);
// Node beside the shim, else Node on the search path (then with PATHEXT without ".js", as the
// shims set it before they fall back to that Node).
std::optional<NodeCommand> find_node_for(const std::filesystem::path& folder, const ProgramContext& context);
// PATHEXT with every ";.js;" (any letter case, from the left, not overlapping) made ";".
std::string pathext_without_js(std::string_view pathext);
// npm.cmd or npx.cmd as Node.js ships them: Node with npm's own script. With `run_prefix`, npm's
// global prefix is asked as the shim does, and a script there is preferred.
std::optional<CommandSpec> npm_shim_target(const std::filesystem::path& shim, bool run_prefix,
                                           const ProgramContext& context);
// A package's shim: Node with the package's script (which must exist), or the native program
// the shim wraps (which must exist).
std::optional<CommandSpec> cmd_shim_target(const std::filesystem::path& shim, const ProgramContext& context);

}  // namespace lumo::platform
