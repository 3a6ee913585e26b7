// The six helper tools as MCP tools (`ask`, `report`, `tasks`, `screenshot`, `loop`,
// `handoff`): their definitions as the server lists them (and the `permit` tool's), and each call
// run as the matching command-line tool inside the server's process, with its output captured.
#pragma once

#include "helper/Forward.h"
#include "helper/ToolValues.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::helper {

// The six tool objects, in order, each {"name", "annotations", "description", "inputSchema"}.
Json tool_definitions();
// The `permit` tool object the server lists without "--tools": {"name", "description",
// "inputSchema"}, no annotations.
Json permit_tool_definition();

// One member of a call's arguments as a command-line argument: absent (or arguments that are
// not an object) gives `fallback`; null "None"; true "True", false "False"; a string itself;
// anything else its compact JSON.
std::string arg_text(const Json& arguments, std::string_view name, std::string_view fallback);

struct CliCall {
  std::string mode;  // the command-line tool, "lumo_ask" ...
  std::vector<std::string> args;
};
// The command-line tool and argument vector for a call of the MCP tool `name`; nullopt for a
// name that is none of the six.
std::optional<CliCall> cli_call_for(std::string_view name, const Json& arguments);

// Runs the command-line tool with an empty standard input that is no terminal and gives its
// text: what it printed; after a non-zero exit also what it wrote to standard error; "failed
// (<code>)" or "ok" when that is empty.
std::string run_mode_captured(std::string_view mode, const std::vector<std::string>& args,
                              const ToolContext& context);

}  // namespace lumo::helper
