// The GIO types that the keyring, the wake notices and the desktop calls share, registered once
// before any of them is first used.
#pragma once

#include <gio/gio.h>

#include <mutex>

namespace lumo::platform::detail {

// GLib's type system can deadlock when two threads first use these types together: one thread
// registers the bus connection's type (and its interfaces) while another makes an object whose
// class needs it, and each waits for the other's lock. Every first use of GIO here comes through
// this, so the types are registered on one thread while the others wait for it.
inline void register_gio_types() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_type_ensure(G_TYPE_DBUS_CONNECTION);
    g_type_ensure(G_TYPE_DBUS_PROXY);
    g_type_ensure(G_TYPE_DBUS_MESSAGE);
  });
}

}  // namespace lumo::platform::detail
