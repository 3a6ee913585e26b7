/*
 * Checks how the turns of a chat are claimed, finished, stopped, taken over and waited for, on one
 * TurnWorld per test whose claims, queue and registry work on the same chats. A turn begins with
 * claim_chat_turn and ends when its claim is given to end_running_turn. That call may hand back a
 * new claim along with queued requests, and the chat then stays busy until this claim is finished
 * too. Time is a FakeClock, so a waiter on another thread is either woken by a finish or driven
 * past its limit by advance_until. The real waits of 20 ms only show that a waiter is still
 * blocked.
 */
#include "platform/TurnClaims.h"

#include "TurnTestSupport.h"
#include "platform/HeldClaim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <pthread.h>
#include <thread>

namespace lumo::platform {
namespace {

using lumo::testing::FakeClock;
using lumo::testing::texts_of;
using lumo::testing::TurnWorld;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

class TurnClaimsTest : public ::testing::Test {
 protected:
  TurnClaim claim(std::string_view chat = "a") { return claims.claim_chat_turn(chat, kClaimTimeout); }
  QueuedRequest request(std::string text) { return queue.new_queued_request(std::move(text), {}); }
  // Moves the fake clock on until the future is ready: for a waiter that waits on the clock.
  template <class T>
  T advance_until(std::future<T>& result, std::chrono::nanoseconds step) {
    // The 1 ms of real time lets the other thread run between steps. It may begin its wait after
    // the clock has already moved, so the number of steps is left open: an hour in steps of 1 min
    // takes 60 or more.
    while (result.wait_for(1ms) != std::future_status::ready)
      clock.advance(step);
    return result.get();
  }

  // The order of these members matters: `world` is built on `clock`, and the three references
  // below are bound to parts of `world`.
  FakeClock clock;
  TurnWorld world{clock};
  TurnClaims& claims = world.claims;
  RequestQueue& queue = world.queue;
  TurnRegistry& turns = world.turns;
};

TEST_F(TurnClaimsTest, AFreeChatIsClaimedAtOnce) {
  TurnClaim first = claim();
  EXPECT_EQ(first.chat, "a");
  EXPECT_EQ(first.turn->turn_id, 1u);
  EXPECT_EQ(turns.running_turn("a"), first.turn);
  EXPECT_EQ(clock.slept(), 0ns);
  EXPECT_THAT(world.stalls.events(), IsEmpty());
}

TEST_F(TurnClaimsTest, AClaimWaitsForTheRunningTurnToFinish) {
  TurnClaim first = claim();
  auto second = std::async(std::launch::async, [&] { return claim(); });
  EXPECT_EQ(second.wait_for(20ms), std::future_status::timeout);
  // The clock is not moved here, so only this finish can let the second claim through, not its
  // timeout.
  EXPECT_EQ(claims.end_running_turn(std::move(first), TakeQueue::Yes).kind, TurnEnd::Kind::Done);
  TurnClaim next = second.get();
  EXPECT_EQ(next.turn->turn_id, 2u);
  EXPECT_EQ(turns.running_turn("a"), next.turn);
  EXPECT_THAT(world.stalls.events(), IsEmpty());
}

TEST_F(TurnClaimsTest, AChatBusyForTheWholeTimeoutIsTakenOver) {
  TurnClaim old_turn = claim();
  auto taking = std::async(std::launch::async, [&] { return claim(); });
  // Nobody finishes the old turn, so the clock alone ends this wait. The stall event names the
  // whole hour waited, 3600000 ms.
  TurnClaim taken = advance_until(taking, 1min);
  EXPECT_THAT(world.stalls.events(), ElementsAre(R"(agent claim_takeover 3600000 {"recovered":true})"));
  EXPECT_EQ(turns.running_turn("a"), taken.turn);

  // The old turn's finish finds the chat isn't its own any more: it neither unregisters nor
  // replaces the new turn, and puts the requests it took back at the front of the queue.
  queue.queue_chat_request("a", "waiting", {});
  TurnEnd end = claims.end_running_turn(std::move(old_turn), TakeQueue::Yes);
  EXPECT_EQ(end.kind, TurnEnd::Kind::Done);
  // No next turn is handed on, though a request is waiting, because the chat now belongs to the
  // turn that took it over.
  EXPECT_FALSE(end.claim);
  EXPECT_EQ(turns.running_turn("a"), taken.turn);
  EXPECT_THAT(texts_of(queue.chat_queue_get("a")), ElementsAre("waiting"));
}

TEST_F(TurnClaimsTest, ANormalEndHandsTheQueueOnWhenAsked) {
  // Claiming takes nothing from the queue: "one" stays there beside "two" until a finish asks for
  // both.
  queue.queue_chat_request("a", "one", {});
  TurnClaim first = claim();
  queue.queue_chat_request("a", "two", {});

  TurnClaim copy = first;
  // With TakeQueue::No the chat becomes free and the requests stay queued in their order.
  TurnEnd kept = claims.end_running_turn(std::move(copy), TakeQueue::No);
  EXPECT_EQ(kept.kind, TurnEnd::Kind::Done);
  EXPECT_THAT(texts_of(queue.chat_queue_get("a")), ElementsAre("one", "two"));
  EXPECT_EQ(turns.running_turn("a"), nullptr);

  TurnClaim again = claim();
  TurnEnd next = claims.end_running_turn(std::move(again), TakeQueue::Yes);
  ASSERT_EQ(next.kind, TurnEnd::Kind::Next);
  ASSERT_TRUE(next.claim);
  EXPECT_EQ(turns.running_turn("a"), next.claim->turn);
  EXPECT_THAT(texts_of(next.requests), ElementsAre("one", "two"));
  EXPECT_THAT(next.returned, IsEmpty());
  EXPECT_THAT(queue.chat_queue_get("a"), IsEmpty());
  // The turn just handed on has no record yet, as it has not finished. `handed` is empty in both
  // records because the requests went to a next turn or stayed queued, and none was given back.
  EXPECT_THAT(world.finished.records(), ElementsAre("a 1 stopped=0 handed=", "a 2 stopped=0 handed="));
}

TEST_F(TurnClaimsTest, AStoppedTurnRunsWhatCameAfterTheStopAndHandsBackTheRest) {
  TurnClaim stopping = claim();
  queue.queue_chat_request("a", "before 1", {});
  queue.queue_chat_request("a", "before 2", {});
  turns.stop_running_turn("a", StopBy::User, StopSpeed::Normal);
  {
    // The first sender after the stop holds the reservation, the second queues behind it; then
    // the first gives up, so no reservation is pending when the turn ends.
    auto reserved = queue.enqueue_chat_request("a", request("after 1"));
    // Leaving the block destroys `reserved` and the reservation inside it, which is how the first
    // sender gives up.
    ASSERT_TRUE(std::holds_alternative<Reserved>(reserved));
    queue.enqueue_chat_request("a", request("after 2"));
  }
  // Read now, because the next statement moves the claim away.
  std::uint64_t stopped_id = stopping.turn->turn_id;
  TurnEnd end = claims.end_running_turn(std::move(stopping), TakeQueue::Yes);
  ASSERT_EQ(end.kind, TurnEnd::Kind::StoppedNext);
  // "after 1" is in neither list: its sender got a reservation instead of a place in the queue.
  EXPECT_THAT(texts_of(end.requests), ElementsAre("after 2"));
  EXPECT_THAT(texts_of(end.returned), ElementsAre("before 1", "before 2"));
  EXPECT_EQ(turns.running_turn("a"), end.claim->turn);
  // The returned requests are reported in the TurnEnd and also kept by the queue until somebody
  // takes them from there.
  EXPECT_THAT(texts_of(queue.chat_take_returned("a")), ElementsAre("before 1", "before 2"));
  EXPECT_THAT(world.finished.records(), ElementsAre(fmt::format("a {} stopped=1 handed=before 1,before 2", stopped_id)));
}

TEST_F(TurnClaimsTest, RequestsBehindAPendingReservationWaitForItsTurn) {
  TurnClaim stopping = claim();
  turns.stop_running_turn("a", StopBy::User, StopSpeed::Normal);
  auto reserved = queue.enqueue_chat_request("a", request("first"));
  queue.enqueue_chat_request("a", request("second"));
  // Moved out of the variant so that it can be given to the holder's claim further down.
  // Destroying it earlier would release it and let the stranger in.
  ChatReservation reservation = std::move(std::get<Reserved>(reserved).reservation);
  bool released = false;
  reservation.set_on_release([&](std::string_view) { released = true; });

  // Without the reservation a claim waits for it, though the chat has no turn any more.
  TurnEnd end = claims.end_running_turn(std::move(stopping), TakeQueue::Yes);
  // The kind is Stopped and not StoppedNext: the pending reservation has the next turn, so
  // "second" stays queued behind it. It came after the stop, so it is not returned either.
  EXPECT_EQ(end.kind, TurnEnd::Kind::Stopped);
  EXPECT_THAT(end.returned, IsEmpty());
  EXPECT_THAT(texts_of(queue.chat_queue_get("a")), ElementsAre("second"));
  auto stranger = std::async(std::launch::async, [&] { return claim(); });
  EXPECT_EQ(stranger.wait_for(20ms), std::future_status::timeout);

  // The holder claims at once and uses the reservation up (its on_release is not called); the
  // stranger then waits for the holder's turn instead.
  TurnClaim holder = claims.claim_chat_turn("a", kClaimTimeout, std::move(reservation));
  EXPECT_EQ(queue.chat_reservations("a"), 0u);
  EXPECT_FALSE(released);
  EXPECT_EQ(stranger.wait_for(20ms), std::future_status::timeout);
  TurnEnd next = claims.end_running_turn(std::move(holder), TakeQueue::Yes);
  ASSERT_EQ(next.kind, TurnEnd::Kind::Next);
  // The finish passes the chat straight to a new turn for "second", ahead of the waiting stranger,
  // who gets it only once that turn has ended with nothing queued.
  EXPECT_THAT(texts_of(next.requests), ElementsAre("second"));
  (void)claims.end_running_turn(std::move(*next.claim), TakeQueue::Yes);
  EXPECT_EQ(turns.running_turn("a"), stranger.get().turn);
}

TEST_F(TurnClaimsTest, AStopCheckFindsTheTurnThatRanAtATime) {
  auto at = [&] { return clock.now_unix_ms(); };
  TurnClaim first = claim();
  std::uint64_t during_first = at();
  clock.advance(1s);
  // The turn began exactly at during_first, so its first millisecond belongs to it, while the one
  // before belongs to no turn and gives the default answer.
  EXPECT_EQ(claims.running_turn_stop_check("a", during_first), (TurnStopCheck{StopCheck::Running, 1}));
  EXPECT_EQ(claims.running_turn_stop_check("a", during_first - 1), (TurnStopCheck{}));
  turns.stop_running_turn("a", StopBy::User, StopSpeed::Normal);
  // A stop shows at once, while the turn is still registered and has yet to finish.
  EXPECT_EQ(claims.running_turn_stop_check("a", at()), (TurnStopCheck{StopCheck::Stopped, 1}));
  (void)claims.end_running_turn(std::move(first), TakeQueue::Yes);
  clock.advance(1s);
  std::uint64_t between = at();
  clock.advance(1s);
  TurnClaim second = claim();
  std::uint64_t during_second = at();
  clock.advance(1s);
  (void)claims.end_running_turn(std::move(second), TakeQueue::Yes);

  // Finished turns are still found by their time span: the first was stopped, the second ended by
  // itself, and the moment between them lies in neither.
  EXPECT_EQ(claims.running_turn_stop_check("a", during_first), (TurnStopCheck{StopCheck::Stopped, 1}));
  EXPECT_EQ(claims.running_turn_stop_check("a", between), (TurnStopCheck{}));
  EXPECT_EQ(claims.running_turn_stop_check("a", during_second), (TurnStopCheck{StopCheck::EndedOrUnknown, 2}));
  EXPECT_EQ(claims.running_turn_stop_check("b", during_second), (TurnStopCheck{}));

  // Only the last 16 spans are kept.
  for (int i = 0; i < 16; ++i) {
    // Moving the clock gives each turn a start time of its own. With the two turns above, these
    // sixteen make 18 spans, so the two oldest drop out and during_first, answered with Stopped
    // before, is now unknown.
    clock.advance(1s);
    (void)claims.end_running_turn(claim(), TakeQueue::Yes);
  }
  EXPECT_EQ(claims.running_turn_stop_check("a", during_first), (TurnStopCheck{}));
}

TEST_F(TurnClaimsTest, WaitingForATurnsEnd) {
  TurnClaim first = claim();
  std::uint64_t started = clock.now_unix_ms();
  (void)claims.end_running_turn(std::move(first), TakeQueue::Yes);
  TurnClaim second = claim();
  (void)claims.end_running_turn(std::move(second), TakeQueue::Yes);
  // A later turn has already ended: no wait at all.
  EXPECT_TRUE(claims.wait_agent_stopped("a", 1, 10s));
  // The clock has not moved since `started` was read, so an end in that very millisecond counts as
  // well.
  EXPECT_TRUE(claims.wait_turn_ended_since("a", started, 3600s));
  EXPECT_THAT(world.stalls.events(), IsEmpty());

  // A turn that is still running is waited for until it ends.
  TurnClaim third = claim();
  // Turn ids count up from 1 in each world, so the third claim is turn 3 and the stuck one below
  // is turn 4.
  auto waiting = std::async(std::launch::async, [&] { return claims.wait_agent_stopped("a", 3, 10s); });
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  (void)claims.end_running_turn(std::move(third), TakeQueue::Yes);
  EXPECT_TRUE(waiting.get());

  // One that never ends: a stall after the timeout.
  TurnClaim stuck = claim();
  auto timing_out = std::async(std::launch::async, [&] { return claims.wait_agent_stopped("a", 4, 10s); });
  EXPECT_FALSE(advance_until(timing_out, 1s));
  // Chat "b" never had a turn, so no end can ever satisfy this wait and only its limit of an hour
  // ends it.
  auto slow = std::async(std::launch::async,
                         [&] { return claims.wait_turn_ended_since("b", clock.now_unix_ms(), 3600s); });
  EXPECT_FALSE(advance_until(slow, 1min));
  // Both kinds of wait report the same stall, each with its own limit in milliseconds.
  EXPECT_THAT(world.stalls.events(), ElementsAre(R"(agent stop_slow 10000 {"recovered":true})",
                                                 R"(agent stop_slow 3600000 {"recovered":true})"));
}

TEST_F(TurnClaimsTest, WaitingForTheRegistryLooksEvery200Ms) {
  EXPECT_EQ(world.turns.wait_running_turn_gone("a", 10s), nullptr);
  EXPECT_EQ(clock.slept(), 0ns);
  TurnClaim stuck = claim();
  // The turn that still runs is returned when the limit passes; null means that the chat is free.
  EXPECT_NE(world.turns.wait_running_turn_gone("a", 10s), nullptr);
  // Fifty looks 200 ms apart make up the 10 s. These sleeps move the fake clock themselves, so no
  // second thread has to advance it.
  EXPECT_EQ(clock.slept(), 10s);
  EXPECT_EQ(clock.sleeps().front(), 200ms);
}

std::string thread_name() {
  // Sixteen bytes hold the longest name with its terminating zero. As the buffer starts zeroed, a
  // failed call gives an empty name.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST_F(TurnClaimsTest, AHeldClaimIsFinishedOnceWhenDropped) {
  queue.queue_chat_request("a", "waiting", {});
  {
    // A turn that ends normally finishes itself; dropping the held claim then does nothing.
    base::WorkerThreads none;
    HeldClaim held(claims, claim(), world.log, none, [](TurnEnd) { ADD_FAILURE() << "no follow-up expected"; });
    // take() moves the claim out, and with it the duty to finish the turn, so `held` has nothing
    // left to do when it is destroyed.
    std::optional<TurnClaim> taken = held.take();
    ASSERT_TRUE(taken);
    TurnEnd end = claims.end_running_turn(std::move(*taken), TakeQueue::Yes);
    ASSERT_EQ(end.kind, TurnEnd::Kind::Next);
    (void)claims.end_running_turn(std::move(*end.claim), TakeQueue::Yes);
  }
  // These are the two turns finished by hand; a finish by the dropped `held` would have added a
  // third record.
  EXPECT_EQ(world.finished.records().size(), 2u);

  // Abandoned work: finished without taking the queue, the follow-up on its own thread.
  queue.queue_chat_request("a", "still waiting", {});
  std::promise<std::pair<TurnEnd::Kind, std::string>> followed;
  base::WorkerThreads follow_ups;
  {
    HeldClaim held(claims, claim(), world.log, follow_ups,
                   [&](TurnEnd end) { followed.set_value({end.kind, thread_name()}); });
    // Both objects are destroyed at the end of the block, but only `moved` still owns the claim. A
    // second follow-up would show, since a promise throws when it is set twice.
    HeldClaim moved = std::move(held);
  }
  // The follow-up runs on another thread, so get() has to wait for it before anything is checked.
  auto [kind, name] = followed.get_future().get();
  // Done and not Next, although a request is queued: abandoned work starts no further turn, and
  // the request stays for a later one.
  EXPECT_EQ(kind, TurnEnd::Kind::Done);
  EXPECT_EQ(name, "lumo-abandoned-");  // the system keeps 15 bytes of a thread's name
  EXPECT_EQ(turns.running_turn("a"), nullptr);
  EXPECT_THAT(texts_of(queue.chat_queue_get("a")), ElementsAre("still waiting"));
  EXPECT_EQ(world.finished.records().size(), 3u);
}

}  // namespace
}  // namespace lumo::platform
