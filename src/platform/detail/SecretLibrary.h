// libsecret, loaded the first time the vault reaches the keyring rather than with the program:
// the library and the GLib chain it brings (GIO, GObject, libgcrypt, libmount, libselinux, ...)
// take the loader longer than all the rest of a helper's start, and only the keyring needs them.
// The keyring's code calls libsecret and the GLib it uses through this table alone.
#pragma once

#include "base/Result.h"

// The search and delete by item path are in libsecret's unstable part of the API, stable in
// practice for years; the search of the stable API builds item objects that leak.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
// Configured for this header alone (files may be compiled together in unity batches).
#undef SECRET_API_SUBJECT_TO_CHANGE

namespace lumo::platform::detail {

// The entries the keyring's code calls, each named as the library's own function without its
// "secret_" or "g_": libsecret's, then GLib's (found through libsecret, which depends on it).
struct SecretLibrary {
  decltype(&::secret_password_lookupv_binary_sync) password_lookupv_binary_sync;
  decltype(&::secret_password_storev_binary_sync) password_storev_binary_sync;
  decltype(&::secret_password_clearv_sync) password_clearv_sync;
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_service_search_for_dbus_paths_sync) service_search_for_dbus_paths_sync;
  decltype(&::secret_service_delete_item_dbus_path_sync) service_delete_item_dbus_path_sync;
  decltype(&::secret_value_new) value_new;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_unref) value_unref;
  decltype(&::g_hash_table_new) hash_table_new;
  decltype(&::g_hash_table_insert) hash_table_insert;
  decltype(&::g_hash_table_unref) hash_table_unref;
  decltype(&::g_str_hash) str_hash;
  decltype(&::g_str_equal) str_equal;
  decltype(&::g_error_free) error_free;
  decltype(&::g_strfreev) strfreev;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_type_ensure) type_ensure;
  decltype(&::g_dbus_connection_get_type) dbus_connection_get_type;
  decltype(&::g_dbus_proxy_get_type) dbus_proxy_get_type;
  decltype(&::g_dbus_message_get_type) dbus_message_get_type;
};

// Loads libsecret once for the process, with the GIO types registered (register_gio_types);
// fails, every time, when the system has none that works.
Result<const SecretLibrary*> secret_library();

}  // namespace lumo::platform::detail
