/*
 * Translates a Claude Code tool call into the form the helper check understands and asks that
 * check about it. When the tool is another one, or string_member does not find the argument it
 * needs, claude_helper_call gives no call and is_own_helper_request answers false without
 * consulting the check.
 */
#include "turn/OwnToolCheck.h"

#include "base/JsonTree.h"

#include <nlohmann/json.hpp>

namespace lumo::turn {

std::optional<harness::HelperToolCall> claude_helper_call(std::string_view tool_name,
                                                          const nlohmann::ordered_json& input) {
  if (tool_name == "Bash" || tool_name == "PowerShell") {
    const std::string* command = base::string_member(input, "command");
    if (!command) return std::nullopt;
    return harness::HelperToolCall{"execute", {}, *command, std::nullopt};
  }
  if (tool_name == "Read") {
    const std::string* path = base::string_member(input, "file_path");
    if (!path) return std::nullopt;
    return harness::HelperToolCall{"read", {*path}, std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

bool is_own_helper_request(OwnToolCheck& own, std::string_view tool_name, const nlohmann::ordered_json& input) {
  auto call = claude_helper_call(tool_name, input);
  return call && own.is_own_tool_call(*call);
}

}  // namespace lumo::turn
