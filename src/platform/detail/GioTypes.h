// The GIO types that the keyring, the wake notices and the desktop calls share, registered once
// before any of them is first used.
#pragma once

#include <glib-object.h>
#include <mutex>

namespace lumo::platform::detail {

// The calls that register the types, from a library loaded at run time: GIO's own table
// (GioLibrary.h) or the keyring's libsecret.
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

}  // namespace lumo::platform::detail
