/*
 * Exercises both ways a wake is noticed: logind's PrepareForSleep signal, and a jump in the time
 * the system spent suspended. The signal test plays logind itself, through a connection to the
 * session bus that takes logind's name before WakeNotices starts. The callback counts into a
 * WakeCount that the test waits on. Both bus tests are skipped when no session bus address is set.
 */
#include "platform/WakeNotices.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace lumo::platform {
namespace {

using namespace std::chrono_literals;
using lumo::testing::IsOk;

TEST(WakeNotices, AJumpInSuspendedTimeIsASleep) {
  SuspendGapCheck check(10s);
  EXPECT_FALSE(check.woke(10s));
  EXPECT_FALSE(check.woke(11s));  // a second is a hiccup, not a sleep
  // The step from 11 s to 20 s counts as a sleep. Asking again with the same 20 s does not, so one
  // sleep is told once.
  EXPECT_TRUE(check.woke(20s));
  EXPECT_FALSE(check.woke(20s));
  EXPECT_GE(suspended_time().count(), 0);
}

struct WakeCount {
  std::mutex mutex;
  std::condition_variable changed;
  int wakes = 0;
  void add() {
    std::lock_guard guard(mutex);
    ++wakes;
    changed.notify_all();
  }
  // The predicate is checked under the mutex before sleeping, so wakes added earlier are not
  // missed. It is also true for more than count wakes; false means 20 s went by.
  bool wait_for(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return wakes >= count; });
  }
};

// logind stands on the test's session bus: this connection owns its name and sends its signal.
GDBusConnection* connect_as_logind(const char* address, bool own_name) {
  // A private connection rather than the process's shared one, so each call gets its own unique
  // name on the bus and the stranger can differ from logind. The caller owns the returned
  // reference.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus && own_name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  return bus;
}

void prepare_for_sleep(GDBusConnection* bus, bool going) {
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", going), nullptr);
  // Emitting only queues the message; the flush blocks until it has been written out.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

TEST(WakeNotices, LogindsResumeSignalIsAWake) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) GTEST_SKIP() << "no session bus";
  GDBusConnection* logind = connect_as_logind(address, true);
  ASSERT_NE(logind, nullptr);
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  WakeCount count;
  {
    auto notices = WakeNotices::start([&] { count.add(); }, clock, log, {.bus_address = address});
    ASSERT_THAT(notices, IsOk());
    EXPECT_TRUE((*notices)->hears_logind());
    // True announces the sleep and false the resume, so this pair makes one wake, not two.
    prepare_for_sleep(logind, true);
    prepare_for_sleep(logind, false);
    EXPECT_TRUE(count.wait_for(1));
    // A signal from someone else than logind's name owner is not heard.
    GDBusConnection* stranger = connect_as_logind(address, false);
    prepare_for_sleep(stranger, false);
    prepare_for_sleep(logind, false);
    EXPECT_TRUE(count.wait_for(2));
    g_object_unref(stranger);
  }
  // wait_for(2) would also pass with three wakes. The exact count shows that the stranger's signal
  // added none.
  EXPECT_EQ(count.wakes, 2);
  g_object_unref(logind);
}

TEST(WakeNotices, WithoutLogindTheSuspendedTimeIsChecked) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) GTEST_SKIP() << "no session bus";
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  auto notices = WakeNotices::start([] {}, clock, log, {.bus_address = address});
  ASSERT_THAT(notices, IsOk());
  EXPECT_FALSE((*notices)->hears_logind());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[lumo] logind isn't there: a sleep is noticed by the time the system spent suspended"}));
  clock.advance(30s);  // checks run; the test machine does not sleep
  notices->reset();
}

}  // namespace
}  // namespace lumo::platform
