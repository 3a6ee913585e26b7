/*
 * Exercises a queue between threads: order of delivery, what closing does to each end, the bound,
 * and waiting with a deadline. The deadline test runs on a fake clock, so it takes no real
 * seconds.
 */
#include "base/Channel.h"

#include "FakeClock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lumo::base {
namespace {

TEST(Channel, DeliversInOrderAndDrainsAfterClose) {
  Channel<int> channel;
  EXPECT_TRUE(channel.send(1));
  EXPECT_TRUE(channel.send(2));
  channel.close();
  EXPECT_FALSE(channel.send(3));
  EXPECT_EQ(channel.recv(), 1);
  EXPECT_EQ(channel.recv(), 2);
  EXPECT_EQ(channel.recv(), std::nullopt);
}

TEST(Channel, BoundedChannelRefusesWhenFull) {
  Channel<int> channel(1);
  EXPECT_EQ(channel.try_send(1), SendResult::Sent);
  EXPECT_EQ(channel.try_send(2), SendResult::Full);
  EXPECT_EQ(channel.try_recv(), 1);
  // The try_recv above freed the single slot. This 3 stays in it, so the channel is both full and
  // closed at the last try_send, and Closed is the answer that wins.
  EXPECT_EQ(channel.try_send(3), SendResult::Sent);
  channel.close();
  EXPECT_EQ(channel.try_send(4), SendResult::Closed);
}

TEST(Channel, ManyProducersLoseNothing) {
  Channel<int> channel(8);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(channel.send(p * 1000 + i));
    });
  long sum = 0;
  // Receiving must come before the joins: with room for 8, producers wait in send until values are
  // taken out. The values are 0 to 3999, each once, so the sum is 7998000.
  for (int i = 0; i < 4000; ++i)
    sum += *channel.recv();
  for (auto& t : producers)
    t.join();
  EXPECT_EQ(sum, 4000L * 3999 / 2);
}

TEST(Channel, RecvUntilTimesOutOnTheFakeClock) {
  testing::FakeClock clock;
  Channel<int> channel;
  // Fixed before the thread starts, so the 6 second advance passes it even if the waiter runs
  // late.
  auto deadline = clock.mono_now() + std::chrono::seconds(5);
  std::thread waiter([&] { EXPECT_EQ(channel.recv_until(clock, deadline), std::nullopt); });
  clock.advance(std::chrono::seconds(6));
  waiter.join();
  EXPECT_FALSE(channel.closed());

  // The clock stands still from here on, so the sent 7 is what ends this wait.
  std::thread receiver(
      [&] { EXPECT_EQ(channel.recv_until(clock, clock.mono_now() + std::chrono::hours(1)), 7); });
  channel.send(7);
  receiver.join();
}

}  // namespace
}  // namespace lumo::base
