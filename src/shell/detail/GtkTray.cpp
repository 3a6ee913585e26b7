#include "shell/detail/GtkTray.h"

#include "shell/detail/GtkMenuItem.h"

#include <fmt/format.h>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <string>
#include <utility>

namespace lumo::shell::detail {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Whether a StatusNotifier host runs: the watcher's name has an owner on the session bus. Without
// one the indicator library would wait for a watcher that never comes, and the icon is nowhere.
Result<void> require_watcher(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcherName),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    std::string why =
        fmt::format("the session bus did not answer ({})", error ? error->message : "unknown error");
    g_clear_error(&error);
    return Error(std::move(why));
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) return Error("no StatusNotifier host runs on the session bus");
  return {};
}

}  // namespace

Result<TrayBus> TrayBus::connect() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string why = fmt::format("no session bus ({})", error ? error->message : "unknown error");
    g_clear_error(&error);
    return Error(std::move(why));
  }
  return TrayBus(bus);
}

TrayBus::TrayBus(TrayBus&& other) noexcept : m_connection(std::exchange(other.m_connection, nullptr)) {}

TrayBus::~TrayBus() {
  if (m_connection) g_object_unref(m_connection);
}

struct GtkTray::Parts {
  explicit Parts(TrayListener& l) : listener(l) {}
  TrayListener& listener;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;

  ~Parts() {
    if (indicator) g_object_unref(indicator);
    if (menu) gtk_widget_destroy(menu);
  }

  static void item_chosen(GtkMenuItem* item, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lumo-item"));
    if (id) parts->listener.item_chosen(id);
  }
};

GtkTray::GtkTray(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

GtkTray::~GtkTray() = default;

Result<std::unique_ptr<GtkTray>> GtkTray::create(const TrayBus& bus, TraySpec spec, TrayListener& listener) {
  // The indicator library asks GLib for the same shared connection: with it connected and held,
  // that request is answered before the library looks for the host.
  TRY(require_watcher(bus.connection()));
  auto parts = std::make_unique<Parts>(listener);
  Parts* self = parts.get();

  parts->menu = gtk_menu_new();
  g_object_ref_sink(parts->menu);
  bool any_item = false;
  GtkWidget* activated = nullptr;
  for (const MenuItem& item : spec.items) {
    GtkWidget* widget = menu_item_widget(item);
    if (item.kind != MenuItem::Kind::Separator) {
      g_signal_connect(widget, "activate", G_CALLBACK(&Parts::item_chosen), self);
      any_item = true;
      if (item.id == spec.activate_item) activated = widget;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), widget);
  }
  if (!any_item) return Error("the tray menu has no item");
  gtk_widget_show_all(parts->menu);

  // The picture as a themed name in its own folder: the item carries the name and the folder.
  std::string icon_name;
  if (!spec.icon.empty()) icon_name = spec.icon.stem().string();
  parts->indicator =
      app_indicator_new(spec.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!parts->indicator) return Error("the indicator library made no tray item");
  if (!spec.icon.empty())
    app_indicator_set_icon_theme_path(parts->indicator, spec.icon.parent_path().c_str());
  // The item has no tooltip of its own: hosts show its title instead.
  app_indicator_set_title(parts->indicator, spec.tooltip.c_str());
  app_indicator_set_menu(parts->indicator, GTK_MENU(parts->menu));
  // The host keeps the left button for the menu, and the indicator reports no click on the icon:
  // its secondary activation (a middle click) activates a menu item of the menu, which is then
  // heard as that item's choice.
  if (activated) app_indicator_set_secondary_activate_target(parts->indicator, activated);
  app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<GtkTray>(new GtkTray(std::move(parts)));
}

}  // namespace lumo::shell::detail
