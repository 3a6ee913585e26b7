#include "shell/detail/GtkTray.h"

#include "shell/detail/GtkMenuItem.h"

#include <fmt/format.h>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <string>
#include <string_view>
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

// The indicator library asks GLib for the bus and, apart from that, watches for the host's name;
// both answers come back through GLib's worker threads, in either order. When the host's comes
// first, the library looks for the host before it has a connection ("g_dbus_proxy_new: assertion
// 'G_IS_DBUS_CONNECTION (connection)' failed") and never registers the icon, though it exports
// the item on the bus once its connection comes. So until the library reports the host reached, or
// has its own proxy to the host, the tray looks once a second: an item exported with no proxy is
// registered with the host here, as the library itself would register it.
struct GtkTray::Parts {
  Parts(GDBusConnection* b, TrayListener& l) : bus(b), listener(l), asking(g_cancellable_new()) {}
  GDBusConnection* bus;
  TrayListener& listener;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GCancellable* asking;
  guint look_source = 0;
  int looks_left = 60;
  bool registered = false;
  bool call_in_flight = false;
  std::string path;  // the item's object path, once looked up

  ~Parts() {
    if (look_source) g_source_remove(look_source);
    g_cancellable_cancel(asking);
    g_object_unref(asking);
    if (indicator) {
      g_signal_handlers_disconnect_by_data(indicator, this);
      // A reply the library still awaits, or its lost look for the host, can hold the indicator
      // past this unref: passive, the item is hidden by the host with the tray all the same.
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
    if (menu) gtk_widget_destroy(menu);
  }

  static void item_chosen(GtkMenuItem* item, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lumo-item"));
    if (id) parts->listener.item_chosen(id);
  }

  static void connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    parts->registered = connected;
    if (connected) parts->stop_looking();
  }

  void start_looking() { look_source = g_timeout_add(1000, &Parts::look, this); }

  void stop_looking() {
    if (look_source) g_source_remove(look_source);
    look_source = 0;
  }

  // The item's object path, the library's menu path without its last step; empty when the library
  // names its objects otherwise.
  std::string item_path() const {
    GObject* server = nullptr;
    g_object_get(indicator, "dbus-menu-server", &server, nullptr);
    if (!server) return {};
    gchar* menu_path = nullptr;
    g_object_get(server, "dbus-object", &menu_path, nullptr);
    g_object_unref(server);
    std::string path = menu_path ? menu_path : "";
    g_free(menu_path);
    constexpr std::string_view kMenu = "/Menu";
    if (!path.ends_with(kMenu)) return {};
    path.resize(path.size() - kMenu.size());
    return path;
  }

  // Whether the library has its own proxy to a host: it registers the item itself then.
  bool library_has_host() const {
    gboolean has_host = FALSE;
    g_object_get(indicator, "connected", &has_host, nullptr);
    return has_host;
  }

  static gboolean look(gpointer data) {
    auto* parts = static_cast<Parts*>(data);
    if (parts->registered || parts->library_has_host() || --parts->looks_left <= 0) {
      parts->look_source = 0;
      return G_SOURCE_REMOVE;
    }
    if (parts->call_in_flight) return G_SOURCE_CONTINUE;
    if (parts->path.empty()) parts->path = parts->item_path();
    if (parts->path.empty()) {
      parts->look_source = 0;
      return G_SOURCE_REMOVE;
    }
    // Whether the item answers on the bus yet: the library exports it once it has the bus.
    parts->call_in_flight = true;
    g_dbus_connection_call(parts->bus, g_dbus_connection_get_unique_name(parts->bus), parts->path.c_str(),
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, parts->asking, &Parts::item_answered, parts);
    return G_SOURCE_CONTINUE;
  }

  // Whether one of the tray's calls was answered; `ended` when the tray ended first, and its parts
  // are gone.
  static bool call_answered(GObject* source, GAsyncResult* result, bool& ended) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    ended = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

  static void item_answered(GObject* source, GAsyncResult* result, gpointer data) {
    bool ended = false;
    const bool answered = call_answered(source, result, ended);
    if (ended) return;
    auto* parts = static_cast<Parts*>(data);
    if (!answered || parts->registered || parts->library_has_host()) {
      parts->call_in_flight = false;
      return;
    }
    g_dbus_connection_call(parts->bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", parts->path.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, parts->asking, &Parts::host_answered,
                           parts);
  }

  static void host_answered(GObject* source, GAsyncResult* result, gpointer data) {
    bool ended = false;
    const bool answered = call_answered(source, result, ended);
    if (ended) return;
    auto* parts = static_cast<Parts*>(data);
    parts->call_in_flight = false;
    // A host that refused or went away: the library, which has its connection by now, registers
    // the item itself when a host next appears.
    parts->registered = answered;
    parts->stop_looking();
  }
};

GtkTray::GtkTray(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

GtkTray::~GtkTray() = default;

Result<std::unique_ptr<GtkTray>> GtkTray::create(const TrayBus& bus, TraySpec spec, TrayListener& listener) {
  TRY(require_watcher(bus.connection()));
  auto parts = std::make_unique<Parts>(bus.connection(), listener);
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
  g_signal_connect(parts->indicator, "connection-changed", G_CALLBACK(&Parts::connection_changed), self);
  app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);
  parts->start_looking();
  return std::unique_ptr<GtkTray>(new GtkTray(std::move(parts)));
}

}  // namespace lumo::shell::detail
