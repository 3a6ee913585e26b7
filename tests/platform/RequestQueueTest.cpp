/*
 * Drives a chat's request queue together with the turn claims and the turn stopping it depends on,
 * all held by one TurnWorld on a fake clock. What happens to a new request follows the chat's
 * turn: with none it is to start at once, behind a running one it waits, and behind a stopping one
 * the first takes a reservation while later ones wait. A pending reservation keeps the queue from
 * being popped. When a stopped turn ends, requests queued before the stop move to a separate
 * returned list, and a pop takes what is left and claims the next turn.
 */
#include "platform/RequestQueue.h"

#include "TurnTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

using lumo::testing::FakeClock;
using lumo::testing::texts_of;
using lumo::testing::TurnWorld;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// The clock is declared before the world because members are built in this order and destroyed in
// reverse, so it outlives the world that was given it. The queue is a reference into the world, so
// claims and stops made there act on the same chats.
class RequestQueueTest : public ::testing::Test {
 protected:
  FakeClock clock;
  TurnWorld world{clock};
  RequestQueue& queue = world.queue;
};

TEST_F(RequestQueueTest, NewRequestsGetAFreshIdAndTheirTime) {
  QueuedRequest typed = queue.new_queued_request("fix it", {"/a.png"});
  QueuedRequest again = queue.new_queued_request("fix it", {});
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
  EXPECT_THAT(typed.id, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_NE(typed.id, again.id);
  EXPECT_EQ(typed.ts, 1'700'000'000'000u);
  EXPECT_FALSE(typed.voice);
  // Zero means that no turn was stopping when the request was made.
  EXPECT_EQ(typed.stopped_turn, 0u);

  // A spoken request carries its origin, which the front end's JSON leaves out.
  queue.enqueue_voice_request("a", "spoken", "hey, spoken", 9);
  // The first voice request found no turn and so wasn't queued, which is why just one waits below.
  // The claim returned here is dropped, but the turn goes on running.
  world.claims.claim_chat_turn("a", kClaimTimeout);
  queue.enqueue_voice_request("a", "spoken", "hey, spoken", 9);
  auto waiting = queue.chat_queue_get("a");
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_TRUE(waiting[0].voice);
  // The origin holds the heard text before the request's text, the reverse of the order in the
  // call.
  EXPECT_EQ(waiting[0].origin, (VoiceOrigin{"hey, spoken", "spoken", 9}));
  std::string json = records::queued_request_list_reply(shown_requests(waiting));
  EXPECT_EQ(json, R"([{"id":")" + waiting[0].id + R"(","text":"spoken","paths":[],"ts":1700000000000,"voice":true}])");
}

TEST_F(RequestQueueTest, QueueingKeepsOrderAndPositions) {
  queue.queue_chat_request("a", "one", {});
  queue.queue_chat_request("a", "three", {});
  // Positions count from 0 in the queue as it is at that moment: "one, three" becomes "one, two,
  // three", then "four" goes to the end and "zero" to the front.
  queue.requeue_chat_request("a", 1, "two", {});
  queue.requeue_chat_request("a", 99, "four", {});  // past the end: appended
  queue.requeue_chat_request("a", 0, "zero", {});
  EXPECT_THAT(texts_of(queue.chat_queue_get("a")), ElementsAre("zero", "one", "two", "three", "four"));
  EXPECT_THAT(queue.chat_queue_get("b"), IsEmpty());
}

TEST_F(RequestQueueTest, UnqueueingTakesOneRequestById) {
  QueuedRequest first = queue.queue_chat_request("a", "one", {});
  QueuedRequest second = queue.queue_chat_request("a", "two", {});
  EXPECT_EQ(queue.unqueue_chat_request("a", "no such id"), std::nullopt);
  // An id is looked up only in the named chat, so another chat's request is neither found nor
  // removed.
  EXPECT_EQ(queue.unqueue_chat_request("b", first.id), std::nullopt);
  EXPECT_THAT(texts_of(queue.chat_queue_get("a")), ElementsAre("one", "two"));
  EXPECT_EQ(queue.unqueue_chat_request("a", first.id), first);
  EXPECT_EQ(queue.unqueue_chat_request("a", second.id), second);
  EXPECT_THAT(queue.chat_queue_get("a"), IsEmpty());
}

TEST_F(RequestQueueTest, EnqueueingDependsOnTheChatsTurn) {
  // No turn at all: the caller starts one, and nothing is queued.
  EXPECT_TRUE(std::holds_alternative<StartNow>(queue.enqueue_chat_request("a", queue.new_queued_request("x", {}))));
  EXPECT_THAT(queue.chat_queue_get("a"), IsEmpty());

  // A running turn: queued, at a position when one is given.
  TurnClaim claim = world.claims.claim_chat_turn("a", kClaimTimeout);
  ASSERT_TRUE(std::holds_alternative<Queued>(queue.enqueue_chat_request("a", queue.new_queued_request("q1", {}))));
  // Position 0 puts q0 ahead of q1, which was queued earlier.
  queue.enqueue_chat_request("a", queue.new_queued_request("q0", {}), 0);

  // A stopping turn: the first request takes the reservation and is not queued; the next is
  // queued marked with the stopping turn.
  world.turns.stop_running_turn("a", StopBy::User, StopSpeed::Normal);
  // The result must be kept in a variable: it owns the reservation, and destroying it would give
  // the reservation back before the second request arrives.
  Enqueued reserved = queue.enqueue_chat_request("a", queue.new_queued_request("first after stop", {}));
  ASSERT_TRUE(std::holds_alternative<Reserved>(reserved));
  EXPECT_EQ(std::get<Reserved>(reserved).reservation.chat(), "a");
  EXPECT_EQ(queue.chat_reservations("a"), 1u);
  auto queued = queue.enqueue_chat_request("a", queue.new_queued_request("second after stop", {}));
  ASSERT_TRUE(std::holds_alternative<Queued>(queued));
  EXPECT_EQ(std::get<Queued>(queued).request.stopped_turn, claim.turn->turn_id);
  auto waiting = queue.chat_queue_get("a");
  EXPECT_THAT(texts_of(waiting), ElementsAre("q0", "q1", "second after stop"));
  // Requests that waited before the stop keep their 0, which is how they differ from those queued
  // after it.
  EXPECT_EQ(waiting[0].stopped_turn, 0u);
}

TEST_F(RequestQueueTest, PoppingWaitsForAFreeChatAndRegistersTheNextTurn) {
  queue.queue_chat_request("a", "one", {});
  queue.queue_chat_request("a", "two", {});
  {
    TurnClaim claim = world.claims.claim_chat_turn("a", kClaimTimeout);
    EXPECT_EQ(queue.pop_queued_request("a"), std::nullopt);  // a turn runs
    world.turns.stop_running_turn("a", StopBy::App, StopSpeed::Normal);
    // Held until the closing brace, past the end of the turn, so the second pop is refused by the
    // reservation alone.
    auto reserved = queue.enqueue_chat_request("a", queue.new_queued_request("r", {}));
    // Finishing hands the two back (they were queued before the stop); while the reservation
    // is pending nothing pops, however many requests wait.
    (void)world.claims.end_running_turn(std::move(claim), TakeQueue::Yes);
    queue.queue_chat_request("a", "three", {});
    EXPECT_EQ(queue.pop_queued_request("a"), std::nullopt);
  }
  // Leaving the block destroyed the reservation, which frees the chat.
  EXPECT_EQ(queue.chat_reservations("a"), 0u);
  EXPECT_EQ(queue.pop_queued_request("b"), std::nullopt);  // nothing waits
  auto popped = queue.pop_queued_request("a");
  ASSERT_TRUE(popped);
  // "one" and "two" are on the returned list by now, so a pop doesn't see them.
  EXPECT_THAT(texts_of(popped->requests), ElementsAre("three"));
  // The pop has already registered the next turn, and its claim comes back with the requests. No
  // other caller can slip in between.
  EXPECT_EQ(world.turns.running_turn("a"), popped->claim.turn);
  EXPECT_THAT(queue.chat_queue_get("a"), IsEmpty());
}

TEST_F(RequestQueueTest, DroppingAnUnusedReservationGivesItBack) {
  // Declared outside the block because the callback writes to it while the reservation is being
  // destroyed.
  std::vector<std::string> released;
  world.claims.claim_chat_turn("a", kClaimTimeout);
  world.turns.stop_running_turn("a", StopBy::App, StopSpeed::Normal);
  {
    auto first = queue.enqueue_chat_request("a", queue.new_queued_request("x", {}));
    std::get<Reserved>(first).reservation.set_on_release([&](std::string_view chat) { released.emplace_back(chat); });
    // Moved, it is still the one reservation.
    ChatReservation moved = std::move(std::get<Reserved>(first).reservation);
    // A count of 1 and, below, a single "a" show that the moved-from object gives nothing back and
    // that the callback travels with the move.
    EXPECT_EQ(queue.chat_reservations("a"), 1u);
  }
  EXPECT_EQ(queue.chat_reservations("a"), 0u);
  EXPECT_THAT(released, ElementsAre("a"));
  // Releasing a chat with no reservation changes nothing.
  EXPECT_EQ(queue.release_chat_reservation("b"), 0u);
  EXPECT_EQ(queue.chat_reservations("b"), 0u);
}

TEST_F(RequestQueueTest, ReturnedRequestsAreTakenOnce) {
  TurnClaim claim = world.claims.claim_chat_turn("a", kClaimTimeout);
  // Queued before the stop, so the end of the turn hands it back instead of leaving it for a pop.
  queue.queue_chat_request("a", "one", {});
  world.turns.stop_running_turn("a", StopBy::User, StopSpeed::Normal);
  (void)world.claims.end_running_turn(std::move(claim), TakeQueue::Yes);
  EXPECT_THAT(texts_of(queue.chat_take_returned("a")), ElementsAre("one"));
  // Taking the list also empties it, so a request can't be restored twice.
  EXPECT_THAT(queue.chat_take_returned("a"), IsEmpty());
}

}  // namespace
}  // namespace lumo::platform
