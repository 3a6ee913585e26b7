#include "commands/TasksBoardCommands.h"

#include "base/JsonTree.h"
#include "chains/TasksBoard.h"
#include "commands/CommandRegistry.h"
#include "store/SessionListCache.h"
#include "turn/AskState.h"
#include "turn/QuestionFlow.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

// The chat of the question card on show: it always counts as needing the user.
std::optional<std::string> current_ask_card_chat(CommandContext& context) {
  return context.turn.questions.cards().current_chat();
}

}  // namespace

void add_tasks_board_commands(CommandRegistry& registry) {
  // Both lists read the chats through the app's chat list cache: only records that changed since
  // the last look are read again.
  // The hub's task list: hidden chats' failures and finished turns left out.
  registry.add_blocking("tasks_board", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    return BlockingJob([&context, focus = current_ask_card_chat(context)]() -> Result<JsonText> {
      return JsonText{records::write_board_group_list_json(
          chains::build_board_rows(context.data, context.store.chat_lists, focus, chains::HiddenRows::Leave))};
    });
  });

  registry.add_blocking("tasks_float", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    std::optional<std::string> focus = current_ask_card_chat(context);
    return BlockingJob([&context, focus = std::move(focus)]() -> Result<JsonText> {
      store::ChatListing& chats = context.store.chat_lists;
      const auto board = chains::build_board_rows(context.data, chats, focus, chains::HiddenRows::Include);
      return JsonText{
          base::compact_json(records::tasks_float_value(board, chains::board_recent_rows(context.data, chats, board)))};
    });
  });
}

}  // namespace lumo::commands
