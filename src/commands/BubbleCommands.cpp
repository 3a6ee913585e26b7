#include "commands/BubbleCommands.h"

#include "base/JsonTree.h"
#include "commands/CommandRegistry.h"
#include "records/JsonValue.h"
#include "shell/Shell.h"
#include "surfaces/Bubble.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

void add_bubble_commands(CommandRegistry& registry) {
  // The content and its size are behind the bubble's lock; the window calls run later on the main
  // thread, so these may answer on any thread.
  registry.add_sync(
      "bubble_get",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        return JsonText{context.surfaces.bubble.bubble_get()};
      },
      SyncThread::Any);
  registry.add_sync(
      "bubble_set",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto content = TRY(args.get<records::JsonValue>("content"));
        context.surfaces.bubble.bubble_set(base::compact_json(content.get()));
        return JsonText::null();
      },
      SyncThread::Any);
  registry.add_sync(
      "bubble_size",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto width = TRY(args.get<double>("width"));
        auto height = TRY(args.get<double>("height"));
        context.surfaces.bubble.fit_bubble_window(width, height);
        return JsonText::null();
      },
      SyncThread::Any);
  registry.add_sync(
      "bubble_click",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        context.surfaces.bubble.emit_bubble_click();
        return JsonText::null();
      },
      SyncThread::Any);
  // To the bar only; a bar that is not there misses nothing.
  registry.add_sync(
      "bubble_hover",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto on = TRY(args.get<bool>("on"));
        context.shell.emit_to("main", "lumo://bubble-hover", JsonText{on ? "true" : "false"});
        return JsonText::null();
      },
      SyncThread::Any);
}

}  // namespace lumo::commands
