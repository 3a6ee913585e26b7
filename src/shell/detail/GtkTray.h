// The desktop backend's tray icon: a StatusNotifierItem through libayatana-appindicator, whose
// menu the desktop's host (the panel) draws from the item's com.canonical.dbusmenu layout. Part of
// the GTK module (GtkModule.h): GTK and the indicator library stay out of the program.
#pragma once

#include "base/Result.h"
#include "shell/Shell.h"

#include <memory>

typedef struct _GDBusConnection GDBusConnection;

namespace lumo::shell::detail {

// The session bus, held by the backend from its first tray until the backend ends. GLib shares one
// connection per process and drops it with its last holder. A tray refused and then made again
// would drop it between the two, often on the bus's worker thread, and the next requests for the
// bus (the tray's and the indicator library's own) could be handed the dying connection.
class TrayBus {
 public:
  static Result<TrayBus> connect();
  TrayBus(TrayBus&& other) noexcept;
  TrayBus& operator=(TrayBus&&) = delete;
  TrayBus(const TrayBus&) = delete;
  ~TrayBus();

  GDBusConnection* connection() const { return m_connection; }

 private:
  explicit TrayBus(GDBusConnection* connection) : m_connection(connection) {}
  GDBusConnection* m_connection;
};

class GtkTray {
 public:
  // The icon with its menu; on the GTK loop thread, whose loop delivers its clicks. An error when
  // the session bus has no StatusNotifier host: such a desktop would never show the icon. `bus`
  // and `listener` outlive the icon.
  static Result<std::unique_ptr<GtkTray>> create(const TrayBus& bus, TraySpec spec, TrayListener& listener);
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  struct Parts;

 private:
  explicit GtkTray(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> m_parts;
};

}  // namespace lumo::shell::detail
