/*
 * Stops a workspace's agents chat by chat with one shared set of hooks, and only then ends what
 * else runs there.
 */
#include "commands/ChatStops.h"

#include "commands/CommandContext.h"
#include "commands/QuitFlow.h"
#include "store/ChatStore.h"
#include "turn/QuestionFlow.h"
#include "workspace/MergedWork.h"

namespace lumo::commands {

harness::ChatTurnStopHooks chat_stop_hooks(CommandContext& context) {
  // Both hooks hold the context by reference, so it must outlive every copy of them.
  return harness::ChatTurnStopHooks{
      .cancel_chat_questions_on_stop = [&context](std::string_view sid) {
        context.turn.questions.cancel_chat_questions_on_stop(sid);
      },
      .forget_voice_request = [&context](std::uint64_t turn_id) { context.app.quit.forget_voice_request(turn_id); },
  };
}

void stop_workspace_work(CommandContext& context, std::string_view folder, std::string_view workspace_id,
                         platform::StopCause cause) {
  const harness::ChatTurnStopHooks hooks = chat_stop_hooks(context);
  for (const records::Session& chat : store::list_sessions(context.data, folder))
    if (chat.workspace_id && *chat.workspace_id == workspace_id)
      harness::stop_chat_process(context.platform.turns, chat.id, hooks, cause);
  // Reached also when no chat matched, as the workspace's directory can have terminals and runs of
  // its own.
  context.workspace.chat_activity.end_chat_processes(folder, workspace_id);
}

}  // namespace lumo::commands
