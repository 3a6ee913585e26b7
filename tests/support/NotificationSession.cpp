/*
 * Runs a notification server on an X display and a D-Bus bus of its own, and reads back what was
 * sent to it. start() brings the programs up in the order they need each other: display, bus,
 * monitor, then server, waiting for each to be ready before it goes on. The monitor's output file
 * is the shared record, which notices() and close_calls() parse afresh at each call.
 * click_notifications() works on the display instead.
 */
#include "NotificationSession.h"

#include "Eventually.h"
#include "PrivateBus.h"

#include <chrono>
#include <sstream>
#include <unistd.h>

namespace lumo::testing {

namespace {

constexpr const char* kDaemon = "/usr/lib/notification-daemon/notification-daemon";
// How long, in real time, each of the session's programs may take to come up.
constexpr auto kStartLimit = std::chrono::seconds(20);

// Gives nothing until the line break is there, so a number still being written isn't taken for a
// whole one: "9" gives an empty string, "99" with its line break gives "99".
std::string first_line(const std::filesystem::path& path) {
  std::string text = read_text(path);
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(0, end);
}

// The text of a dbus-monitor line `   string "..."`; false for any other line.
bool string_value(const std::string& line, std::string& value) {
  const std::size_t at = line.find("string \"");
  if (at == std::string::npos || line.size() < at + 9 || line.back() != '"') return false;
  for (std::size_t i = 0; i < at; ++i)
    if (line[i] != ' ') return false;
  // For three spaces and then string "Hi", `at` is 3 and the size 14: the value starts at 11 and
  // has 14 - 3 - 9 = 2 characters. The size check above keeps the opening quote from also passing
  // as the closing one.
  value = line.substr(at + 8, line.size() - at - 9);
  return true;
}

}  // namespace

std::unique_ptr<NotificationSession> NotificationSession::start(std::string& why) {
  for (const char* program : {"Xvfb", "dbus-daemon", "dbus-monitor", "dbus-send", "xdotool"})
    if (!find_program(program)) {
      why = std::string(program) + " is not installed";
      return nullptr;
    }
  if (access(kDaemon, X_OK) != 0) {
    why = "notification-daemon is not installed";
    return nullptr;
  }
  // From here on an early return destroys the session, and its destructor stops whatever had
  // already started.
  std::unique_ptr<NotificationSession> session(new NotificationSession());
  const std::filesystem::path& folder = session->m_folder.path();

  session->m_xvfb = BackgroundTool::start({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                                          {}, folder / "display");
  if (!session->m_xvfb || !eventually([&] { return !first_line(folder / "display").empty(); }, kStartLimit)) {
    why = "Xvfb did not start";
    return nullptr;
  }
  session->m_display = ":" + first_line(folder / "display");
  std::unique_ptr<PrivateBus> bus = start_private_bus(folder, why);
  if (!bus) return nullptr;
  session->m_dbus = std::move(bus->daemon);
  session->m_bus = std::move(bus->address);
  // Set for the whole test process as well, so a library in it that looks up the display or
  // session bus afterwards finds these. The destructor leaves them set.
  setenv("DISPLAY", session->m_display.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", session->m_bus.c_str(), 1);
  const std::vector<std::string> env = {"DISPLAY=" + session->m_display,
                                        "DBUS_SESSION_BUS_ADDRESS=" + session->m_bus};

  session->m_monitor = BackgroundTool::start(
      {"dbus-monitor", "--address", session->m_bus, "interface='org.freedesktop.Notifications'"}, env,
      folder / "monitor");
  // The bus sends NameAcquired to a new connection, so seeing it shows that the monitor is
  // connected. Notify calls made before that would be missing from notices().
  if (!session->m_monitor ||
      !eventually([&] { return read_text(folder / "monitor").find("NameAcquired") != std::string::npos; }, kStartLimit)) {
    why = "dbus-monitor did not start";
    return nullptr;
  }
  if (!session->start_server()) {
    why = "notification-daemon did not take the bus name: " + read_text(folder / "daemon.err");
    return nullptr;
  }
  return session;
}

bool NotificationSession::start_server() {
  const std::vector<std::string> env = {"DISPLAY=" + m_display, "DBUS_SESSION_BUS_ADDRESS=" + m_bus};
  m_daemon = BackgroundTool::start({kDaemon}, env, {}, m_folder / "daemon.err");
  // A started process is not enough: the wait ends when the bus itself says the notifications name
  // has an owner.
  return m_daemon && eventually([&] {
           ToolOutput answer = run_tool({"dbus-send", "--bus=" + m_bus, "--print-reply", "--dest=org.freedesktop.DBus",
                                         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                         "string:org.freedesktop.Notifications"},
                                        {}, std::chrono::seconds(5));
           return answer.ok() && answer.out.find("boolean true") != std::string::npos;
         }, kStartLimit);
}

bool NotificationSession::restart_server() {
  // The old server must go first: while it still owned the name, the check in start_server() could
  // pass before the new one was ready. The monitor runs on, so earlier calls stay in notices().
  if (m_daemon) m_daemon->stop();
  m_daemon.reset();
  return start_server();
}

NotificationSession::~NotificationSession() {
  // The daemon first, while its bus and display are there.
  if (m_daemon) m_daemon->stop();
  if (m_monitor) m_monitor->stop();
  if (m_xvfb) m_xvfb->stop();
  // GLib ends the whole process (SIGTERM) when the session bus it shares goes away under it, so
  // the bus is left running (held where the leak check sees it): it is killed with this process.
  static auto* kept_bus = new std::unique_ptr<BackgroundTool>();
  *kept_bus = std::move(m_dbus);
}

std::string NotificationSession::monitor_text() const {
  return read_text(m_folder / "monitor");
}

std::vector<NotificationSession::Notice> NotificationSession::notices() const {
  // A Notify call's arguments: app name, replaced id, icon, summary, body, the actions (an array
  // of strings), the hints (an array of dictionary entries) and the time-out.
  std::vector<Notice> notices;
  std::istringstream lines(monitor_text());
  std::string line;
  bool in_notify = false;
  int arrays = 0;
  std::vector<std::string> strings;
  auto finish = [&] {
    // The replaced id is a number and so never collected, which leaves app name, icon, summary and
    // body as strings 0 to 3 and the actions from 4 on. The icon is left out of the notice. With
    // fewer than four strings the call is not reported.
    if (in_notify && strings.size() >= 4)
      notices.push_back({strings[0], strings[2], strings[3],
                         std::vector<std::string>(strings.begin() + 4, strings.end())});
    strings.clear();
    arrays = 0;
  };
  while (std::getline(lines, line)) {
    if (line.starts_with("method call") || line.starts_with("signal") || line.starts_with("method return") ||
        line.starts_with("error")) {
      finish();
      in_notify = line.starts_with("method call") && line.find("member=Notify") != std::string::npos;
      continue;
    }
    if (!in_notify) continue;
    if (line.find("array [") != std::string::npos) {
      ++arrays;
      continue;
    }
    std::string value;
    // The first array is the actions and the second the hints, whose keys and texts must not pass
    // for actions. The count isn't lowered at a closing bracket, so everything from the second
    // array on is ignored.
    if (arrays < 2 && string_value(line, value)) strings.push_back(value);
  }
  // The last call has no header line after it to finish it.
  finish();
  return notices;
}

std::size_t NotificationSession::close_calls() const {
  std::size_t calls = 0;
  std::istringstream lines(monitor_text());
  std::string line;
  while (std::getline(lines, line))
    if (line.starts_with("method call") && line.find("member=CloseNotification") != std::string::npos) ++calls;
  return calls;
}

std::size_t NotificationSession::click_notifications() const {
  const std::vector<std::string> env = {"DISPLAY=" + m_display};
  ToolOutput found = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Notification$"}, env,
                              std::chrono::seconds(10));
  std::size_t clicked = 0;
  std::istringstream windows(found.out);
  std::string window;
  while (std::getline(windows, window)) {
    if (window.empty()) continue;
    // The position counts from the window's own corner, wherever the server placed it. A command
    // that fails leaves its window uncounted, and with no window found the result is 0.
    if (run_tool({"xdotool", "mousemove", "--window", window, "40", "30", "click", "1"}, env,
                 std::chrono::seconds(10))
            .ok())
      ++clicked;
  }
  return clicked;
}

}  // namespace lumo::testing
