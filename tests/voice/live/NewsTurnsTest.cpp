// News turns through the floor: another chat's voice borrows the microphone to tell its news and
// gives it back.
#include "FloorFixture.h"

namespace lumo::voice::live {
namespace {

// Two chats each have a voice; a is the active chat and the route's writer, so the microphone
// starts with it. News for b therefore needs a turn. A test that needs a third chat makes its own.
class NewsTurnsTest : public FloorFixture {
 protected:
  NewsTurnsTest() {
    a = chat_with_voice();
    b = chat_with_voice();
    active.activate_chat(project.string(), a);
    route.set_writer(a, queues.at(a));
  }
  // Null has two sources: no payload was published yet, or the newest payload is itself the JSON
  // null sent when a turn is over. Tests that check for the end of a turn first see it in another
  // state, or the two could not be told apart.
  nlohmann::ordered_json last_turn() const {
    const auto payloads = turn_payloads();
    return payloads.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json::parse(payloads.back());
  }
  // The turn's voice finishes speaking its news (the turn completion's part).
  void b_finishes() {
    // All three must be cleared for the turn to go on to its reply wait. With start_ms still set
    // the state stays at "think", as the first test shows.
    VoiceCells& voice = cells(b);
    voice.relaying.store(false);
    voice.relay_chat.value.reset();
    voice.reply_timing.start_ms.store(0);
  }
  std::string a, b;
};

TEST_F(NewsTurnsTest, CountsDownLendsTheMicrophoneAndGivesItBack) {
  tick_after(1000);
  user_speaking->store(true);
  tick_after(200);
  user_speaking->store(false);
  // Taken just after speech stops and before the news is queued. The count runs from the later of
  // this moment and the tick that first sees the news, here the second by 200 ms.
  const std::uint64_t last_busy = now();
  queue_relay(b, "B's tests pass.");
  tick_after(200);
  const std::uint64_t since = now();
  EXPECT_EQ(turn_payloads().back(), R"({"sid":")" + b + R"(","chat":"root","label":"app · root","state":"count","until":)" +
                                        std::to_string(std::max(last_busy, since) + 3000) + R"(,"total":3000})");
  const std::size_t published = turn_payloads().size();
  tick_after(200);
  EXPECT_EQ(turn_payloads().size(), published) << "the same payload is sent once";
  EXPECT_TRUE(said(b).empty());

  ticks_for(2800);  // 3000 ms after the news was first seen
  EXPECT_EQ(last_turn()["state"], "speak");
  EXPECT_EQ(last_turn()["total"], 5000);
  EXPECT_EQ(route.current_voice(), b);
  EXPECT_EQ(said(b), std::vector<std::string>{"(Lumo: say this aloud — speak your reply.) B's tests pass."});
  ASSERT_EQ(analytics.named("news_turn").size(), 1u);
  // The wait is measured from the queueing: 200 ms until the first tick saw the news, plus the
  // 3000 ms count.
  EXPECT_EQ(analytics.named("news_turn")[0].dump(), R"({"what":"start","waited_ms":3200})");

  tick_after(200);
  EXPECT_EQ(last_turn()["state"], "speak") << "while B's voice relays its news";
  // Only the relaying marks are cleared here; start_ms stays set, which holds the turn at "think"
  // until b_finishes clears it too.
  cells(b).relaying.store(false);
  cells(b).relay_chat.value.reset();
  tick_after(200);
  EXPECT_EQ(last_turn()["state"], "think") << "its reply is still being measured";
  b_finishes();
  tick_after(200);
  // The quiet counts from the moment b finished, one tick before the state is seen to change.
  // After 4600 ms more, 4800 of the 5000 have passed and the turn still stands; the next 200 end
  // it.
  const std::uint64_t quiet_from = now() - 200;
  EXPECT_EQ(last_turn()["state"], "reply");
  EXPECT_EQ(last_turn()["until"], quiet_from + 5000);
  ticks_for(4600);
  EXPECT_EQ(last_turn()["state"], "reply");
  tick_after(200);
  EXPECT_TRUE(last_turn().is_null());
  EXPECT_EQ(route.current_voice(), a);
  // From "speak" to the end is 200 + 200 + 200 + 4600 + 200 = 5400 ms, given as 5 seconds. The
  // user said nothing during the turn, so replied is false.
  EXPECT_EQ(analytics.named("news_turn").back().dump(), R"({"what":"end","why":"done","secs":5,"replied":false})");
  EXPECT_EQ(log.lines().back(), "[voice] turn: root over (done) — the mic back to " + a.substr(0, 7) + "…");
}

TEST_F(NewsTurnsTest, TheUsersAnswerIsHeardAndCounted) {
  queue_relay(b, "Which file?", RelayKind::Ask);
  // Room for the tick that first sees the news and the 3000 ms count after it.
  ticks_for(3200);
  ASSERT_EQ(last_turn()["state"], "speak");
  b_finishes();
  user_speaking->store(true);
  tick_after(200);
  EXPECT_EQ(last_turn()["state"], "hear");
  user_speaking->store(false);
  // The 5000 ms reply wait has to run out after the user falls silent, with a little to spare.
  ticks_for(5200);
  EXPECT_TRUE(last_turn().is_null());
  EXPECT_EQ(analytics.named("news_turn").back()["replied"], true);
}

TEST_F(NewsTurnsTest, SwitchingChatsEndsTheTurnAndTheMicrophoneFollows) {
  const std::string c = chat_with_voice();
  queue_relay(b, "News.");
  ticks_for(3200);
  ASSERT_EQ(route.current_voice(), b);
  // The microphone must go to c, the chat now active, and not back to a, which lent it.
  active.activate_chat(project.string(), c);
  tick_after(200);
  EXPECT_EQ(analytics.named("news_turn").back()["why"], "switched");
  EXPECT_EQ(route.current_voice(), c);
}

TEST_F(NewsTurnsTest, AVoiceThatClosesEndsItsTurn) {
  queue_relay(b, "News.");
  ticks_for(3200);
  remove_voice(b);
  tick_after(200);
  EXPECT_EQ(analytics.named("news_turn").back()["why"], "gone");
  EXPECT_EQ(route.current_voice(), a);
}

TEST_F(NewsTurnsTest, NewsOfTheChatOnScreenOrTheRouterNeverTakesATurn) {
  queue_relay(a, "Mine.");
  queue_relay(std::string(kRouterKey), "Router.");
  // Twice the 3000 ms count, so a turn that was merely late would show up here. The active chat's
  // own news is still spoken, without a turn.
  ticks_for(6000);
  EXPECT_TRUE(turn_payloads().empty());
  EXPECT_EQ(said(a).size(), 1u);
  EXPECT_EQ(route.current_voice(), a);
}

TEST_F(NewsTurnsTest, NewsOfAVoiceNotConnectedWaits) {
  // A voice without an outbound queue counts as not connected. Its news stays queued and no count
  // is published; once the queue is back, a full count still comes before the turn.
  cells(b).link.outbound.value.reset();
  queue_relay(b, "News.");
  ticks_for(4000);
  EXPECT_TRUE(turn_payloads().empty());
  cells(b).link.outbound.value = queues.at(b);
  ticks_for(3200);
  EXPECT_EQ(route.current_voice(), b);
}

TEST_F(NewsTurnsTest, TwoWaitingChatsTakeTurnsInQueueOrder) {
  const std::string c = chat_with_voice();
  // c is queued first although b's voice was made earlier, so the order tested is that of the news
  // and not of the voices.
  queue_relay(c, "C first.");
  queue_relay(b, "B second.");
  ticks_for(3200);
  EXPECT_EQ(route.current_voice(), c);
  EXPECT_TRUE(said(b).empty()) << "only the turn's chat is spoken";
  cells(c).relaying.store(false);
  cells(c).relay_chat.value.reset();
  cells(c).reply_timing.start_ms.store(0);
  // The reply wait ends c's turn and the microphone returns to a; b does not take over directly
  // but gets its own 3000 ms count, hence the further 3200 ms below.
  ticks_for(5200);
  EXPECT_EQ(route.current_voice(), a);
  ticks_for(3200);
  EXPECT_EQ(route.current_voice(), b);
  EXPECT_EQ(said(b).size(), 1u);
}

}  // namespace
}  // namespace lumo::voice::live
