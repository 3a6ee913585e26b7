#include "app/Tray.h"

#include "app/AuxWindows.h"
#include "config/BuiltinConfig.h"
#include "platform/ProcessInfo.h"

#include <system_error>

namespace lumo::app {

std::vector<shell::MenuItem> tray_menu_items() {
  using Kind = shell::MenuItem::Kind;
  return {
      shell::MenuItem{Kind::Item, "menu_hub", "Open Hub"},
      shell::MenuItem{Kind::Separator},
      shell::MenuItem{Kind::Item, "quit_lumo", "Quit"},
  };
}

std::optional<std::filesystem::path> default_window_icon(const std::filesystem::path& program_folder,
                                                         std::span<const std::string_view> icons) {
  for (std::string_view icon : icons) {
    if (!icon.ends_with(".png")) continue;
    std::filesystem::path path = program_folder / icon;
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return path;
  }
  return std::nullopt;
}

Result<void> build_tray(App& app, shell::TrayListener& listener) {
  // A StatusNotifier host shows the menu on a left click and reports no click on the icon: its
  // activation of the icon (a middle click) chooses "Open Hub", the hub as a left click gives it.
  shell::TraySpec spec{
      .id = "lumo", .tooltip = "Lumo", .icon = {}, .items = tray_menu_items(), .activate_item = "menu_hub"};
  if (auto program = platform::current_program_path())
    if (auto icon = default_window_icon(program->parent_path(), config::builtin_config().icons))
      spec.icon = *icon;
  return app.shell.set_tray(std::move(spec), listener);
}

bool tray_click_shows_hub(const shell::TrayIconEvent& event) {
  using Button = shell::TrayIconEvent::Button;
  return event.kind == shell::TrayIconEvent::Kind::Click && event.released && event.button == Button::Left;
}

void on_tray_icon_event(App& app, const shell::TrayIconEvent& event) {
  if (tray_click_shows_hub(event)) show_hub(app);
}

}  // namespace lumo::app
