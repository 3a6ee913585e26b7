#include "commands/FloatWindowCommands.h"

#include "chains/ProgressPanel.h"
#include "base/LogFailure.h"
#include "commands/CommandContext.h"
#include "commands/CommandRegistry.h"
#include "platform/DataFolder.h"
#include "records/ProgressBoard.h"
#include "shell/Shell.h"
#include "surfaces/NotchInputCommands.h"
#include "surfaces/WindowMoves.h"
#include "turn/AskState.h"
#include "turn/ChatOperations.h"
#include "turn/QuestionFlow.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lumo::commands {

namespace {

// The record of where the calling window really is, saved under `key`. The page's numbers count
// only when the window cannot be measured; a position that can't be saved is only lost at the next
// opening.
Result<JsonText> save_float_position(CommandContext& context, const Args& args, std::string_view key) {
  auto x = TRY(args.get<double>("x"));
  auto y = TRY(args.get<double>("y"));
  const nlohmann::ordered_json record = context.surfaces.moves.set_float_window_position(args.window(), x, y);
  // The window stays where it was put; only its place at the next start is lost.
  base::log_failure(context.log, "Saving the window's position", context.data.write_config_value(key, record));
  return JsonText{"null"};
}

// A press id as the page got it; 0 (which names no press) for one that can't be an id.
std::uint64_t press_id(std::int64_t id) {
  return id > 0 ? static_cast<std::uint64_t>(id) : 0;
}

JsonText json_bool(bool value) {
  return JsonText{value ? "true" : "false"};
}

}  // namespace

void add_float_window_commands(CommandRegistry& registry) {
  registry.add_sync(
      "progress_pos_set",
      [](CommandContext& context, const Args& args) {
        return save_float_position(context, args, "progress_pos");
      },
      SyncThread::BlockingPool);
  registry.add_sync(
      "board_pos_set",
      [](CommandContext& context, const Args& args) {
        return save_float_position(context, args, "board_pos");
      },
      SyncThread::BlockingPool);
  registry.add_sync("board_visible", [](CommandContext& context, const Args&) -> Result<JsonText> {
    return json_bool(context.shell.window_visible("board"));
  });
  registry.add_sync(
      "board_route",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        TRY(turn::open_picked_chat(context.turn, folder, sid, "That chat is gone."));
        return JsonText{"null"};
      },
      SyncThread::BlockingPool);
  // The chat of the question card on show counts as needing the user.
  registry.add_sync(
      "progress_rows",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        const std::optional<std::string> focus = context.turn.questions.cards().current_chat();
        return JsonText{
            records::write_progress_group_list_json(chains::progress_panel_rows(context.data, focus))};
      },
      SyncThread::BlockingPool);
  // A floating window's page saw a press on its drag handle: the window follows the pointer while
  // that press is held. False when the press is no longer held on the calling window.
  registry.add_blocking("float_move_start", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    const std::uint64_t id = press_id(TRY(args.get<std::int64_t>("id")));
    return BlockingJob([&context, label = args.window(), id]() -> Result<JsonText> {
      // The calling window has no native window in the headless shell.
      auto window = context.shell.native_window(label);
      return json_bool(window && context.app.notch_input.float_move_start(*window, id));
    });
  });
  // The same for its resize grip: the size follows the pointer in the directions of the signs of
  // dx and dy, never below minW by minH logical pixels.
  registry.add_blocking("float_size_start", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    const std::uint64_t id = press_id(TRY(args.get<std::int64_t>("id")));
    const std::int32_t dx = TRY(args.get<std::int32_t>("dx"));
    const std::int32_t dy = TRY(args.get<std::int32_t>("dy"));
    const double min_w = TRY(args.get<double>("minW"));
    const double min_h = TRY(args.get<double>("minH"));
    return BlockingJob([&context, label = args.window(), id, dx, dy, min_w, min_h]() -> Result<JsonText> {
      auto window = context.shell.native_window(label);
      return json_bool(window && context.app.notch_input.float_size_start(*window, id, dx, dy, min_w, min_h));
    });
  });

  // A size the settings could not take is only lost for the next opening: the reply stays null.
  registry.add_sync(
      "progress_size_set",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto w = TRY(args.optional<double>("w"));
        auto h = TRY(args.optional<double>("h"));
        // A size that can't be saved is only lost at the next start.
        (void)context.data.write_config_value(
            "progress_size", w && h ? surfaces::float_size_value(*w, *h) : nlohmann::ordered_json());
        return JsonText{"null"};
      },
      SyncThread::BlockingPool);
  registry.add_sync(
      "board_size_set",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto w = TRY(args.get<double>("w"));
        auto h = TRY(args.get<double>("h"));
        // A size that can't be saved is only lost at the next start.
        (void)context.data.write_config_value("board_size", surfaces::float_size_value(w, h));
        return JsonText{"null"};
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
