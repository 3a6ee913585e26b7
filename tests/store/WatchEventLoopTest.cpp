#include "store/WatchEventLoop.h"

#include "WatchRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

namespace lumo::store {
namespace {

using namespace std::chrono_literals;
using base::MonoTime;

// Runs the debounce rule over arrivals given in milliseconds, the way the loop does: after each
// arrival, and at each moment a pending key falls due, the due keys leave as one batch.
std::vector<std::pair<int, std::vector<std::string>>> batches_of(
    std::vector<std::pair<int, std::string>> arrivals, DebounceTimes times) {
  std::vector<std::pair<int, std::vector<std::string>>> batches;
  PendingTable<std::string> table;
  MonoTime zero{};
  auto flush_until = [&](MonoTime limit) {
    while (auto due = next_due(table, times)) {
      if (*due > limit) break;
      std::vector<std::string> keys;
      take_due_entries(table, *due, times, keys);
      std::sort(keys.begin(), keys.end());
      batches.emplace_back(static_cast<int>((*due - zero) / 1ms), keys);
    }
  };
  for (auto& [at, key] : arrivals) {
    MonoTime now = zero + std::chrono::milliseconds(at);
    flush_until(now - 1ns);
    note_arrival(table, key, now);
  }
  flush_until(MonoTime::max());
  return batches;
}

TEST(WatchEventLoop, DebounceRule) {
  using Batches = std::vector<std::pair<int, std::vector<std::string>>>;
  DebounceTimes store{60ms, 250ms};
  // Once: one quiet time later.
  EXPECT_EQ(batches_of({{0, "a"}}, store), (Batches{{60, {"a"}}}));
  // Twice 40 ms apart: one entry, 60 ms after the second.
  EXPECT_EQ(batches_of({{0, "a"}, {40, "a"}}, store), (Batches{{100, {"a"}}}));
  // Every 50 ms without end: handed on at the longest wait; the next arrival starts afresh.
  std::vector<std::pair<int, std::string>> steady;
  for (int at = 0; at < 600; at += 50) steady.emplace_back(at, "a");
  EXPECT_EQ(batches_of(steady, store), (Batches{{250, {"a"}}, {550, {"a"}}}));
  // Two keys together leave together; a third one later on its own.
  EXPECT_EQ(batches_of({{0, "a"}, {0, "b"}, {30, "c"}}, store), (Batches{{60, {"a", "b"}}, {90, {"c"}}}));
  // The workspace consumer's pair: a report every 300 ms is handled 2 s after the first.
  std::vector<std::pair<int, std::string>> workspace;
  for (int at = 0; at <= 2100; at += 300) workspace.emplace_back(at, "ws");
  EXPECT_EQ(batches_of(workspace, DebounceTimes{400ms, 2000ms}).front(), (std::pair<int, std::vector<std::string>>{2000, {"ws"}}));
}

struct Batches {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<int>> list;

  void add(std::vector<int> keys) {
    std::sort(keys.begin(), keys.end());
    std::lock_guard guard(mutex);
    list.push_back(std::move(keys));
    changed.notify_all();
  }
  bool wait_for_count(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return list.size() >= count; });
  }
  std::size_t size() {
    std::lock_guard guard(mutex);
    return list.size();
  }
};

TEST(WatchEventLoop, HandsKeysOnByTheInjectedClock) {
  WaitCountingClock clock;
  auto [sender, queue] = make_watch_queue<int>();
  Batches batches;
  std::thread loop([&, queue = queue] {
    watch_event_loop<int>(*queue, clock, {60ms, 250ms}, [&](const auto& keys) { batches.add(keys); });
  });

  sender.send(1);
  sender.send(2);
  sender.send(1);
  ASSERT_TRUE(clock.wait_for_more_waits());
  clock.fake.advance(59ms);
  ASSERT_TRUE(clock.wait_for_more_waits());
  EXPECT_EQ(batches.size(), 0u);
  clock.fake.advance(1ms);
  ASSERT_TRUE(batches.wait_for_count(1));
  EXPECT_EQ(batches.list[0], (std::vector<int>{1, 2}));

  // Closing with a key pending ends the loop without a batch.
  sender.send(3);
  ASSERT_TRUE(clock.wait_for_more_waits());
  { auto gone = std::move(sender); }
  loop.join();
  EXPECT_EQ(batches.size(), 1u);
}

TEST(WatchEventLoop, TheQueueClosesWithItsLastSender) {
  auto [sender, queue] = make_watch_queue<int>();
  WatchSender<int> copy = sender;
  { auto gone = std::move(sender); }
  EXPECT_FALSE(queue->closed());
  EXPECT_TRUE(copy.send(1));
  { auto gone = std::move(copy); }
  EXPECT_TRUE(queue->closed());
  // What was sent before the close is still there to drain.
  EXPECT_EQ(queue->try_recv(), 1);
}

}  // namespace
}  // namespace lumo::store
