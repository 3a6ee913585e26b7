// The desktop backend's tray icon for real, under Xvfb on a session bus of its own: refused while no
// StatusNotifier host runs, then registered with a host (tests/support/status_notifier_host.py)
// that reads its menu and clicks it as a panel would. Run on its own bus (see CMakeLists.txt).
#include "CaptureLogger.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "shell/detail/GtkModule.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <gtk/gtk.h>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" lumo::Result<std::unique_ptr<lumo::shell::detail::WindowBackend>> lumo_gtk_backend_v6(
    lumo::shell::detail::WindowEvents& events, lumo::base::Logger& log);

namespace lumo::shell::detail {
namespace {

using namespace std::chrono_literals;

class TrayWindows final : public WindowEvents {
 public:
  void window_closed(std::string_view) override {}
  bool close_requested(std::string_view) override { return true; }
};

std::string file_text(const std::filesystem::path& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

bool within(std::chrono::milliseconds limit, const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The unique names this process holds on the session bus, besides the private connection that asks.
std::vector<std::string> bus_names_of_this_process() {
  GError* error = nullptr;
  GDBusConnection* asking = g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!asking) {
    ADD_FAILURE() << (error ? error->message : "no connection");
    g_clear_error(&error);
    return {};
  }
  auto call = [&](const char* method, GVariant* args, const char* type) {
    return g_dbus_connection_call_sync(asking, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(type),
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  };
  std::vector<std::string> ours;
  const std::string self = g_dbus_connection_get_unique_name(asking);
  if (GVariant* listed = call("ListNames", nullptr, "(as)")) {
    GVariantIter* names = nullptr;
    const char* name = nullptr;
    g_variant_get(listed, "(as)", &names);
    while (g_variant_iter_next(names, "&s", &name)) {
      if (name[0] != ':' || name == self) continue;
      GVariant* pid = call("GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
      if (!pid) continue;
      guint32 owner = 0;
      g_variant_get(pid, "(u)", &owner);
      g_variant_unref(pid);
      if (owner == guint32(getpid())) ours.push_back(name);
    }
    g_variant_iter_free(names);
    g_variant_unref(listed);
  }
  g_dbus_connection_close_sync(asking, nullptr, nullptr);
  g_object_unref(asking);
  return ours;
}

TEST(GtkTray, RefusedWithoutAHostThenRegisteredAndClickedThroughOne) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display could be opened";
  const char* python = "/usr/bin/python3";
  if (!testing::run_tool({python, "-c", "import gi"}).ok()) GTEST_SKIP() << "no Python with GLib's bindings";
  const std::string host_script = std::string(LUMO_SUPPORT_DIR) + "/status_notifier_host.py";

  TrayWindows events;
  testing::CaptureLogger log;
  auto made = lumo_gtk_backend_v6(events, log);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  std::unique_ptr<WindowBackend> backend = std::move(*made);
  const TraySpec spec{
      "lumo",
      "Lumo",
      {},
      {MenuItem{MenuItem::Kind::Item, "menu_hub", "Open Hub"}, MenuItem{MenuItem::Kind::Separator},
       MenuItem{MenuItem::Kind::Item, "quit_lumo", "Quit"}},
      "menu_hub"};

  NoTrayListener none;
  auto refused = backend->set_tray(spec, none);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "no StatusNotifier host runs on the session bus");
  // The refused tray keeps the backend's connection: the next tray and the indicator library use
  // the same one, never a new one made while the first is dropped.
  const std::vector<std::string> held = bus_names_of_this_process();
  ASSERT_EQ(held.size(), 1u) << "the backend should hold one connection after a refused tray";

  testing::TempDir dir;
  auto host = testing::BackgroundTool::start({python, host_script, "serve"}, {}, dir.path() / "host.out",
                                             dir.path() / "host.err");
  ASSERT_TRUE(host);
  ASSERT_TRUE(within(20s, [&] {
    return file_text(dir.path() / "host.out").find("ready") != std::string::npos;
  })) << file_text(dir.path() / "host.err");

  // The menu's choices as heard, and "icon" for each event on the icon itself.
  struct HeardTray final : TrayListener {
    std::vector<std::string> heard;
    void item_chosen(std::string_view id) override { heard.push_back(std::string(id)); }
    void icon_event(const TrayIconEvent&) override { heard.push_back("icon"); }
  } tray;
  std::vector<std::string>& heard = tray.heard;
  std::string listed;
  std::thread panel;
  backend->run_loop([&] {
    // The indicator reports no click on the icon itself.
    auto set = backend->set_tray(spec, tray);
    if (!set) {
      ADD_FAILURE() << set.error().message();
      return backend->quit_loop();
    }
    // The host talks to the item while the loop answers it.
    panel = std::thread([&] {
      auto host_run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {python, host_script});
        return testing::run_tool(args, {}, 20s);
      };
      if (within(20s, [&] {
            return file_text(dir.path() / "host.out").find("registered") != std::string::npos;
          })) {
        listed = host_run({"items"}).out;
        host_run({"click", "Quit"});
        host_run({"secondary"});
        host_run({"click", "Open Hub"});
      }
      backend->post([&] { backend->quit_loop(); });
    });
  });
  panel.join();
  EXPECT_EQ(bus_names_of_this_process(), held) << "the tray changed its session bus connection";

  const nlohmann::json items = nlohmann::json::parse(listed.empty() ? "[]" : listed);
  ASSERT_EQ(items.size(), 1u) << listed << file_text(dir.path() / "host.err");
  EXPECT_EQ(items[0]["Id"], "lumo");
  EXPECT_EQ(items[0]["Title"], "Lumo");
  std::vector<std::string> entries;
  for (const nlohmann::json& entry : items[0]["layout"])
    entries.push_back(entry.value("type", "") == "separator" ? "-" : entry.value("label", "?"));
  EXPECT_EQ(entries, (std::vector<std::string>{"Open Hub", "-", "Quit"}));
  // Each click once; the icon's activation (a middle click) chooses the item it names.
  EXPECT_EQ(heard, (std::vector<std::string>{"quit_lumo", "menu_hub", "menu_hub"}));
  backend.reset();
}

}  // namespace
}  // namespace lumo::shell::detail
