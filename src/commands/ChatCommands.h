// What the chat commands share: the chat id check before an id names a path, the activation of a
// chat (it becomes the active chat and the windows hear of it), and the agents' display names.
#pragma once

#include "base/Result.h"
#include "commands/CommandContext.h"
#include "records/Session.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::commands {

inline constexpr std::string_view kSessionChangedEvent = "lumo://session-changed";
inline constexpr std::string_view kSessionEventEvent = "lumo://session-event";

// Refuses an id that could not name a chat folder ("invalid chat id"), before it reaches a path.
Result<void> check_chat_id(std::string_view sid);

// The chat's record, or `missing` (the command's own "no such ..." text) when it does not load.
Result<records::Session> load_chat(const CommandContext& context, std::string_view folder, std::string_view sid,
                                   std::string_view missing);

// Makes the chat the active chat and announces it ("lumo://session-changed" with its record).
void activate_chat(CommandContext& context, std::string_view folder, const records::Session& chat);
// The active chat's id, when there is one.
std::optional<std::string> active_chat_id(const CommandContext& context);

// "Claude Code", "Codex", "Antigravity", "OpenCode", "Cursor", "pi"; "The agent" for any other id.
std::string_view agent_label(std::string_view harness);

// The text without surrounding white space; none when nothing is left.
std::optional<std::string> non_blank(const std::optional<std::string>& text);

// The text as given (untrimmed) when it holds more than white space; none otherwise.
std::optional<std::string> given_text(std::optional<std::string> text);

// The title as the user gave it: trimmed and cut to 80 characters, a longer one keeping 79 and
// gaining "…".
std::string user_title(std::string_view text);

// Hides the chat ("no such session" when it has no record). When it was the active chat, the chat
// of the same workspace created last at or before it (else the first after it) that is not
// hidden becomes active and is the result; with none left no chat is active and the windows get
// "lumo://session-changed" with null. Hiding another chat gives nothing.
Result<std::optional<records::Session>> hide_chat(CommandContext& context, std::string_view folder,
                                                  std::string_view sid);

// Stops the chat's running turn and cancels its question cards with `message`; true when a turn
// was running.
bool stop_chat(CommandContext& context, std::string_view sid, std::string_view message, bool by_user);

// A new chat of the agent (its model and effort the agent's defaults) in `workspace`: "new" for a
// new worktree of the project (the project folder itself when none can be made), "main" for the
// project folder, or an existing workspace's id (the project folder when there is none). Saved;
// a failed save is the error.
Result<records::Session> new_chat_session(CommandContext& context, std::string_view folder,
                                          std::string_view harness, std::string_view workspace);

// A new chat of the agent in a new workspace of its own, shown at once: the workspace is reserved
// (its record "creating"), the chat's set-up shows "Getting the latest code…", and the worktree
// is made in the background (workspace_creation_worker), which moves the chat to the project
// folder when git can't make it. Outside a git repository: new_chat_session with "new".
Result<records::Session> new_chat_in_reserved_workspace(CommandContext& context, std::string_view folder,
                                                        std::string_view harness);

void emit_event(CommandContext& context, std::string_view event, std::string payload);

}  // namespace lumo::commands
