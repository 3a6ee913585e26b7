// The texts Lumo writes for the agents, built into the program from src/harness/agent-files:
// the built-in skill "SKILL.md", the seven helper scripts ("lumo_ask.py" ...) and the request
// channel module they import ("lumo_channel.py").
#pragma once

#include <string_view>

namespace lumo::harness::detail {

// The file's text, with LF line ends; empty for a name that is none of them.
std::string_view agent_file_text(std::string_view name);

}  // namespace lumo::harness::detail
