// The seven names under which the helper program runs a tool, in the order its usage message
// lists them, and each tool's help text.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lumo::helper {

inline constexpr std::array<std::string_view, 7> kToolNames = {
    "lumo_ask", "lumo_report", "lumo_tasks", "lumo_screenshot", "lumo_loop", "lumo_handoff", "lumo_permit",
};

// The tool's help text, without a final line break; nullopt for a name that is no tool's.
std::optional<std::string_view> tool_help(std::string_view tool);

}  // namespace lumo::helper
