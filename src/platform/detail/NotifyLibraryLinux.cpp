/*
 * Fills a table of libnotify entry points by looking them up by name at run time. The first call
 * to notify_library() does the load, and its outcome, table or error, is kept, so later calls
 * repeat it without trying again.
 */
#include "platform/detail/NotifyLibrary.h"

#include "platform/SharedLibrary.h"

#include <fmt/format.h>

namespace lumo::platform::detail {

namespace {

// The soname this build's headers belong to.
constexpr std::string_view kNotifySoname = "libnotify.so.4";

Result<NotifyLibrary> load_notify() {
  const SharedLibrary library = TRY(SharedLibrary::open_system(kNotifySoname));
  // Entries start out null, and the compiler does not notice a field that has no bind line below,
  // so a function added to the table needs one here too.
  NotifyLibrary notify{};
  TRY(library.bind("notify_init", notify.init));
  TRY(library.bind("notify_is_initted", notify.is_initted));
  TRY(library.bind("notify_notification_new", notify.notification_new));
  TRY(library.bind("notify_notification_set_app_name", notify.notification_set_app_name));
  TRY(library.bind("notify_notification_add_action", notify.notification_add_action));
  TRY(library.bind("notify_notification_clear_actions", notify.notification_clear_actions));
  TRY(library.bind("notify_notification_show", notify.notification_show));
  TRY(library.bind("notify_notification_close", notify.notification_close));
  return notify;
}

}  // namespace

Result<const NotifyLibrary*> notify_library() {
  // The process's one copy, set once under the initialisation's own lock and never changed after.
  static const Result<NotifyLibrary> library = load_notify();
  if (!library) return Error(fmt::format("Can't load the notification library: {}", library.error().message()));
  return &*library;
}

}  // namespace lumo::platform::detail
