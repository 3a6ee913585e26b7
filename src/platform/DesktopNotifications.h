// Desktop notifications: a title and a body shown by the session's notification server, heard
// when the user clicks them, and withdrawn again. On Linux the freedesktop notification server on
// the session bus (libnotify); a Windows body would show toasts.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lumo::platform {

struct DesktopNotification {
  std::string title;
  std::string body;
};

// Names one notification shown by a notifier; never 0.
using NotificationId = std::uint64_t;

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // Shows the notification. A click on it (its default action) runs `on_click` once, on the
  // notifier's own thread. An error when the server is not there or refuses.
  virtual Result<NotificationId> show(const DesktopNotification& notification, std::function<void()> on_click) = 0;
  // Withdraws it while it is still shown; nothing for one already closed.
  virtual void close(NotificationId id) = 0;
};

// A notifier for the application named `app_name`, with a thread of its own that hears the
// server's signals. It loads GLib, starts that thread and reaches the session bus only when the
// first notification is shown, so a session without one starts fine, and quickly.
Result<std::unique_ptr<DesktopNotifier>> start_desktop_notifier(std::string_view app_name);

}  // namespace lumo::platform
