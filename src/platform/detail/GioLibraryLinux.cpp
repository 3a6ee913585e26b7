/*
 * Fills a table of function pointers from three shared libraries on the first request and hands
 * every successful caller a pointer to that same table. load_gio opens the libraries, looks up the
 * entries by name, gives up at the first failure, and registers the shared GIO types last, through
 * the entries it has just bound. gio_library keeps the outcome, good or bad, in a function-local
 * static, so threads that arrive during the first load wait for it and a failed load isn't tried
 * again.
 */
#include "platform/detail/GioLibrary.h"

#include "base/Log.h"
#include "platform/SharedLibrary.h"
#include "platform/detail/GioTypes.h"

#include <fmt/format.h>

#include <mutex>

namespace lumo::platform::detail {

namespace {

// Each library by the soname this build's headers belong to; GIO's loading maps the other two
// (and what they need) with it.
Result<GioLibrary> load_gio() {
  // Starts with every pointer null. A new entry needs both a field in GioLibrary and a bind line
  // here: a field without one stays null and crashes at its first call, with nothing reported at
  // load time.
  GioLibrary table{};
  const SharedLibrary gio = TRY(SharedLibrary::open_system("libgio-2.0.so.0"));
  const SharedLibrary gobject = TRY(SharedLibrary::open_system("libgobject-2.0.so.0"));
  const SharedLibrary glib = TRY(SharedLibrary::open_system("libglib-2.0.so.0"));
  // One name that can't be found fails the whole load, so callers get either a full table or an
  // error and needn't test single entries.
  TRY(glib.bind("g_free", table.free));
  TRY(glib.bind("g_strdup", table.strdup));
  TRY(glib.bind("g_error_free", table.error_free));
  TRY(glib.bind("g_clear_error", table.clear_error));
  TRY(glib.bind("g_main_context_new", table.main_context_new));
  TRY(glib.bind("g_main_context_unref", table.main_context_unref));
  TRY(glib.bind("g_main_context_push_thread_default", table.main_context_push_thread_default));
  TRY(glib.bind("g_main_context_pop_thread_default", table.main_context_pop_thread_default));
  TRY(glib.bind("g_main_loop_new", table.main_loop_new));
  TRY(glib.bind("g_main_loop_run", table.main_loop_run));
  TRY(glib.bind("g_main_loop_quit", table.main_loop_quit));
  TRY(glib.bind("g_main_loop_unref", table.main_loop_unref));
  TRY(glib.bind("g_idle_source_new", table.idle_source_new));
  TRY(glib.bind("g_source_set_callback", table.source_set_callback));
  TRY(glib.bind("g_source_attach", table.source_attach));
  TRY(glib.bind("g_source_unref", table.source_unref));
  TRY(glib.bind("g_variant_new", table.variant_new));
  TRY(glib.bind("g_variant_get", table.variant_get));
  TRY(glib.bind("g_variant_is_of_type", table.variant_is_of_type));
  TRY(glib.bind("g_variant_get_boolean", table.variant_get_boolean));
  TRY(glib.bind("g_variant_unref", table.variant_unref));
  TRY(glib.bind("g_hash_table_new", table.hash_table_new));
  TRY(glib.bind("g_hash_table_insert", table.hash_table_insert));
  TRY(glib.bind("g_hash_table_unref", table.hash_table_unref));
  TRY(glib.bind("g_str_hash", table.str_hash));
  TRY(glib.bind("g_str_equal", table.str_equal));
  TRY(glib.bind("g_strfreev", table.strfreev));
  TRY(gobject.bind("g_object_unref", table.object_unref));
  TRY(gobject.bind("g_signal_connect_data", table.signal_connect_data));
  TRY(gobject.bind("g_signal_handler_disconnect", table.signal_handler_disconnect));
  TRY(gobject.bind("g_type_ensure", table.type_ensure));
  TRY(gio.bind("g_bus_get_sync", table.bus_get_sync));
  TRY(gio.bind("g_dbus_address_get_for_bus_sync", table.dbus_address_get_for_bus_sync));
  TRY(gio.bind("g_dbus_connection_new_for_address_sync", table.dbus_connection_new_for_address_sync));
  TRY(gio.bind("g_dbus_connection_call_sync", table.dbus_connection_call_sync));
  TRY(gio.bind("g_dbus_connection_signal_subscribe", table.dbus_connection_signal_subscribe));
  TRY(gio.bind("g_dbus_connection_signal_unsubscribe", table.dbus_connection_signal_unsubscribe));
  TRY(gio.bind("g_dbus_connection_close_sync", table.dbus_connection_close_sync));
  // The type getters share one signature, so a name paired with the wrong field here would still
  // compile; check the pairs by eye.
  TRY(gio.bind("g_dbus_connection_get_type", table.dbus_connection_get_type));
  TRY(gio.bind("g_dbus_proxy_get_type", table.dbus_proxy_get_type));
  TRY(gio.bind("g_dbus_proxy_get_connection", table.dbus_proxy_get_connection));
  TRY(gio.bind("g_dbus_proxy_get_name", table.dbus_proxy_get_name));
  TRY(gio.bind("g_dbus_proxy_get_name_owner", table.dbus_proxy_get_name_owner));
  TRY(gio.bind("g_dbus_message_get_type", table.dbus_message_get_type));
  // Has to follow the binds, because it calls through these entries at once. It runs before the
  // table is handed out, so no caller can use GIO through it with the types unregistered. If
  // another library's entries registered them earlier, the once-flag makes this call do nothing.
  register_gio_types({table.type_ensure, table.dbus_connection_get_type, table.dbus_proxy_get_type,
                      table.dbus_message_get_type});
  return table;
}

}  // namespace

Result<const GioLibrary*> gio_library(base::Logger& log) {
  // The process's one copy, set once under the initialisation's own lock and never changed after.
  static const Result<GioLibrary> library = load_gio();
  if (!library) {
    // Built afresh on each call, so every failing caller gets the prefixed reason, while the log
    // line below is written only once.
    Error error(fmt::format("Can't load GIO: {}", library.error().message()));
    static std::once_flag told;
    // The line goes to the logger of whichever caller fails first; loggers passed by later callers
    // get nothing.
    std::call_once(
        told, [&] { log.line(fmt::format("[lumo] {} (the desktop's bus calls are off)", error.message())); });
    return error;
  }
  // Points into the static above, so callers may keep the pointer but must not free it.
  return &*library;
}

}  // namespace lumo::platform::detail
