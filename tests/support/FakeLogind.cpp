#include "FakeLogind.h"

#include <gio/gio.h>

namespace lumo::testing {

namespace {

void emit_prepare_for_sleep(GDBusConnection* bus, bool going) {
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", going), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace

std::unique_ptr<FakeLogind> FakeLogind::start(std::string& why) {
  std::unique_ptr<FakeLogind> logind(new FakeLogind());
  logind->m_bus = start_private_bus(logind->m_folder.path(), why);
  if (!logind->m_bus) return nullptr;
  logind->m_logind = g_dbus_connection_new_for_address_sync(
      logind->m_bus->address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!logind->m_logind) {
    why = "couldn't connect to the private bus";
    return nullptr;
  }
  // 4: DBUS_NAME_FLAG_DO_NOT_QUEUE; 1 in the answer: the name is this connection's.
  GVariant* reply = g_dbus_connection_call_sync(
      logind->m_logind, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 answer = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
  }
  if (answer != 1) {
    why = "couldn't take logind's name on the private bus";
    return nullptr;
  }
  return logind;
}

FakeLogind::~FakeLogind() {
  if (m_logind) {
    g_dbus_connection_close_sync(m_logind, nullptr, nullptr);
    g_object_unref(m_logind);
  }
}

void FakeLogind::sleep_and_wake() {
  emit_prepare_for_sleep(m_logind, true);
  emit_prepare_for_sleep(m_logind, false);
}

}  // namespace lumo::testing
