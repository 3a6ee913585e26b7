// libsecret, loaded the first time the vault reaches the keyring rather than with the program:
// the library and the GLib chain it brings (GIO, GObject, libgcrypt, libmount, libselinux, ...)
// take the loader longer than all the rest of a helper's start, and only the keyring needs them.
// The keyring's code calls libsecret and the GLib it uses through this table alone.
#pragma once

#include "base/Result.h"
#include "platform/detail/GioLibrary.h"

// The search and delete by item path are in libsecret's unstable part of the API, stable in
// practice for years; the search of the stable API builds item objects that leak.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
// Configured for this header alone (files may be compiled together in unity batches).
#undef SECRET_API_SUBJECT_TO_CHANGE

namespace lumo::platform::detail {

// The entries the keyring's code calls, each named as the library's own function without its
// "secret_"; GLib's, which libsecret's values and errors need, are those of the GIO table.
struct SecretLibrary {
  decltype(&::secret_password_lookupv_binary_sync) password_lookupv_binary_sync;
  decltype(&::secret_password_storev_binary_sync) password_storev_binary_sync;
  decltype(&::secret_password_clearv_sync) password_clearv_sync;
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_service_disconnect) service_disconnect;
  decltype(&::secret_service_search_for_dbus_paths_sync) service_search_for_dbus_paths_sync;
  decltype(&::secret_service_delete_item_dbus_path_sync) service_delete_item_dbus_path_sync;
  decltype(&::secret_value_new) value_new;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_unref) value_unref;
  const GioLibrary* glib = nullptr;
};

// Loads libsecret once for the process, and GLib's calls with it (gio_library, which registers
// the GIO types first); fails, every time, when the system has none that works.
Result<const SecretLibrary*> secret_library();

}  // namespace lumo::platform::detail
