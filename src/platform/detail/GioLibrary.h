// GLib, GObject and GIO, loaded the first time the platform layer reaches the bus or runs a GLib
// loop (the wake notices, the notifier's thread, the file manager, rtkit, logind's shutdown
// question, the keyring's GLib calls) rather than with the program: a start that does none of these (lumo
// --version, a helper tool) maps none of them or of the libraries under them (gmodule, mount, selinux, ffi,
// blkid). Every GLib call of those parts goes through this table, the macros of GLib's headers
// included (g_signal_connect, G_VARIANT_TYPE): the headers are read for their types alone.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"

#include <gio/gio.h>

namespace lumo::platform::detail {

// The entries the layer calls, each named as the library's own function without its "g_".
struct GioLibrary {
  // GLib's (libglib-2.0).
  decltype(&::g_free) free;
  decltype(&::g_strdup) strdup;
  decltype(&::g_error_free) error_free;
  decltype(&::g_clear_error) clear_error;
  decltype(&::g_main_context_new) main_context_new;
  decltype(&::g_main_context_unref) main_context_unref;
  decltype(&::g_main_context_push_thread_default) main_context_push_thread_default;
  decltype(&::g_main_context_pop_thread_default) main_context_pop_thread_default;
  decltype(&::g_main_loop_new) main_loop_new;
  decltype(&::g_main_loop_run) main_loop_run;
  decltype(&::g_main_loop_quit) main_loop_quit;
  decltype(&::g_main_loop_unref) main_loop_unref;
  decltype(&::g_idle_source_new) idle_source_new;
  decltype(&::g_source_set_callback) source_set_callback;
  decltype(&::g_source_attach) source_attach;
  decltype(&::g_source_unref) source_unref;
  decltype(&::g_variant_new) variant_new;
  decltype(&::g_variant_get) variant_get;
  decltype(&::g_variant_is_of_type) variant_is_of_type;
  decltype(&::g_variant_get_boolean) variant_get_boolean;
  decltype(&::g_variant_unref) variant_unref;
  decltype(&::g_hash_table_new) hash_table_new;
  decltype(&::g_hash_table_insert) hash_table_insert;
  decltype(&::g_hash_table_unref) hash_table_unref;
  decltype(&::g_str_hash) str_hash;
  decltype(&::g_str_equal) str_equal;
  decltype(&::g_strfreev) strfreev;
  // GObject's (libgobject-2.0).
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_signal_connect_data) signal_connect_data;
  decltype(&::g_signal_handler_disconnect) signal_handler_disconnect;
  decltype(&::g_type_ensure) type_ensure;
  // GIO's (libgio-2.0).
  decltype(&::g_bus_get_sync) bus_get_sync;
  decltype(&::g_dbus_address_get_for_bus_sync) dbus_address_get_for_bus_sync;
  decltype(&::g_dbus_connection_new_for_address_sync) dbus_connection_new_for_address_sync;
  decltype(&::g_dbus_connection_call_sync) dbus_connection_call_sync;
  decltype(&::g_dbus_connection_signal_subscribe) dbus_connection_signal_subscribe;
  decltype(&::g_dbus_connection_signal_unsubscribe) dbus_connection_signal_unsubscribe;
  decltype(&::g_dbus_connection_close_sync) dbus_connection_close_sync;
  decltype(&::g_dbus_connection_get_type) dbus_connection_get_type;
  decltype(&::g_dbus_proxy_get_type) dbus_proxy_get_type;
  decltype(&::g_dbus_proxy_get_connection) dbus_proxy_get_connection;
  decltype(&::g_dbus_proxy_get_name) dbus_proxy_get_name;
  decltype(&::g_dbus_proxy_get_name_owner) dbus_proxy_get_name_owner;
  decltype(&::g_dbus_message_get_type) dbus_message_get_type;

  // g_signal_connect: a handler called with the instance and `data`, until it is disconnected.
  gulong signal_connect(gpointer instance, const gchar* signal, GCallback handler, gpointer data) const {
    return signal_connect_data(instance, signal, handler, data, nullptr, static_cast<GConnectFlags>(0));
  }
};

// G_VARIANT_TYPE for a literal type string, without the check's call into GLib (the strings here
// are fixed and valid; G_VARIANT_TYPE_BOOLEAN and its kin are made the same way).
inline const GVariantType* variant_type(const char* text) {
  return reinterpret_cast<const GVariantType*>(text);
}

// Loads the three libraries once for the process, with the GIO types registered
// (register_gio_types); fails, every time, when the system has none that works. The first failure
// writes one line to `log`, naming the cause; each caller then takes its own way without GIO.
Result<const GioLibrary*> gio_library(base::Logger& log);

}  // namespace lumo::platform::detail
