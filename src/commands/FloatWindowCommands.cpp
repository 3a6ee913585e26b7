#include "commands/FloatWindowCommands.h"

#include "chains/ProgressPanel.h"
#include "commands/ChatPick.h"
#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "platform/DataFolder.h"
#include "records/ProgressBoard.h"
#include "shell/Shell.h"
#include "surfaces/WindowMoves.h"
#include "turn/AskState.h"
#include "turn/QuestionFlow.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

// {"w", "h"}, the numbers as received.
nlohmann::ordered_json size_record(double w, double h) {
  nlohmann::ordered_json size = nlohmann::ordered_json::object();
  size["w"] = w;
  size["h"] = h;
  return size;
}

// The record of where the calling window really is, saved under `key`. The page's numbers count
// only when the window cannot be measured; a position that can't be saved is only lost at the next
// opening.
Result<JsonText> save_float_position(CommandContext& context, const Args& args, std::string_view key) {
  auto x = TRY(args.get<double>("x"));
  auto y = TRY(args.get<double>("y"));
  const nlohmann::ordered_json record = context.surfaces.moves.set_float_window_position(args.window(), x, y);
  (void)context.data.write_config_value(key, record);
  return JsonText{"null"};
}

}  // namespace

void add_float_window_commands(CommandRegistry& registry) {
  registry.add_sync("progress_pos_set", [](CommandContext& context, const Args& args) {
    return save_float_position(context, args, "progress_pos");
  });
  registry.add_sync("board_pos_set", [](CommandContext& context, const Args& args) {
    return save_float_position(context, args, "board_pos");
  });
  registry.add_sync("board_visible", [](CommandContext& context, const Args&) -> Result<JsonText> {
    auto frame = context.shell.window_frame("board");
    return JsonText{frame && frame->visible ? "true" : "false"};
  });
  registry.add_sync("board_route", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sid"));
    TRY(open_picked_chat(context, folder, sid, "That chat is gone."));
    return JsonText{"null"};
  });
  // The chat of the question card on show counts as needing the user.
  registry.add_sync("progress_rows", [](CommandContext& context, const Args&) -> Result<JsonText> {
    const std::optional<std::string> focus = context.turn.questions.cards().current_chat();
    return JsonText{records::write_progress_group_list_json(chains::progress_panel_rows(context.data, focus))};
  });
  // A size the settings could not take is only lost for the next opening: the reply stays null.
  registry.add_sync("progress_size_set", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto w = TRY(args.optional<double>("w"));
    auto h = TRY(args.optional<double>("h"));
    // A size that can't be saved is only lost at the next start.
    (void)context.data.write_config_value("progress_size", w && h ? size_record(*w, *h) : nlohmann::ordered_json());
    return JsonText{"null"};
  });
  registry.add_sync("board_size_set", [](CommandContext& context, const Args& args) -> Result<JsonText> {
    auto w = TRY(args.get<double>("w"));
    auto h = TRY(args.get<double>("h"));
    // A size that can't be saved is only lost at the next start.
    (void)context.data.write_config_value("board_size", size_record(w, h));
    return JsonText{"null"};
  });
}

}  // namespace lumo::commands
