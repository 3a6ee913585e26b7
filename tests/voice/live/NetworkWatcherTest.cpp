// The network watcher: its state rules over a table of notice sequences, and the whole watcher
// over the kernel's notices in a network namespace of its own, where the test makes interfaces
// come, go up and go down.
#include "voice/live/NetworkWatcher.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "SelfRun.h"
#include "TempDir.h"
#include "backend/AnalyticsQueue.h"
#include "platform/DataFolder.h"
#include "store/EventSink.h"
#include "voice/live/OfflineVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lumo::voice::live {
namespace {

using platform::InterfaceChange;

// Keeps every broadcast as one string, "event payload", in the order of arrival. Both methods take
// the lock, so events may be recorded on one thread while the test reads on another.
class NetworkEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_sent.push_back(std::string(event) + " " + payload);
  }
  // The "lumo://network" payloads, in order.
  std::vector<std::string> network() const {
    std::lock_guard guard(m_mutex);
    std::vector<std::string> found;
    // The prefix with its trailing space is 15 characters long, so substr(15) leaves the bare
    // payload.
    for (const std::string& sent : m_sent)
      if (sent.starts_with("lumo://network ")) found.push_back(sent.substr(15));
    return found;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_sent;
};

// A watcher with all that it needs, made new for each case. The order of the members matters: each
// is built from ones above it, and the watcher, declared last, is destroyed first, before the
// signal, the events and the log it refers to.
struct NetworkRig {
  // The "[net]" and "[gemini] ... trying the voice again now" lines, in order.
  std::vector<std::string> lines() const {
    // Other log lines are left out, so a test can compare the whole list exactly.
    std::vector<std::string> found;
    for (const std::string& line : log.lines())
      if (line.starts_with("[net]") || line.ends_with("trying the voice again now")) found.push_back(line);
    return found;
  }
  std::size_t count(const std::string& line) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }

  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  base::Clock& clock = base::Clock::system();
  platform::DataFolder data{home.path(), clock, log};
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue analytics{data, sender};
  NetworkEvents events;
  OfflineVoice offline{{events, analytics, clock, log}};
  NetworkChangeSignal wake{clock, log, offline};
  // Atomic, so the count holds on whichever thread the watcher calls back.
  std::atomic<int> wakes{0};
  NetworkWatcher watcher{
      {.wake = wake, .events = events, .log = log, .network_changed = [this] { ++wakes; }}};
};

// One notice to the watcher: a hint (online or not) or an interface change.
struct Notice {
  // The kind says which of the two fields below counts; the other one is filler.
  enum { Hint, Interface } kind;
  bool online = false;
  InterfaceChange change = InterfaceChange::Added;
};
constexpr Notice hint(bool online) {
  return {Notice::Hint, online, InterfaceChange::Added};
}
constexpr Notice interface(InterfaceChange change) {
  return {Notice::Interface, false, change};
}

TEST(NetworkWatcherTest, StateLinesAndWakesFollowTheNotices) {
  struct Case {
    const char* name;
    // Marks the voice offline before the first notice. It decides whether the "[gemini]" lines are
    // written, not whether a wake happens: the last case has two wakes and no such line.
    bool voice_offline;
    std::vector<Notice> notices;
    std::vector<std::string> lines;
    std::vector<std::string> events;
    // Counts the calls of network_changed. In the last case the hint from offline to online gives
    // one and the added interface the second.
    int wakes;
  };
  const std::string up = "[net] the network is up";
  const std::string down = "[net] no network";
  const std::string on = R"({"state":"online"})";
  const std::string off = R"({"state":"offline"})";
  const std::vector<Case> cases{
      {"a first hint online only tells the state", false, {hint(true)}, {up}, {on}, 0},
      {"online, none, online wakes once as the network back",
       true,
       {hint(true), hint(false), hint(true)},
       {up, down, up, "[gemini] the network is back — trying the voice again now"},
       {on, off, on},
       1},
      {"the same level again is no change", false, {hint(true), hint(true)}, {up}, {on}, 0},
      {"an interface added or removed while online wakes",
       true,
       {hint(true), interface(InterfaceChange::Added), interface(InterfaceChange::Removed)},
       {up, "[gemini] the network changed — trying the voice again now",
        "[gemini] the network changed — trying the voice again now"},
       {on},
       2},
      {"a parameter change never wakes",
       true,
       {hint(true), interface(InterfaceChange::ParametersChanged)},
       {up},
       {on},
       0},
      {"an interface added while offline wakes nothing",
       true,
       {hint(false), interface(InterfaceChange::Added)},
       {down},
       {off},
       0},
      {"an interface while the state is unknown wakes nothing",
       true,
       {interface(InterfaceChange::Added)},
       {},
       {},
       0},
      {"a wake while the voice is not offline writes no gemini line",
       false,
       {hint(false), hint(true), interface(InterfaceChange::Added)},
       {down, up},
       {off, on},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The watcher remembers its last state, so a shared rig would let one case change the next: a
    // first online hint must find the state unknown.
    NetworkRig rig;
    if (c.voice_offline) rig.offline.mark_voice_offline();
    for (const Notice& notice : c.notices) {
      if (notice.kind == Notice::Hint)
        rig.watcher.on_connectivity_hint(notice.online);
      else
        rig.watcher.on_interface_change(notice.change);
    }
    EXPECT_EQ(rig.lines(), c.lines);
    EXPECT_EQ(rig.events.network(), c.events);
    EXPECT_EQ(rig.wakes.load(), c.wakes);
  }
}

// A wake reaches the voice's reconnection wait.
TEST(NetworkWatcherTest, TheNetworkBackEndsTheVoicesWait) {
  NetworkRig rig;
  // Starting from offline makes a later online hint a change; a first online hint would only tell
  // the state and wake nobody.
  rig.watcher.on_connectivity_hint(false);
  std::atomic<bool> woken{false};
  std::thread waiter([&] { woken = rig.wake.wait_for(std::chrono::minutes(5)); });
  // The waiter may not wait yet when the first hint comes: the hints go on until it is woken.
  ASSERT_TRUE(lumo::testing::eventually([&] {
    // Both hints are needed on each round. Online twice in a row is no change, so going offline
    // first is what makes the next online hint wake the waiter.
    rig.watcher.on_connectivity_hint(false);
    rig.watcher.on_connectivity_hint(true);
    return woken.load();
  }));
  waiter.join();
}

// Set only for the child run, so that the namespace test skips itself when the whole program is
// run normally.
constexpr const char* kNamespaceSwitch = "LUMO_TEST_NETWORK_WATCHER_CHILD";

bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // The text is buffered until the flush, so an error from the kernel shows only here. A file that
  // couldn't be opened gives false as well.
  return static_cast<bool>(out.flush());
}

// This process in a network namespace of its own (and, without root, a user namespace where it
// is root), so that nothing of the machine's network is touched.
bool enter_own_network() {
  if (::unshare(CLONE_NEWNET) == 0) return true;
  // Both ids are read before the user namespace is entered: inside it, until the maps are written,
  // the process would see the overflow id instead of its own.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  // The order matters: without privileges the kernel refuses gid_map until setgroups is denied.
  // Each map covers one id; for user 1000 the text is "0 1000 1", which makes that user root
  // inside.
  return write_text("/proc/self/setgroups", "deny") &&
         write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// The command inherits this process's network namespace, and std::system waits for it, so the
// change has been made when the next line runs.
void ip(const std::string& args) {
  ASSERT_EQ(std::system(("/usr/sbin/ip " + args).c_str()), 0) << args;
}

TEST(NetworkWatcherNamespace, FollowsTheKernelsInterfaces) {
  if (!std::getenv(kNamespaceSwitch)) GTEST_SKIP() << "run by NetworkWatcherTest.FollowsTheKernelsInterfaces";
  // Entered before the rig is made: a user namespace can't be entered by a process with several
  // threads, and a socket stays in the namespace it was opened in.
  ASSERT_TRUE(enter_own_network());
  ip("link add v0 type veth peer name v1");
  NetworkRig rig;
  const std::string up = "[net] the network is up";
  const std::string down = "[net] no network";
  const std::string back = "[gemini] the network is back — trying the voice again now";
  const std::string changed = "[gemini] the network changed — trying the voice again now";

  // The pair is down and has no address: offline from the first hint.
  rig.watcher.watch_network();
  // Checked without waiting, as the first hint is delivered before watch_network returns.
  EXPECT_EQ(rig.lines(), std::vector<std::string>{down});
  EXPECT_EQ(rig.watcher.network_state(), NetworkState::Offline);
  // Set up once per process: a second call starts no second pair of notices.
  rig.watcher.watch_network();
  EXPECT_EQ(rig.lines(), std::vector<std::string>{down});

  // Marked before the link comes up, as the "[gemini]" line is written only while the voice is
  // offline.
  rig.offline.mark_voice_offline();
  // Both ends are set up because a veth has a carrier only while its peer is up too. With the
  // address added, the network counts as up.
  ip("link set v0 up");
  ip("link set v1 up");
  ip("addr add 10.9.0.1/24 dev v0");
  ASSERT_TRUE(lumo::testing::eventually([&] { return rig.count(up) == 1 && rig.count(back) == 1; }))
      << ::testing::PrintToString(rig.lines());

  ip("link add v2 type veth peer name v3");
  // A pair is two interfaces and may give more than one wake, so the count has only a lower bound.
  ASSERT_TRUE(lumo::testing::eventually([&] { return rig.count(changed) >= 1; }))
      << ::testing::PrintToString(rig.lines());
  // Removed (the pair goes as one): a wake again.
  const std::size_t added = rig.count(changed);
  ip("link del v2");
  ASSERT_TRUE(lumo::testing::eventually([&] { return rig.count(changed) > added; }))
      << ::testing::PrintToString(rig.lines());

  ip("link set v0 down");
  // The second such line; the first came from the start, before the pair was up.
  ASSERT_TRUE(lumo::testing::eventually([&] { return rig.count(down) == 2; }))
      << ::testing::PrintToString(rig.lines());
  // The v2 pair was never set up, so adding and removing it left the state online, and losing the
  // network writes no line about trying again.
  EXPECT_EQ(rig.count(back), 1u);
  EXPECT_EQ(rig.count(up), 1u);
  EXPECT_EQ(rig.events.network(), (std::vector<std::string>{R"({"state":"offline"})", R"({"state":"online"})",
                                                            R"({"state":"offline"})"}));
}

// Runs the namespace test in a child process, because unshare moves the calling process for good
// and the tests after it would lose the machine's network.
TEST(NetworkWatcherTest, FollowsTheKernelsInterfaces) {
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0 || ::access("/usr/sbin/ip", X_OK) != 0)
    GTEST_SKIP() << "no network namespace of its own can be made here (unshare -rn), or iproute2 is missing";
  const int status =
      lumo::testing::run_this_program("NetworkWatcherNamespace.*", {std::string(kNamespaceSwitch) + "=1"});
  // Asserted first, as the exit code has a meaning only if the child ended by itself and not by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lumo::voice::live
