// A desktop session for notification tests: Xvfb (its display picked with -displayfd), a private
// session bus (dbus-daemon), Debian's notification-daemon on both, and dbus-monitor recording the
// calls made to the notification server. Starting it points this process's DISPLAY and
// DBUS_SESSION_BUS_ADDRESS at it: GLib keeps the first session bus connection a process makes, so
// a test program makes one session, before anything there reaches the session bus, and keeps it
// until it ends.
#pragma once

#include "TempDir.h"
#include "ToolRun.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumo::testing {

class NotificationSession {
 public:
  // The session; null with `why` set when one of its programs is missing or does not come up.
  static std::unique_ptr<NotificationSession> start(std::string& why);
  ~NotificationSession();
  NotificationSession(const NotificationSession&) = delete;
  NotificationSession& operator=(const NotificationSession&) = delete;

  // A Notify call as the server received it.
  struct Notice {
    std::string app;
    std::string title;
    std::string body;
    std::vector<std::string> actions;  // key, label, key, label, ...
    bool operator==(const Notice&) const = default;
  };
  // Starts the notification server again, with no notification shown: each test gets a fresh one
  // (the daemon's bubbles outlive the notifications of earlier tests in ways a click can meet).
  // False when it does not come back.
  bool restart_server();

  // Every Notify call so far, oldest first.
  std::vector<Notice> notices() const;
  // How many CloseNotification calls the server received.
  std::size_t close_calls() const;
  // Clicks the body of each notification bubble on the screen (xdotool); how many were clicked.
  std::size_t click_notifications() const;

 private:
  NotificationSession() = default;
  std::string monitor_text() const;
  bool start_server();

  TempDir m_folder;
  std::string m_display;
  std::string m_bus;
  std::unique_ptr<BackgroundTool> m_xvfb;
  std::unique_ptr<BackgroundTool> m_dbus;
  std::unique_ptr<BackgroundTool> m_daemon;
  std::unique_ptr<BackgroundTool> m_monitor;
};

}  // namespace lumo::testing
