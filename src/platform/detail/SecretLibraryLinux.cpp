#include "platform/detail/SecretLibrary.h"

#include "base/Log.h"
#include "platform/SharedLibrary.h"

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
  TRY(library.bind("secret_service_disconnect", secret.service_disconnect));
  TRY(library.bind("secret_service_search_for_dbus_paths_sync", secret.service_search_for_dbus_paths_sync));
  TRY(library.bind("secret_service_delete_item_dbus_path_sync", secret.service_delete_item_dbus_path_sync));
  TRY(library.bind("secret_value_new", secret.value_new));
  TRY(library.bind("secret_value_get", secret.value_get));
  TRY(library.bind("secret_value_unref", secret.value_unref));
  secret.glib = TRY(gio_library(base::Logger::standard()));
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
