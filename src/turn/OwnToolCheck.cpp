#include "turn/OwnToolCheck.h"

#include "base/JsonTree.h"

#include <nlohmann/json.hpp>

namespace lumo::turn {

std::optional<harness::HelperToolCall> claude_helper_call(std::string_view tool_name,
                                                          const nlohmann::ordered_json& input) {
  if (tool_name == "Bash") {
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

}  // namespace lumo::turn
