// The commands that open, show, hide, pin, rename, archive and delete a project's chats, and that
// make a new one (also for the voice).
#pragma once

#include "base/Result.h"
#include "commands/CommandContext.h"
#include "harness/registry/NewChatAgent.h"
#include "voice/tools/StartStopTools.h"

#include <string_view>

namespace lumo::commands {

class CommandRegistry;

void add_chat_open_commands(CommandRegistry& registry);

// The agent a new chat of the project gets when the user names none: the active chat's, the one
// the chat list used last, the user's default, else any ready one (with a note when a preferred
// one was passed over); "No agent is ready — ..." when none is.
Result<harness::NewChatAgent> default_agent_for_new_chat(CommandContext& context, std::string_view folder);

// A chat the voice asked for: the agent a new chat gets, in a new workspace of its own, made the
// active chat; with what was started and how the voice names it. Blocking (git makes the
// worktree).
Result<voice::live::NewVoiceChat> new_chat_in_project(CommandContext& context, std::string_view folder);

}  // namespace lumo::commands
