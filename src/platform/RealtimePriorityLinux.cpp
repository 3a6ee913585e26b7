#include "platform/RealtimePriority.h"

#include "base/Log.h"
#include "platform/detail/GioLibrary.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumo::platform {

namespace {

// Above the desktop's ordinary real-time threads' floor and far below the kernel's and the sound
// server's own.
constexpr int k_priority = 10;
// rtkit grants only to processes that cap a real-time thread's busy CPU time; a thread that
// spins past it gets SIGXCPU instead of hanging the machine.
constexpr rlim_t k_rttime_cap_us = 200'000;

pid_t thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool ask_rtkit(pid_t tid, std::string& why) {
  // The grant's text reaches the caller's log; the loader's own line goes to standard error.
  auto loaded = detail::gio_library(base::Logger::standard());
  if (!loaded) {
    why = "no system bus for rtkit (" + loaded.error().message() + ")";
    return false;
  }
  const detail::GioLibrary& gio = **loaded;
  GError* error = nullptr;
  GDBusConnection* bus = gio.bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    why = std::string("no system bus for rtkit (") + (error ? error->message : "unknown") + ")";
    if (error) gio.error_free(error);
    return false;
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTTIME, &limit) == 0 && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > k_rttime_cap_us)) {
    limit.rlim_cur = limit.rlim_max = k_rttime_cap_us;
    ::setrlimit(RLIMIT_RTTIME, &limit);  // best effort: rtkit's answer says whether it sufficed
  }
  GVariant* reply = gio.dbus_connection_call_sync(
      bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1", "org.freedesktop.RealtimeKit1",
      "MakeThreadRealtime",
      gio.variant_new("(tu)", static_cast<guint64>(tid), static_cast<guint32>(k_priority)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  gio.object_unref(bus);
  if (!reply) {
    why = std::string("rtkit refused (") + (error ? error->message : "unknown") + ")";
    if (error) gio.error_free(error);
    return false;
  }
  gio.variant_unref(reply);
  return true;
}

}  // namespace

RealtimeGrant request_realtime_priority() {
  sched_param param{};
  param.sched_priority = k_priority;
  pid_t tid = thread_id();
  if (::sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0)
    return {true, "SCHED_FIFO " + std::to_string(k_priority)};
  std::string refused = std::string("SCHED_FIFO refused (") + std::strerror(errno) + ")";
  std::string why;
  if (ask_rtkit(tid, why)) return {true, "rtkit " + std::to_string(k_priority)};
  return {false, refused + ", " + why};
}

}  // namespace lumo::platform
