#include "commands/TasksBoardCommands.h"

#include "base/JsonTree.h"
#include "chains/TasksBoard.h"
#include "commands/CommandRegistry.h"
#include "turn/AskState.h"
#include "turn/QuestionFlow.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

void add_tasks_board_commands(CommandRegistry& registry) {
  registry.add_blocking("tasks_float", [](CommandContext& context, const Args&) -> Result<BlockingJob> {
    // The chat of the question card on show always counts as needing the user.
    std::optional<std::string> focus;
    if (context.questions) focus = context.questions->cards().current_chat();
    return BlockingJob([&context, focus = std::move(focus)]() -> Result<JsonText> {
      const auto board = chains::build_board_rows(context.data, focus, chains::HiddenRows::Include);
      return JsonText{base::compact_json(records::tasks_float_value(board, chains::board_recent_rows(context.data, board)))};
    });
  });
}

}  // namespace lumo::commands
