#include "commands/NotchMenuCommands.h"

#include "backend/AnalyticsQueue.h"
#include "base/JsonTree.h"
#include "commands/AppWindows.h"
#include "commands/BoardVisibility.h"
#include "commands/ChatCommands.h"
#include "turn/ChatOperations.h"
#include "voice/routing/NamedChatOpen.h"
#include "commands/CommandRegistry.h"
#include "commands/ConfigSet.h"
#include "commands/HubCommands.h"
#include "commands/HubOpenCommands.h"
#include "commands/QuitFlow.h"
#include "platform/Settings.h"
#include "surfaces/Attention.h"
#include "surfaces/NotchInputCommands.h"
#include "config/BuiltinConfig.h"
#include "platform/DataFolder.h"
#include "shell/Shell.h"
#include "snapshot/RouteCandidates.h"
#include "surfaces/NotchShared.h"
#include "turn/StatusRows.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kNotchChats = 8;
constexpr std::string_view kShapePrefix = "menu_shape_";
constexpr std::string_view kShapes[] = {"notch", "line", "handle"};

std::string notch_shape(const platform::DataFolder& data) {
  const std::optional<std::string> shape = platform::read_settings(data).notch_shape;
  for (std::string_view known : kShapes)
    if (shape && *shape == known) return *shape;
  return "line";
}

Json entry(std::string_view id, std::string_view label, std::string_view kind, bool checked = false,
           std::string_view accelerator = {}) {
  return Json{{"id", id}, {"label", label}, {"kind", kind}, {"checked", checked}, {"accelerator", accelerator}};
}

std::vector<shell::MenuItem> menu_of(const Json& items) {
  std::vector<shell::MenuItem> menu;
  for (const Json& item : items) {
    shell::MenuItem made;
    const std::string kind = item["kind"].get<std::string>();
    made.kind = kind == "separator" ? shell::MenuItem::Kind::Separator
                : kind == "check"   ? shell::MenuItem::Kind::Check
                                    : shell::MenuItem::Kind::Item;
    made.id = item["id"].get<std::string>();
    made.label = item["label"].get<std::string>();
    made.checked = item["checked"].get<bool>();
    made.accelerator = item["accelerator"].get<std::string>();
    menu.push_back(std::move(made));
  }
  return menu;
}

void track_ui_action(CommandContext& context, Json props) {
  context.backend.analytics.track_event("ui_action", props);
}

void open_from_menu(CommandContext& context, std::string_view kind) {
  // The window thread reports a window that could not be shown; nobody waits here.
  (void)context.app.windows.show_aux_window(kind, true);
}

}  // namespace

Json notch_menu_items(std::string_view shape, bool setting_up) {
  Json items = Json::array();
  items.push_back(entry("menu_settings", "Settings", "item"));
  items.push_back(entry("menu_hub", "Open Hub", "item"));
  items.push_back(entry("menu_progress", "Tasks Board", "item"));
  items.push_back(entry("menu_report", "Report a problem\u2026", "item"));
  items.push_back(entry("", "", "separator"));
  if (!setting_up) {
    items.push_back(entry("menu_shape_notch", "Notch", "check", shape == "notch"));
    items.push_back(entry("menu_shape_line", "Line", "check", shape == "line"));
    items.push_back(entry("menu_shape_handle", "Handle", "check", shape == "handle"));
    items.push_back(entry("", "", "separator"));
  }
  items.push_back(entry("quit_lumo", fmt::format("Quit {}", config::kProductName), "item", false, "CmdOrCtrl+Q"));
  return items;
}

void on_menu_event(CommandContext& context, std::string_view id) {
  if (id == "menu_hub") return open_from_menu(context, "hub");
  if (id == "menu_settings") return open_from_menu(context, "settings");
  if (id == "menu_progress") {
    // The board's announcement records that the menu opened or closed it.
    context.app.board_source.set("menu");
    return open_from_menu(context, "board");
  }
  if (id == "menu_report") {
    track_ui_action(context, Json{{"area", "notch"}, {"action", "report_menu"}});
    // As for the windows above: the hub's opening reports its own failure.
    (void)open_report_in_hub(context);
    return;
  }
  if (id.starts_with(kShapePrefix)) {
    const std::string_view shape = id.substr(kShapePrefix.size());
    if (std::ranges::find(kShapes, shape) == std::end(kShapes)) return;
    track_ui_action(context, Json{{"area", "notch"}, {"action", "shape_menu"}, {"kind", shape}});
    // Saved and announced as the settings do it; a failed write is logged there.
    (void)lumo_config_set(context, "notch_shape", Json(shape));
    return;
  }
  if (id == "quit_lumo") request_quit(context);
}

void add_notch_menu_commands(CommandRegistry& registry) {
  // On the desktop the menu pops up at the pointer and the command answers once it is up; a
  // choice then goes to on_menu_event. A shell without native menus (the headless one) answers
  // {"items": [...]} for the page to draw, and the page sends the choice with notch_menu_pick.
  registry.add_sync(
      "show_notch_menu",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto setting_up = TRY(args.optional<bool>("settingUp"));
        const Json items = notch_menu_items(notch_shape(context.data), setting_up.value_or(false));
        std::atomic<bool>& menu_open = context.app.notch.menu_open;
        // The menu takes the keyboard: the window that had the focus gets it back once it closes.
        const platform::NativeWindow previous = context.app.notch_input.foreground_window();
        menu_open.store(true);
        auto shown =
            context.shell.popup_menu(args.window(), menu_of(items),
                                     [&context, &menu_open, previous](std::optional<std::string> chosen) {
                                       menu_open.store(false);
                                       context.app.notch_input.restore_foreground_window(previous);
                                       if (chosen) on_menu_event(context, *chosen);
                                     });
        if (shown) return JsonText::null();
        menu_open.store(false);
        if (!context.shell.native_window(args.window()))
          return JsonText{base::compact_json(Json{{"items", items}})};
        return shown.error();
      },
      SyncThread::BlockingPool);
  registry.add_sync(
      "notch_menu_pick",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto id = TRY(args.get<std::string>("id"));
        on_menu_event(context, id);
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "notch_chats",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        const std::optional<std::string> active = turn::active_chat_id(context.turn);
        const snapshot::RouteCandidates candidates = snapshot::route_candidates(context.data, active);
        // Every candidate project, not only those with an active candidate: a chat of another project
        // may be the one that needs the user.
        const std::vector<std::string> needing =
            context.app.attention.refresh_attention(turn::candidate_project_folders(candidates.projects));
        const std::set<std::string, std::less<>> attention(needing.begin(), needing.end());
        return JsonText{base::compact_json(
            turn::notch_chat_rows(context.data, candidates.active, kNotchChats, attention, active))};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "notch_pick_chat",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto sid = TRY(args.get<std::string>("sid"));
        TRY(voice::routing::open_named_chat(context.turn, &context.voice.vocabulary, sid));
        return JsonText::null();
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
