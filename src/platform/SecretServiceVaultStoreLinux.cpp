#include "platform/SecretServiceVaultStore.h"

#include "platform/detail/SecretLibrary.h"

#include <fmt/format.h>

#include <string_view>

namespace lumo::platform {

namespace {

using detail::SecretLibrary;

const SecretSchema* vault_schema() {
  static const SecretSchema schema = {"com.brellin.talkloom.Vault",
                                      SECRET_SCHEMA_NONE,
                                      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"generation", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"part", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &schema;
}

// The attributes of one entry: the head has no generation or part.
struct Entry {
  std::string application;
  std::string generation;
  std::string part;

  GHashTable* attributes(const SecretLibrary& secret) const {
    GHashTable* table = secret.glib->hash_table_new(secret.glib->str_hash, secret.glib->str_equal);
    secret.glib->hash_table_insert(table, const_cast<char*>("application"),
                                   const_cast<char*>(application.c_str()));
    secret.glib->hash_table_insert(table, const_cast<char*>("entry"),
                                   const_cast<char*>(generation.empty() ? "head" : "part"));
    if (!generation.empty()) {
      secret.glib->hash_table_insert(table, const_cast<char*>("generation"),
                                     const_cast<char*>(generation.c_str()));
      secret.glib->hash_table_insert(table, const_cast<char*>("part"), const_cast<char*>(part.c_str()));
    }
    return table;
  }
  std::string label() const {
    return generation.empty() ? "Lumo vault" : fmt::format("Lumo vault part {}:{}", generation, part);
  }
};

Error take_error(const SecretLibrary& secret, GError* error, std::string_view fallback) {
  std::string message = error ? error->message : std::string(fallback);
  if (error) secret.glib->error_free(error);
  return Error(std::move(message));
}

// libsecret keeps one service object for the process and follows the owner of the keyring's bus
// name only from the private main context of the sync call that made it, which nothing runs
// again: once the keyring's daemon has ended or been replaced, every later call still goes to the
// old owner and fails ("The name :1.0 was not provided by any .service files") for the rest of
// the run. So before each call the owner that object talks to is compared with the bus's owner
// of the name, and the object is dropped when they differ: the call then makes a new one, which
// reaches the daemon now running (or has the bus start one where it can).
void drop_stale_service(const SecretLibrary& secret) {
  const detail::GioLibrary& gio = *secret.glib;
  GError* error = nullptr;
  SecretService* service = secret.service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) {
    gio.clear_error(&error);  // the call itself meets the same failure and reports it
    return;
  }
  auto* proxy = reinterpret_cast<GDBusProxy*>(service);
  gchar* talks_to = gio.dbus_proxy_get_name_owner(proxy);
  const gchar* name = gio.dbus_proxy_get_name(proxy);
  bool stale = false;
  if (talks_to && name) {
    GVariant* reply = gio.dbus_connection_call_sync(
        gio.dbus_proxy_get_connection(proxy), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetNameOwner", gio.variant_new("(s)", name), detail::variant_type("(s)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) {
      const gchar* owner = nullptr;
      gio.variant_get(reply, "(&s)", &owner);
      stale = owner == nullptr || std::string_view(owner) != talks_to;
      gio.variant_unref(reply);
    } else {
      // The bus answers so when nothing owns the name: the daemon talked to is gone.
      stale = true;
      gio.clear_error(&error);
    }
  }
  gio.free(talks_to);
  gio.object_unref(service);
  if (stale) secret.service_disconnect();
}

// The library, with a service object that talks to the keyring's present daemon.
Result<const SecretLibrary*> keyring() {
  const SecretLibrary* secret = TRY(detail::secret_library());
  drop_stale_service(*secret);
  return secret;
}

// Whether the entry is there only behind a lock: libsecret's lookup gives none for an item it
// could not unlock (the keyring is locked and its prompt was dismissed, or no prompt can show).
Result<bool> only_locked(const SecretLibrary& secret, GHashTable* attributes) {
  GError* error = nullptr;
  SecretService* service = secret.service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return take_error(secret, error, "the keyring can't be reached");
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  gboolean found = secret.service_search_for_dbus_paths_sync(service, vault_schema(), attributes, nullptr,
                                                             &unlocked, &locked, &error);
  secret.glib->object_unref(service);
  if (!found) return take_error(secret, error, "the keyring's search failed");
  const bool behind_lock = locked && *locked && !(unlocked && *unlocked);
  secret.glib->strfreev(unlocked);
  secret.glib->strfreev(locked);
  return behind_lock;
}

Result<std::optional<std::string>> lookup(const Entry& entry) {
  const SecretLibrary& secret = *TRY(keyring());
  GError* error = nullptr;
  GHashTable* attributes = entry.attributes(secret);
  SecretValue* value = secret.password_lookupv_binary_sync(vault_schema(), attributes, nullptr, &error);
  if (error) {
    secret.glib->hash_table_unref(attributes);
    return take_error(secret, error, "");
  }
  if (!value) {
    // A locked entry is not a missing one: read as none, the vault would seem empty, and a save
    // would write a vault without the secrets it holds.
    auto behind_lock = only_locked(secret, attributes);
    secret.glib->hash_table_unref(attributes);
    if (!behind_lock) return behind_lock.error();
    if (*behind_lock) return Error("the keyring is locked");
    return std::optional<std::string>();
  }
  secret.glib->hash_table_unref(attributes);
  gsize length = 0;
  const gchar* bytes = secret.value_get(value, &length);
  std::string text(bytes, length);
  secret.value_unref(value);
  return std::optional<std::string>(std::move(text));
}

Result<void> store(const Entry& entry, std::string_view bytes) {
  const SecretLibrary& secret = *TRY(keyring());
  GError* error = nullptr;
  GHashTable* attributes = entry.attributes(secret);
  SecretValue* value = secret.value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  std::string label = entry.label();
  gboolean stored = secret.password_storev_binary_sync(vault_schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                       label.c_str(), value, nullptr, &error);
  secret.value_unref(value);
  secret.glib->hash_table_unref(attributes);
  if (!stored) return take_error(secret, error, "the keyring refused the item");
  return {};
}

Result<bool> clear(const Entry& entry) {
  const SecretLibrary& secret = *TRY(keyring());
  GError* error = nullptr;
  GHashTable* attributes = entry.attributes(secret);
  gboolean removed = secret.password_clearv_sync(vault_schema(), attributes, nullptr, &error);
  secret.glib->hash_table_unref(attributes);
  if (error) return take_error(secret, error, "");
  return removed != FALSE;
}

}  // namespace

SecretServiceVaultStore::SecretServiceVaultStore(std::string application_id)
    : m_application_id(std::move(application_id)) {}

Result<std::optional<std::string>> SecretServiceVaultStore::read_head() { return lookup({m_application_id, "", ""}); }

Result<void> SecretServiceVaultStore::write_head(std::string_view text) {
  auto stored = store({m_application_id, "", ""}, text);
  if (!stored) return stored.error().with_context("keychain write vault");
  return {};
}

Result<void> SecretServiceVaultStore::delete_head() {
  auto removed = clear({m_application_id, "", ""});
  if (!removed) return removed.error().with_context("keychain delete vault");
  return {};
}

Result<std::optional<std::string>> SecretServiceVaultStore::read_part(std::uint32_t generation, std::uint32_t part) {
  return lookup({m_application_id, std::to_string(generation), std::to_string(part)});
}

Result<void> SecretServiceVaultStore::write_part(std::uint32_t generation, std::uint32_t part, std::string_view bytes) {
  auto stored = store({m_application_id, std::to_string(generation), std::to_string(part)}, bytes);
  if (!stored) return stored.error().with_context(fmt::format("keychain write vault part {}", part));
  return {};
}

Result<bool> SecretServiceVaultStore::delete_part(std::uint32_t generation, std::uint32_t part) {
  return clear({m_application_id, std::to_string(generation), std::to_string(part)});
}

Result<std::size_t> SecretServiceVaultStore::delete_all_parts() {
  const SecretLibrary& secret = *TRY(keyring());
  GError* error = nullptr;
  SecretService* service = secret.service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return take_error(secret, error, "the keyring can't be reached");
  GHashTable* query = secret.glib->hash_table_new(secret.glib->str_hash, secret.glib->str_equal);
  secret.glib->hash_table_insert(query, const_cast<char*>("application"),
                                 const_cast<char*>(m_application_id.c_str()));
  secret.glib->hash_table_insert(query, const_cast<char*>("entry"), const_cast<char*>("part"));
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  gboolean found =
      secret.service_search_for_dbus_paths_sync(service, vault_schema(), query, nullptr, &unlocked, &locked, &error);
  secret.glib->hash_table_unref(query);
  if (!found) {
    secret.glib->object_unref(service);
    return take_error(secret, error, "the keyring's search failed");
  }
  std::size_t deleted = 0;
  for (gchar** paths : {unlocked, locked}) {
    for (gchar** path = paths; path && *path; ++path) {
      GError* failure = nullptr;
      if (secret.service_delete_item_dbus_path_sync(service, *path, nullptr, &failure)) ++deleted;
      if (failure) secret.glib->error_free(failure);
    }
  }
  secret.glib->strfreev(unlocked);
  secret.glib->strfreev(locked);
  secret.glib->object_unref(service);
  return deleted;
}

}  // namespace lumo::platform
