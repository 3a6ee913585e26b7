// The GIO types that the keyring, the wake notices and the desktop calls share, registered once
// before any of them is first used.
#pragma once

#include <gio/gio.h>

#include <mutex>

namespace lumo::platform::detail {

// The calls that register the types: GObject's and GIO's own, or the same found in a library
// loaded at run time (the keyring's libsecret, whose program may not link GIO).
struct GioTypeEntries {
  void (*type_ensure)(GType);
  GType (*dbus_connection_type)();
  GType (*dbus_proxy_type)();
  GType (*dbus_message_type)();
};

// GLib's type system can deadlock when two threads first use these types together: one thread
// registers the bus connection's type (and its interfaces) while another makes an object whose
// class needs it, and each waits for the other's lock. Every first use of GIO here comes through
// this, so the types are registered on one thread while the others wait for it.
inline void register_gio_types(const GioTypeEntries& gio) {
  static std::once_flag once;
  std::call_once(once, [&gio] {
    gio.type_ensure(gio.dbus_connection_type());
    gio.type_ensure(gio.dbus_proxy_type());
    gio.type_ensure(gio.dbus_message_type());
  });
}

inline void register_gio_types() {
  register_gio_types({&g_type_ensure, &g_dbus_connection_get_type, &g_dbus_proxy_get_type, &g_dbus_message_get_type});
}

}  // namespace lumo::platform::detail
