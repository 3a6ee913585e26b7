// The tray icon: built once at start with its menu ("Open Hub", "Quit"), whose choices go to the
// menus' one handler, and the icon's own clicks, which bring the hub forward.
#pragma once

#include "app/App.h"
#include "base/Result.h"
#include "shell/Shell.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumo::app {

// The tray menu's entries, in order.
std::vector<shell::MenuItem> tray_menu_items();

// The application's default window icon: the first PNG of the built-in configuration's icons
// (names relative to the program's folder) that exists there; none without one.
std::optional<std::filesystem::path> default_window_icon(const std::filesystem::path& program_folder,
                                                         std::span<const std::string_view> icons);

// Puts the icon in the tray; `listener` hears the chosen menu items and the icon's own events, on
// the event-loop thread, and outlives the shell's tray. An error when the desktop shows no tray
// (the caller logs "[lumo] tray icon: <error>" and runs without one).
Result<void> build_tray(App& app, shell::TrayListener& listener);

// Whether a pointer event on the icon asks for the hub: a left click, on release.
bool tray_click_shows_hub(const shell::TrayIconEvent& event);

// The icon's own events, on the event-loop thread: the hub for the clicks above, nothing else.
// Where the desktop reports none (a StatusNotifier host), its activation of the icon chooses the
// menu's "Open Hub" instead.
void on_tray_icon_event(App& app, const shell::TrayIconEvent& event);

}  // namespace lumo::app
