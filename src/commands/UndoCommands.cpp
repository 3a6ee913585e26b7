/*
 * Registers the commands that take a chat's turn back and bring it again. Each handler decodes its
 * arguments, gathers the undo context and returns a job; the job loads the chat, finds the folder
 * its turns work in and hands both to the snapshot code. Only the undo goes on to prepare the cut
 * of the agent's history.
 */
#include "commands/UndoCommands.h"

#include "base/Ids.h"
#include "commands/CommandRegistry.h"
#include "harness/histories/AgentHistoryCut.h"
#include "platform/Analytics.h"
#include "platform/TurnRegistry.h"
#include "snapshot/TurnUndo.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::commands {

namespace {

snapshot::TurnUndoContext undo_context_of(const CommandContext& context) {
  snapshot::TurnUndoContext undo{
      workspace::RestoreContext{context.data, context.workspace.git, context.workspace.snapshots,
                                context.workspace.running_turns},
      {}};
  platform::TurnRegistry* turns = &context.platform.turns;
  // Asks the registry at each call, so a turn that began after the command was accepted is still
  // seen. The pointer is copied into the lambda, which outlives this function; the registry must
  // outlive the job.
  undo.chat_running = [turns](std::string_view sid) { return turns->running_turn(sid) != nullptr; };
  return undo;
}

// Recorded before the work starts, also when it then refuses.
void track_chat_action(const CommandContext& context, std::string_view action) {
  context.workspace.analytics.track_action("chat_action", action, nlohmann::ordered_json::object());
}

}  // namespace

void add_undo_commands(CommandRegistry& registry) {
  registry.add_blocking("turn_undo", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sid"));
    auto n = TRY(args.get<std::uint64_t>("n"));
    auto undo = undo_context_of(context);
    track_chat_action(context, "undo");
    const harness::HistoryCutContext& history_cut = context.harness.history_cut;
    // The job runs after the handler has returned, so it owns its strings and the undo context.
    // The history cut stays a reference into the command context, which has to live as long as the
    // job.
    return BlockingJob([undo, &history_cut, folder = std::move(folder), sid = std::move(sid), n]() -> Result<JsonText> {
      // Loaded in the job, not the handler, so a chat deleted in between is refused here.
      auto chat = store::load_session(undo.restores.data, folder, sid);
      if (!chat) return Error("no such chat");
      const auto work_folder = TRY(store::chat_turns_folder(undo.restores.data, folder, *chat));
      // A refused undo leaves the job here, so no history cut is prepared for a turn that was not
      // taken back.
      TRY(snapshot::undo_turn(undo, folder, sid, work_folder, n));
      // The agent's history is cut before the chat's next turn; what that cut waits for starts now.
      harness::prepare_agent_history_cut(history_cut, folder, sid);
      return JsonText::null();
    });
  });

  registry.add_blocking("turn_redo", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sid"));
    auto undo = undo_context_of(context);
    track_chat_action(context, "redo");
    return BlockingJob([undo, folder = std::move(folder), sid = std::move(sid)]() -> Result<JsonText> {
      auto chat = store::load_session(undo.restores.data, folder, sid);
      if (!chat) return Error("no such chat");
      const auto work_folder = TRY(store::chat_turns_folder(undo.restores.data, folder, *chat));
      // Takes no turn number, unlike the undo: the turn to bring back is found from the chat.
      TRY(snapshot::redo_turn(undo, folder, sid, work_folder));
      return JsonText::null();
    });
  });
}

}  // namespace lumo::commands
