// What the chat commands share besides the chat operations (turn/ChatOperations): the stop of a
// chat's turn, the agents' display names, the texts of the arguments and the events to the
// windows.
#pragma once

#include "commands/CommandContext.h"
#include "platform/RunningTurn.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::commands {

// "Claude Code", "Codex", "Antigravity", "OpenCode", "Cursor", "pi"; "The agent" for any other id.
std::string_view agent_label(std::string_view harness);

// The text without surrounding white space; none when nothing is left.
std::optional<std::string> non_blank(const std::optional<std::string>& text);

// The text as given (untrimmed) when it holds more than white space; none otherwise.
std::optional<std::string> given_text(std::optional<std::string> text);

// The title as the user gave it: trimmed and cut to 80 characters, a longer one keeping 79 and
// gaining "…".
std::string user_title(std::string_view text);

// Stops the chat's running turn for `cause` (the user's own stop goes at the normal pace, any other
// quickly) and cancels its question cards with `message`; true when a turn was running.
bool stop_chat(CommandContext& context, std::string_view sid, std::string_view message,
               platform::StopCause cause);

void emit_event(CommandContext& context, std::string_view event, std::string payload);

}  // namespace lumo::commands
