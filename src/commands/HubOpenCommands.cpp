#include "commands/HubOpenCommands.h"

#include "commands/AppWindows.h"
#include "commands/ChatCommands.h"
#include "commands/CommandRegistry.h"
#include "commands/HubHandOver.h"
#include "shell/Shell.h"
#include "turn/ChatOperations.h"

#include <functional>
#include <string>
#include <utility>

namespace lumo::commands {

namespace {

constexpr std::string_view kHubLabel = "hub";

// On the window thread: `queue` stores the target (replacing an earlier one, which stays even when
// the hub cannot be shown), the hub comes forward, and its page hears `event`.
Result<void> open_hub_with(CommandContext& context, std::string_view job, std::function<void(HubHandOver&)> queue,
                           std::string_view event) {
  AppWindows& windows = context.app.windows;
  return windows.on_window_thread(job,
                                  [&context, &windows, queue = std::move(queue), event]() -> Result<void> {
                                    queue(context.app.hub);
                                    TRY(windows.show_aux_window(kHubLabel, true));
                                    context.shell.emit_to(kHubLabel, event, JsonText::null());
                                    return {};
                                  });
}

}  // namespace

Result<void> hub_open_chat(CommandContext& context, HubChat chat) {
  return open_hub_with(
      context, "hub_open_chat", [chat = std::move(chat)](HubHandOver& hub) { hub.queue_open_chat(chat); },
      kHubOpenChatEvent);
}

Result<void> hub_new_project(CommandContext& context, std::string folder) {
  return open_hub_with(
      context, "hub_new_project", [folder = std::move(folder)](HubHandOver& hub) { hub.queue_new_project(folder); },
      kHubNewProjectEvent);
}

Result<void> open_report_in_hub(CommandContext& context) {
  return open_hub_with(
      context, "hub_open_report", [](HubHandOver& hub) { hub.queue_report(); }, kHubReportEvent);
}

void add_hub_open_commands(CommandRegistry& registry) {
  // A window the page asks for by its kind ("hub", "settings", "settings:<page>", ...), brought
  // forward on its main view.
  registry.add_blocking("open_aux_window", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto kind = TRY(args.get<std::string>("kind"));
    return BlockingJob([&context, kind = std::move(kind)]() -> Result<JsonText> {
      TRY(context.app.windows.show_aux_window(kind, true));
      return JsonText::null();
    });
  });

  // The chat a window (the tasks board) asks the hub to open.
  registry.add_blocking("hub_show_chat", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sid"));
    TRY(turn::check_chat_id(sid));
    return BlockingJob([&context, chat = HubChat{std::move(folder), std::move(sid), "board"}]() -> Result<JsonText> {
      TRY(hub_open_chat(context, chat));
      return JsonText::null();
    });
  });

  // A folder for the hub's new-project flow.
  registry.add_blocking("hub_new_project", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    return BlockingJob([&context, folder = std::move(folder)]() mutable -> Result<JsonText> {
      TRY(hub_new_project(context, std::move(folder)));
      return JsonText::null();
    });
  });
}

}  // namespace lumo::commands
