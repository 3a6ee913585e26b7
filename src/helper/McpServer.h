// `lumo_permit`: a Model Context Protocol server on standard input and output (JSON-RPC 2.0, one
// message a line). Without "--tools" it offers the tool `permit`, which Claude Code calls for
// each permission prompt: the call becomes a permission request to the app, and the app's
// decision is the result. With "--tools" it offers the six helper tools instead.
#pragma once

#include "base/Channel.h"
#include "helper/Forward.h"
#include "helper/StdinReader.h"
#include "helper/ToolValues.h"

#include <optional>
#include <string>
#include <vector>

namespace lumo::helper {

// Serves the lines of `lines` one at a time, in order, until the channel is closed and empty.
// Answers go to `out`, one compact JSON object and a line feed per write.
void run_mcp_server(const std::vector<std::string>& args, base::Channel<StdinLine>& lines, OutputSink& out,
                    const ToolContext& context);

// The answer to one message line; nullopt when it gets none (blank, not JSON, a notification).
std::optional<std::string> answer_mcp_line(const StdinLine& line, bool tools_form,
                                           const ToolContext& context);

// The `permit` tool's decision for a call's arguments: the app's answer unchanged, or a denial.
Json permit_decision(const Json& arguments, const ToolContext& context);

}  // namespace lumo::helper
