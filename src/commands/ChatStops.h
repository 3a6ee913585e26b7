// Stopping chats' agents from the commands: the hooks every stop takes (the chat's cards, the
// voice's wait for the stopped turn's result), and the stop of what runs in a workspace before it
// is archived or removed.
#pragma once

#include "harness/claude/ChatTurnStop.h"

#include <string_view>

namespace lumo::commands {

struct CommandContext;

harness::ChatTurnStopHooks chat_stop_hooks(CommandContext& context);

// Each chat of the workspace has its agent's process stopped, one after another, each waited for
// (at most 10 seconds), its chat told the `cause`; then the workspace's terminals, runs and kept
// processes are ended.
void stop_workspace_work(CommandContext& context, std::string_view folder, std::string_view workspace_id,
                         platform::StopCause cause);

}  // namespace lumo::commands
