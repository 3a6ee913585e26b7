// The Ctrl-C forwarding role: the application starts a copy of itself with "--lumo-ctrl-c" to
// interrupt a child's process group, the way Ctrl-C in the child's console would. On Linux the
// role sends SIGINT to the process group of the first listed process that still has one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

inline constexpr std::string_view kCtrlCSwitch = "--lumo-ctrl-c";

// The process ids of a LUMO_CTRL_C_PIDS text, in order: pieces separated by ",", each trimmed of
// white space and read as an unsigned 32-bit decimal number (a leading "+" allowed); pieces that
// don't read are skipped.
std::vector<std::uint32_t> parse_ctrl_c_pids(std::string_view text);

// The role, when `args` (the command line, program path first) selects it: the element after the
// program path is exactly "--lumo-ctrl-c". Returns the exit code then: 0 SIGINT was sent, 2 a
// process group was found but sending failed, 1 no listed process had a group to signal.
// Not the role: nullopt.
std::optional<int> ctrl_c_forward_main(std::span<const std::string> args);

}  // namespace lumo::platform
