// The in-app terminals' commands: opening one for a chat, listing a chat's terminals, typing,
// resizing and closing, and the shells the settings offer.
#pragma once

#include "base/Result.h"
#include "terminal/TerminalTable.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

// Opens a terminal for the chat in its workspace folder with its scripts' variables, numbered
// `n` or one more than the chat's highest number. "no such chat", or open_terminal's text.
Result<records::TermInfo> term_open_work(CommandContext& context, const std::string& folder, const std::string& sid,
                                          std::optional<std::uint32_t> n, std::uint16_t cols, std::uint16_t rows);

void add_terminal_commands(CommandRegistry& registry);

}  // namespace lumo::commands
