// libnotify, loaded the first time a notification is shown rather than with the program: the
// library and the image loader it brings (gdk-pixbuf, libjpeg) serve only notifications, which
// most starts never show. The notifier calls libnotify through this table alone.
#pragma once

#include "base/Result.h"

#include <libnotify/notify.h>

namespace lumo::platform::detail {

// The entries the notifier calls, each named as libnotify's own function without its "notify_".
struct NotifyLibrary {
  decltype(&::notify_init) init;
  decltype(&::notify_is_initted) is_initted;
  decltype(&::notify_notification_new) notification_new;
  decltype(&::notify_notification_set_app_name) notification_set_app_name;
  decltype(&::notify_notification_add_action) notification_add_action;
  decltype(&::notify_notification_clear_actions) notification_clear_actions;
  decltype(&::notify_notification_show) notification_show;
  decltype(&::notify_notification_close) notification_close;
};

// Loads libnotify once for the process; fails, every time, when the system has none that works.
Result<const NotifyLibrary*> notify_library();

}  // namespace lumo::platform::detail
