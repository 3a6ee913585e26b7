// The floor control, one tick at a time: when news is handed to a voice, to which one, and
// never while anybody talks.
#include "FloorFixture.h"

namespace lumo::voice::live {
namespace {

using VoiceFloorTest = FloorFixture;

// Goes in front of news for a chat's own voice, once per turn; the router's voice gets the bare
// text.
constexpr std::string_view kSay = "(Lumo: say this aloud — speak your reply.) ";

TEST(RelayPickTest, FirstReadyConnectedRelayPastItsSpacing) {
  using D = RelayPick::Decision;
  const std::uint64_t now = 100'000;
  // The index in each expected pick points into this list. Entry 0 is ready one millisecond too
  // late and entry 1 has no connected voice, so only 2 and 3 can be picked, and the earlier one
  // wins.
  const std::vector<PendingRelay> relays{
      {std::nullopt, "a", "later", std::nullopt, now + 1, RelayKind::Reply},
      {std::nullopt, "off", "not connected", std::nullopt, now, RelayKind::Reply},
      {std::nullopt, "b", "report", std::nullopt, now, RelayKind::Report},
      {std::nullopt, "b", "ask", std::nullopt, now, RelayKind::Ask},
  };
  const std::vector<std::string> connected{"a", "b"};
  // A wait carries index 4, the size of the list. A report needs 60,000 ms since the last report
  // to the same chat and a question 5,000 ms, each counted by itself: at 59,999 ms the report is
  // passed over and the question behind it goes out. A stamp 5 ms in the future counts as not yet
  // past its spacing; a plain unsigned subtraction would wrap to a huge age and let the report
  // through.
  struct Case {
    bool hold;
    RelaySpacing spacing;
    RelayPick expected;
  } cases[] = {
      {true, {}, {D::Wait, 4}},
      {false, {}, {D::Speak, 2}},
      {false, {{{"b", RelayKind::Report}, now - 59'999}}, {D::Speak, 3}},
      {false, {{{"b", RelayKind::Report}, now - 60'000}}, {D::Speak, 2}},
      {false, {{{"b", RelayKind::Report}, now - 1}, {{"b", RelayKind::Ask}, now - 4'999}}, {D::Wait, 4}},
      {false, {{{"b", RelayKind::Report}, now - 1}, {{"b", RelayKind::Ask}, now - 5'000}}, {D::Speak, 3}},
      {false, {{{"b", RelayKind::Report}, now + 5}, {{"b", RelayKind::Ask}, now}}, {D::Wait, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_relay_to_speak(relays, now, c.hold, c.spacing, connected), c.expected);
  // An empty list gives Nothing even under a hold, while relays that nobody connected can speak
  // give Wait.
  EXPECT_EQ(pick_relay_to_speak({}, now, true, {}, connected), (RelayPick{D::Nothing, 0}));
  EXPECT_EQ(pick_relay_to_speak(relays, now, false, {}, {}), (RelayPick{D::Wait, 4}));
}

TEST_F(VoiceFloorTest, ChatVoiceGetsItsReadyNewsInOneTurn) {
  const std::string a = chat_with_voice();
  active.activate_chat(project.string(), a);
  queue_relay(a, "First result.");
  queue_relay(a, "Second result.");
  tick_after(3000);
  EXPECT_EQ(said(a), std::vector<std::string>{std::string(kSay) + "First result.\nSecond result."});
  EXPECT_EQ(pending(), 0u);
  EXPECT_TRUE(cells(a).relaying.load());
  // The stored text leaves out the spoken prefix, so it differs from what was sent to the voice.
  EXPECT_EQ(cells(a).relay_text.value->text, "First result.\nSecond result.");
  EXPECT_EQ(cells(a).relay_chat.value, (ChatRef{project.string(), a}));
  EXPECT_EQ(cells(a).reply_timing.start_ms.load(), now());
  EXPECT_EQ(last_speech_ms->load(), now());
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[voice] beta: 2 line(s) for " + a + " at once — the oldest waited 3000 ms");
  // The spacing of its kind starts now.
  EXPECT_EQ((session.relay_spoken_at.value.at({a, RelayKind::Reply})), now());
}

// The second relay follows 200 ms after the first: replies to this voice are neither joined into
// one turn nor held for the 3000 ms of quiet that a chat's voice waits for.
TEST_F(VoiceFloorTest, CrossChatVoiceGetsOneRelayATickWithoutThePrefix) {
  settings(R"({"voice_mega": true})");
  add_voice(std::string(kRouterKey), std::nullopt);
  queue_relay(std::string(kRouterKey), "one");
  queue_relay(std::string(kRouterKey), "two");
  tick_after(200);
  // Reading what was said also empties it, so the next check sees just the newer message.
  EXPECT_EQ(said("router"), std::vector<std::string>{"one"});
  EXPECT_FALSE(cells("router").relay_text.value);
  tick_after(200);
  EXPECT_EQ(said("router"), std::vector<std::string>{"two"});
}

TEST_F(VoiceFloorTest, WaitsWhileTheUserSpeaksAndForTheRoomToBeQuiet) {
  const std::string a = chat_with_voice();
  active.activate_chat(project.string(), a);
  queue_relay(a, "Done.");
  user_speaking->store(true);
  ticks_for(1000);
  EXPECT_TRUE(said(a).empty());
  user_speaking->store(false);
  // The quiet time counts from the last tick that saw the user speaking, not from the moment the
  // flag was cleared: 2800 ms is too short, and the tick at 3000 ms hands the news over.
  const std::uint64_t last_user_tick = now();
  ticks_for(2800);
  EXPECT_TRUE(said(a).empty()) << "2800 ms after the user's last speaking tick";
  tick_after(200);
  EXPECT_EQ(now() - last_user_tick, 3000u);
  EXPECT_EQ(said(a).size(), 1u);

  // Speech open at the voice (the microphone's activity bit) holds the next relay as well.
  queue_relay(a, "Again.");
  flags.set_bits(kActivityOpenAtVoice);
  ticks_for(4000);
  EXPECT_TRUE(said(a).empty());
  flags.clear_bits(kActivityOpenAtVoice);
  ticks_for(2800);
  EXPECT_TRUE(said(a).empty());
  tick_after(200);
  EXPECT_EQ(said(a).size(), 1u);

  // Reply audio still playing holds the next relay too.
  queue_relay(a, "More.");
  {
    std::lock_guard lock(reply.lock);
    reply.samples.push_back(0.5f);
  }
  ticks_for(4000);
  EXPECT_TRUE(said(a).empty());
  {
    std::lock_guard lock(reply.lock);
    reply.samples.clear();
  }
  // One tick is enough here. Queued samples block a relay but do not restart the 3000 ms count,
  // which ran out during the 4000 ms of playback.
  tick_after(200);
  EXPECT_EQ(said(a).size(), 1u);
}

TEST_F(VoiceFloorTest, NewsWaitsForItsReadyTimeItsSpacingAndItsConnection) {
  const std::string a = chat_with_voice(false);
  active.activate_chat(project.string(), a);
  // Ready 5000 ms from now, so the tick at 4800 ms must leave it pending. Once ready it still
  // stays queued, not dropped, until its voice has an outbound queue.
  queue_relay(a, "Later.", RelayKind::Reply, 5000);
  ticks_for(4800);
  EXPECT_EQ(pending(), 1u);
  tick_after(200);
  EXPECT_EQ(pending(), 1u) << "ready, but its voice is not connected";
  cells(a).link.outbound.value = queues.at(a);
  tick_after(200);
  EXPECT_EQ(said(a).size(), 1u);

  // A question 4.8 s after the last question waits for the rest of its 5 s.
  queue_relay(a, "Which one?", RelayKind::Ask);
  // Sets the stamp by hand, as if a question had just been spoken. At 4800 ms the 3000 ms of quiet
  // are long over, so the spacing of questions is all that holds this one.
  session.relay_spoken_at.value[{a, RelayKind::Ask}] = now();
  ticks_for(4800);
  EXPECT_TRUE(said(a).empty());
  tick_after(200);
  EXPECT_EQ(said(a), std::vector<std::string>{std::string(kSay) + "Which one?"});
}

TEST_F(VoiceFloorTest, DropsNewsOfDeletedChatsAtTheSweep) {
  const std::string a = chat_with_voice();
  active.activate_chat(project.string(), a);
  // This chat exists in the store but has no voice, so its news must outlive the sweep, unlike
  // that of the unknown id below.
  const std::string no_voice = store::create_session(data, project.string(), "claude").id;
  user_speaking->store(true);  // nothing is handed over meanwhile
  queue_relay("deleted-chat", "Gone.");
  queue_relay(std::string(kRouterKey), "Router news.");
  queue_relay(no_voice, "Waits for its voice.");
  tick_after(200);
  EXPECT_EQ(dropped, (std::vector<std::pair<std::string, std::string>>{{"deleted-chat", "chat_gone"}}));
  // The router's key is no stored chat either, yet its news is kept along with that of the
  // voiceless chat.
  EXPECT_EQ(pending(), 2u);
  EXPECT_EQ(floor->state().sweep_hold_ms, now()) << "a chat without a voice holds the next sweep back";
}

TEST_F(VoiceFloorTest, MeasuresTheGapBetweenSpeakers) {
  const std::string a = chat_with_voice();
  active.activate_chat(project.string(), a);
  mic_switched->store(true);
  user_speaking->store(true);
  tick_after(200);
  user_speaking->store(false);
  // With ticks 200 ms apart, silence is first seen at 400 ms and the reply at 1200 ms, which gives
  // the gap of 800. Counting from the last speaking tick would give 1000.
  ticks_for(800);  // silent since the first of these ticks
  {
    std::lock_guard lock(reply.lock);
    reply.samples.push_back(0.1f);
  }
  tick_after(200);
  const auto gaps = analytics.named("voice_gap");
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].dump(), R"({"from":"you","to":"lumo","gap_ms":800,"switched":true,"optimizer":true,"mode":"session"})");
  // Reporting a gap uses up the switch mark, so one microphone switch is not counted for later
  // gaps.
  EXPECT_FALSE(mic_switched->load());
  // The user cuts in while the voice speaks: a gap of 0.
  user_speaking->store(true);
  tick_after(200);
  ASSERT_EQ(analytics.named("voice_gap").size(), 2u);
  EXPECT_EQ(analytics.named("voice_gap")[1]["gap_ms"], 0);
  EXPECT_EQ(analytics.named("voice_gap")[1]["from"], "lumo");
}

TEST_F(VoiceFloorTest, TheLoopEndsWithinOneTickOfTheStop) {
  // Set before the loop starts, so it must return without a single sleep on the fake clock.
  stop->store(true);
  voice_floor_loop(*floor);
  EXPECT_EQ(clock.slept(), std::chrono::nanoseconds(0));
}

TEST_F(VoiceFloorTest, TheApplicationsFloorThreadHandsNewsOverAndEndsWithItsSession) {
  const std::string a = chat_with_voice();
  active.activate_chat(project.string(), a);
  auto floor_thread = std::make_unique<VoiceFloorThread>(parts());
  floor_thread->start(handles());
  queue_relay(a, "Tests pass.");
  // The thread's waits move the fake clock, so the room is quiet long enough at once.
  OutboundQueue& queue = *queues.at(a);
  // Waits for the floor thread to hand the news over, so the test needs no real delay.
  auto message = queue.recv();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->payload, std::string(kSay) + "Tests pass.");
  // A second session's start ends the first one's thread.
  auto second_stop = std::make_shared<std::atomic<bool>>(false);
  // The second session needs its own stop flag. With a shared one, ending the first session would
  // stop the second as well.
  VoiceHandles second = handles();
  second.voice_session_stop = second_stop;
  floor_thread->start(second);
  EXPECT_TRUE(stop->load());
  // Destroying the thread object also raises the stop flag of the session it is running.
  floor_thread.reset();
  EXPECT_TRUE(second_stop->load());
}

}  // namespace
}  // namespace lumo::voice::live
