/*
 * Runs one thread that calls on_wake after the computer resumes. The thread listens for logind's
 * signal on a private bus connection inside a GLib main loop or, without GIO or logind, compares
 * the suspended time at intervals. start returns once the thread is marked ready, so the choice
 * between the two is settled by then. Stopping sets a flag under the mutex, wakes the condition
 * variable, asks the main loop to quit if there is one, and joins the thread before the shared
 * state is destroyed.
 */
#include "platform/WakeNotices.h"

#include "base/Error.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "platform/detail/GioLibrary.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace lumo::platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";

std::chrono::nanoseconds read_clock(clockid_t id) {
  timespec now{};
  ::clock_gettime(id, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

std::chrono::nanoseconds suspended_time() {
  // The clocks are read a moment apart, so the difference wavers slightly; kMinimumSleep is far
  // above that.
  return read_clock(CLOCK_BOOTTIME) - read_clock(CLOCK_MONOTONIC);
}

bool SuspendGapCheck::woke(std::chrono::nanoseconds suspended) {
  bool slept = suspended - m_last >= kMinimumSleep;
  // Moved on even when the growth was too small, so short gaps don't add up: 100 s, 101.5 s and
  // 103 s report no sleep, while 103 s then 105 s does.
  m_last = suspended;
  return slept;
}

struct WakeNotices::Impl {
  Impl(std::function<void()> on_wake, base::Clock& clock, base::Logger& log, WakeNoticeOptions options)
      : on_wake(std::move(on_wake)), clock(clock), log(log), options(std::move(options)) {}

  std::function<void()> on_wake;
  base::Clock& clock;
  base::Logger& log;
  WakeNoticeOptions options;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  bool stopping = false;
  // Atomic because hears_logind reads it without the mutex.
  std::atomic<bool> logind{false};
  // Set on the thread before it is ready, when GIO could be loaded.
  const detail::GioLibrary* gio = nullptr;
  GMainContext* context = nullptr;
  // Set under the mutex, and null unless the thread listens to logind; stop uses it to tell
  // whether there is a loop to quit.
  GMainLoop* loop = nullptr;

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
    Impl& self = *static_cast<Impl*>(data);
    // Starts as TRUE so that a signal with unexpected parameters is not taken for a resume.
    gboolean going_to_sleep = TRUE;
    if (self.gio->variant_is_of_type(parameters, detail::variant_type("(b)")))
      self.gio->variant_get(parameters, "(b)", &going_to_sleep);
    if (!going_to_sleep) self.on_wake();
  }

  // A private connection to the bus, when there is one and logind is on it.
  GDBusConnection* connect_to_logind() {
    GError* failure = nullptr;
    gchar* address = options.bus_address
                         ? gio->strdup(options.bus_address->c_str())
                         : gio->dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &failure);
    GDBusConnection* bus = nullptr;
    if (address)
      bus = gio->dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &failure);
    gio->free(address);
    // One error slot serves both calls, because a failed address lookup leaves address null and
    // the connection is then not tried.
    if (failure) gio->error_free(failure);
    if (!bus) return nullptr;
    // Subscribing to a name that nobody owns would succeed and then stay silent, so ownership is
    // asked first. No reply within 5000 ms counts as not owned.
    GVariant* reply = gio->dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        gio->variant_new("(s)", kLogind), detail::variant_type("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    gboolean owned = FALSE;
    if (reply) {
      gio->variant_get(reply, "(b)", &owned);
      gio->variant_unref(reply);
    }
    if (!owned) {
      gio->object_unref(bus);
      return nullptr;
    }
    return bus;
  }

  // Releases start, which waits for the flag. Each way through the thread must reach this or set
  // ready itself, or start would wait forever.
  void mark_ready() {
    std::lock_guard guard(mutex);
    ready = true;
    changed.notify_all();
  }

  void run() {
    auto loaded = detail::gio_library(log);
    if (!loaded) {
      log.line(
          "[lumo] logind can't be reached without GIO: a sleep is noticed by the time the system spent "
          "suspended");
      mark_ready();
      check_suspended_time();
      return;
    }
    gio = *loaded;
    context = gio->main_context_new();
    // GIO delivers a subscription's signals to the context that is the thread's default when
    // subscribing, so this must come before the subscription for on_signal to run in this thread's
    // loop.
    gio->main_context_push_thread_default(context);
    GDBusConnection* bus = connect_to_logind();
    if (bus) {
      guint subscription = gio->dbus_connection_signal_subscribe(
          bus, kLogind, "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, this, nullptr);
      GMainLoop* own_loop = gio->main_loop_new(context, FALSE);
      logind.store(true);
      bool stop_now;
      {
        // Publishing the loop and reading the flag under one lock leaves no gap: either stop finds
        // the loop and queues a quit, or the flag is seen here and the loop is not run.
        std::lock_guard guard(mutex);
        loop = own_loop;
        stop_now = stopping;
        ready = true;
        changed.notify_all();
      }
      if (!stop_now) gio->main_loop_run(own_loop);
      gio->dbus_connection_signal_unsubscribe(bus, subscription);
      gio->dbus_connection_close_sync(bus, nullptr, nullptr);
      gio->object_unref(bus);
    } else {
      log.line("[lumo] logind isn't there: a sleep is noticed by the time the system spent suspended");
      mark_ready();
      check_suspended_time();
    }
    gio->main_context_pop_thread_default(context);
    // The main loop holds its own reference to the context, which stays valid until stop releases
    // the loop.
    gio->main_context_unref(context);
  }

  void check_suspended_time() {
    // The starting value is taken now, so sleeps from before the watch are not reported.
    SuspendGapCheck check(suspended_time());
    std::unique_lock lock(mutex);
    while (!stopping) {
      // A resume is noticed at the next check, up to about one interval late. Waking early without
      // a stop only resumes the wait for the same deadline.
      base::MonoTime deadline = clock.mono_now() + options.check_interval;
      while (!stopping && clock.mono_now() < deadline) clock.wait_until(changed, lock, deadline);
      if (stopping) return;
      if (check.woke(suspended_time())) {
        // Released during the callback so that stop can set its flag meanwhile; the loop condition
        // sees it once the lock is taken again.
        lock.unlock();
        on_wake();
        lock.lock();
      }
    }
  }

  void stop() {
    {
      std::lock_guard guard(mutex);
      stopping = true;
      changed.notify_all();
      if (loop) {
        // Queued on the loop's own context, so it quits the loop even before it runs.
        GSource* source = gio->idle_source_new();
        gio->source_set_callback(
            source,
            [](gpointer data) -> gboolean {
              Impl& self = *static_cast<Impl*>(data);
              self.gio->main_loop_quit(self.loop);
              return G_SOURCE_REMOVE;
            },
            this, nullptr);
        gio->source_attach(source, context);
        gio->source_unref(source);
      }
    }
    // This waits for an on_wake call in progress, which is why none follows destruction. It also
    // means on_wake must not destroy the WakeNotices object, as the thread would join itself.
    if (thread.joinable()) thread.join();
    if (loop) gio->main_loop_unref(loop);
  }
};

WakeNotices::WakeNotices(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Result<std::unique_ptr<WakeNotices>> WakeNotices::start(std::function<void()> on_wake, base::Clock& clock,
                                                        base::Logger& log, WakeNoticeOptions options) {
  auto impl = std::make_unique<Impl>(std::move(on_wake), clock, log, std::move(options));
  Impl* raw = impl.get();
  // The raw pointer stays good when the unique_ptr is moved, as the Impl itself stays in place.
  // The second lambda marks ready so that the wait below can end even if run didn't get that far.
  impl->thread = base::spawn_named("lumo-wake", [raw] { raw->run(); }, log, [raw, &log](std::string_view, std::string_view text) {
    log.line(fmt::format("[lumo] wake notices stopped: {}", text));
    raw->mark_ready();
  });
  {
    std::unique_lock lock(impl->mutex);
    impl->changed.wait(lock, [&] { return impl->ready; });
  }
  return std::unique_ptr<WakeNotices>(new WakeNotices(std::move(impl)));
}

WakeNotices::~WakeNotices() {
  m_impl->stop();
}

bool WakeNotices::hears_logind() const {
  return m_impl->logind.load();
}

}  // namespace lumo::platform
