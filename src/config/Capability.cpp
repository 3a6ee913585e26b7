/*
 * Answers whether a page may call one of the shell's own operations. The operation names are
 * sorted and checked for repeats while compiling, so nothing is built at run time and the tables
 * can be read from any thread without a lock. capability_allows combines three conditions, namely
 * a listed operation, a local page and a listed window label, and a miss in any one refuses the
 * call.
 */
#include "config/Capability.h"

#include <algorithm>
#include <array>

namespace lumo::config {

namespace {

// Holds the nine labels of kWindowLabels plus "sessions" and "settings". It is searched from front
// to back, so its order has no effect.
constexpr std::string_view kCapabilityWindows[] = {"ask",    "board",      "bubble",   "hub",
                                                   "main",   "onboarding", "progress", "quit",
                                                   "review", "sessions",   "settings"};

// The resolved table: the shell's default permission sets, the dialog plugin's default set and
// the eight extra window operations. Sorted, so a lookup is a binary search.
constexpr auto kOperations = [] {
  // The size must be changed together with the list. One name too many does not compile, but one
  // too few leaves an empty string in the table, and a single empty entry is no repeat that the
  // check below could notice.
  std::array<std::string_view, 103> ops = {
      // application
      "plugin:app|bundle_type",
      "plugin:app|identifier",
      "plugin:app|name",
      "plugin:app|register_listener",
      "plugin:app|remove_listener",
      "plugin:app|supports_multiple_windows",
      "plugin:app|version",
      "plugin:app|shell_version",
      // dialog (message also serves ask and confirm)
      "plugin:dialog|message",
      "plugin:dialog|open",
      "plugin:dialog|save",
      // event
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      // image
      "plugin:image|from_bytes",
      "plugin:image|from_path",
      "plugin:image|new",
      "plugin:image|rgba",
      "plugin:image|size",
      // menu
      "plugin:menu|append",
      "plugin:menu|create_default",
      "plugin:menu|get",
      "plugin:menu|insert",
      "plugin:menu|is_checked",
      "plugin:menu|is_enabled",
      "plugin:menu|items",
      "plugin:menu|new",
      "plugin:menu|popup",
      "plugin:menu|prepend",
      "plugin:menu|remove",
      "plugin:menu|remove_at",
      "plugin:menu|set_accelerator",
      "plugin:menu|set_as_app_menu",
      "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp",
      "plugin:menu|set_checked",
      "plugin:menu|set_enabled",
      "plugin:menu|set_icon",
      "plugin:menu|set_text",
      "plugin:menu|text",
      // path
      "plugin:path|basename",
      "plugin:path|dirname",
      "plugin:path|extname",
      "plugin:path|is_absolute",
      "plugin:path|join",
      "plugin:path|normalize",
      "plugin:path|resolve",
      "plugin:path|resolve_directory",
      // resources
      "plugin:resources|close",
      // tray
      "plugin:tray|get_by_id",
      "plugin:tray|new",
      "plugin:tray|remove_by_id",
      "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template",
      "plugin:tray|set_icon_with_as_template",
      "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path",
      "plugin:tray|set_title",
      "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
      // web view
      "plugin:webview|get_all_webviews",
      "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position",
      "plugin:webview|webview_size",
      // window, read
      "plugin:window|activity_name",
      "plugin:window|available_monitors",
      "plugin:window|current_monitor",
      "plugin:window|cursor_position",
      "plugin:window|get_all_windows",
      "plugin:window|inner_position",
      "plugin:window|inner_size",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|is_always_on_top",
      "plugin:window|is_closable",
      "plugin:window|is_decorated",
      "plugin:window|is_enabled",
      "plugin:window|is_focused",
      "plugin:window|is_fullscreen",
      "plugin:window|is_maximizable",
      "plugin:window|is_maximized",
      "plugin:window|is_minimizable",
      "plugin:window|is_minimized",
      "plugin:window|is_resizable",
      "plugin:window|is_visible",
      "plugin:window|monitor_from_point",
      "plugin:window|outer_position",
      "plugin:window|outer_size",
      "plugin:window|primary_monitor",
      "plugin:window|scale_factor",
      "plugin:window|scene_identifier",
      "plugin:window|theme",
      "plugin:window|title",
      // window, change
      "plugin:window|center",
      "plugin:window|close",
      "plugin:window|hide",
      "plugin:window|set_focus",
      "plugin:window|set_position",
      "plugin:window|set_size",
      "plugin:window|show",
      "plugin:window|start_dragging",
  };
  // Sorting here lets the names above stay grouped by topic. "plugin:app|shell_version" is written
  // after "plugin:app|version", for example, but has to come before it for the binary search to
  // work.
  std::sort(ops.begin(), ops.end());
  return ops;
}();

// Relies on the sort: equal names are neighbours by now, so comparing adjacent entries finds every
// repeat.
static_assert(std::adjacent_find(kOperations.begin(), kOperations.end()) == kOperations.end(),
              "the capability table names an operation twice");

}  // namespace

std::span<const std::string_view> capability_windows() {
  return kCapabilityWindows;
}

// The names come back in sorted order, not in the grouped order of the source. The span points at
// static storage and stays valid for the whole run.
std::span<const std::string_view> capability_operations() {
  return kOperations;
}

// Names are compared whole, with no wildcard for a group: "plugin:window|set_size" is granted,
// while "plugin:window|set_title" is not listed and is refused for every label. An application
// command such as "chat_send" is refused here too; window_allows_command is the check that knows
// those.
bool capability_allows(std::string_view qualified_name, std::string_view label, bool local_page) {
  if (!std::binary_search(kOperations.begin(), kOperations.end(), qualified_name)) return false;
  if (!local_page) return false;
  // The label must match exactly, including case: "hub" is found, "Hub" is not.
  return std::find(std::begin(kCapabilityWindows), std::end(kCapabilityWindows), label) !=
         std::end(kCapabilityWindows);
}

}  // namespace lumo::config
