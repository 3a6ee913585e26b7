#include "platform/detail/SecretLibrary.h"

#include "platform/SharedLibrary.h"
#include "platform/detail/GioTypes.h"

#include <fmt/format.h>

namespace lumo::platform::detail {

namespace {

// The soname this build's headers belong to.
constexpr std::string_view kSecretSoname = "libsecret-1.so.0";

Result<SecretLibrary> load_secret() {
  const SharedLibrary library = TRY(SharedLibrary::open_system(kSecretSoname));
  SecretLibrary secret{};
  TRY(library.bind("secret_password_lookupv_binary_sync", secret.password_lookupv_binary_sync));
  TRY(library.bind("secret_password_storev_binary_sync", secret.password_storev_binary_sync));
  TRY(library.bind("secret_password_clearv_sync", secret.password_clearv_sync));
  TRY(library.bind("secret_service_get_sync", secret.service_get_sync));
  TRY(library.bind("secret_service_search_for_dbus_paths_sync", secret.service_search_for_dbus_paths_sync));
  TRY(library.bind("secret_service_delete_item_dbus_path_sync", secret.service_delete_item_dbus_path_sync));
  TRY(library.bind("secret_value_new", secret.value_new));
  TRY(library.bind("secret_value_get", secret.value_get));
  TRY(library.bind("secret_value_unref", secret.value_unref));
  TRY(library.bind("g_hash_table_new", secret.hash_table_new));
  TRY(library.bind("g_hash_table_insert", secret.hash_table_insert));
  TRY(library.bind("g_hash_table_unref", secret.hash_table_unref));
  TRY(library.bind("g_str_hash", secret.str_hash));
  TRY(library.bind("g_str_equal", secret.str_equal));
  TRY(library.bind("g_error_free", secret.error_free));
  TRY(library.bind("g_strfreev", secret.strfreev));
  TRY(library.bind("g_object_unref", secret.object_unref));
  TRY(library.bind("g_type_ensure", secret.type_ensure));
  TRY(library.bind("g_dbus_connection_get_type", secret.dbus_connection_get_type));
  TRY(library.bind("g_dbus_proxy_get_type", secret.dbus_proxy_get_type));
  TRY(library.bind("g_dbus_message_get_type", secret.dbus_message_get_type));
  register_gio_types(
      {secret.type_ensure, secret.dbus_connection_get_type, secret.dbus_proxy_get_type, secret.dbus_message_get_type});
  return secret;
}

}  // namespace

Result<const SecretLibrary*> secret_library() {
  // The process's one copy, set once under the initialisation's own lock and never changed after.
  static const Result<SecretLibrary> library = load_secret();
  if (!library) return Error(fmt::format("Can't load the keyring's library: {}", library.error().message()));
  return &*library;
}

}  // namespace lumo::platform::detail
