/*
 * Hands batches of gate events to deliver_activity and checks the messages in the voice's queue,
 * the route's two callbacks and the flags left behind. set_writer names a voice and gives the
 * route its queue; a start then sets the hold and the open bit, and an end clears them and reports
 * the turn's stats with a reason. As that state outlives a call, a turn can be spread over several
 * batches, and the writer can go away in between.
 */
#include "voice/audio/MicRoute.h"

#include "voice/audio/ReplyAudio.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace lumo::voice::live {
namespace {

using audio::GateEvent;
using Kind = VoiceOutbound::Kind;

// The route works on the flags and its callbacks write to the two lists, so these are declared
// before it: members are built in this order and destroyed in reverse.
struct MicRouteTest : ::testing::Test {
  VoiceActivityFlags flags;
  std::vector<std::tuple<std::uint32_t, std::string, std::uint8_t>> closes;  // speech frames, reason, patience
  std::vector<bool> starts;  // barge-in flag of each turn that reached the voice
  MicRoute route{flags,
                 [this](audio::TurnStats stats, std::string_view reason, std::uint8_t patience) {
                   closes.emplace_back(stats.speech_frames, std::string(reason), patience);
                 },
                 [this](bool barge_in) { starts.push_back(barge_in); }};
  std::atomic<bool> hold{false};
  audio::ReplyAudio reply;
  OutboundSender queue = std::make_shared<OutboundQueue>();

  // A whole turn in one batch. The 7 speech frames let a test recognise these stats when the turn
  // is reported.
  static std::vector<GateEvent> turn() {
    audio::TurnStats stats;
    stats.speech_frames = 7;
    std::vector<GateEvent> events;
    events.push_back(GateEvent::activity_start());
    events.push_back(GateEvent::audio({0x01, 0x00, 0xff, 0x7f}));
    events.push_back(GateEvent::activity_end(stats));
    return events;
  }
  // Takes the messages out of the queue, so a second call returns only what came after the first.
  std::vector<VoiceOutbound> sent() {
    std::vector<VoiceOutbound> out;
    for (VoiceOutbound& m : queue->try_recv_all()) out.push_back(std::move(m));
    return out;
  }
};

TEST_F(MicRouteTest, ATurnGoesToTheVoiceThatHoldsTheMicrophone) {
  route.set_writer("chat-1", queue);
  EXPECT_EQ(route.current_voice(), "chat-1");
  std::vector<GateEvent> start;
  start.push_back(GateEvent::activity_start());
  deliver_activity(std::move(start), false, route, hold, reply, 2);
  EXPECT_TRUE(hold.load());
  EXPECT_EQ(flags.speech_bits.load() & kActivityOpenAtVoice, kActivityOpenAtVoice);

  std::vector<GateEvent> rest = turn();
  // The start has already gone out in the first batch; what is left must finish that same turn.
  rest.erase(rest.begin());
  deliver_activity(std::move(rest), false, route, hold, reply, 2);
  EXPECT_FALSE(hold.load());
  EXPECT_EQ(flags.speech_bits.load(), 0);
  std::vector<VoiceOutbound> messages = sent();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].kind, Kind::ActivityStart);
  EXPECT_EQ(messages[1].kind, Kind::Audio);
  // Base64 of the four bytes 01 00 ff 7f: three give "AQD/", the last one "fw==".
  EXPECT_EQ(messages[1].payload, "AQD/fw==");
  EXPECT_EQ(messages[2].kind, Kind::ActivityEnd);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0], std::make_tuple(7u, std::string("pause"), std::uint8_t{2}));
}

TEST_F(MicRouteTest, ABargeInEmptiesTheReplyAudio) {
  route.set_writer("chat-1", queue);
  std::vector<float> samples(480, 0.25f);
  reply.samples.push_back(samples);
  deliver_activity(turn(), false, route, hold, reply, 1);
  // An ordinary turn leaves the 480 samples waiting; only the barge-in below drops them.
  EXPECT_EQ(reply.samples.size(), 480u);
  deliver_activity(turn(), true, route, hold, reply, 1);
  EXPECT_TRUE(reply.samples.empty());
  // Each turn that reached the voice is reported at its start (the turn's analytics need it).
  EXPECT_EQ(starts, (std::vector<bool>{false, true}));
}

TEST_F(MicRouteTest, EventsThatMeetAClosedQueueAreCountedAndTheTurnStillCloses) {
  route.set_writer("chat-1", queue);
  queue->close();
  deliver_activity(turn(), false, route, hold, reply, 1);
  // The start, the audio and the end each met the closed queue, which makes 3.
  EXPECT_EQ(flags.gate_events_closed.load(), 3u);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(std::get<1>(closes[0]), "pause");
}

TEST_F(MicRouteTest, WithoutAWriterTheBatchIsDroppedAndAnOpenTurnClosesWithNoWriter) {
  route.set_writer("chat-1", queue);
  std::vector<GateEvent> start;
  start.push_back(GateEvent::activity_start());
  deliver_activity(std::move(start), false, route, hold, reply, 0);
  route.set_writer(std::nullopt, std::nullopt);  // the voice went away mid-turn
  EXPECT_EQ(route.current_voice(), std::nullopt);
  // This batch's start is dropped, but its end still closes the turn left open above; otherwise
  // the hold would stay set with no voice to end it.
  deliver_activity(turn(), false, route, hold, reply, 0);
  EXPECT_FALSE(hold.load());
  EXPECT_EQ(flags.speech_bits.load(), 0);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(std::get<1>(closes[0]), "no_writer");

  // With no activity open, an end without a writer reports nothing.
  deliver_activity(turn(), false, route, hold, reply, 0);
  EXPECT_EQ(closes.size(), 1u);
  EXPECT_EQ(sent().size(), 1u);  // only the first start ever reached the queue
}

TEST_F(MicRouteTest, PostedMessagesGoToTheRoutesSinkOrAreDropped) {
  post_voice_message(route, VoiceOutbound::activity_end());  // no sink: dropped
  route.set_writer("router", queue);
  post_voice_message(route, VoiceOutbound::activity_end());
  std::vector<VoiceOutbound> messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].kind, Kind::ActivityEnd);
  queue->close();
  post_voice_message(route, VoiceOutbound::text("hello"));  // closed: dropped without a count
  // The count is for gate events of a turn, so a posted message that meets the closed queue leaves
  // it at 0.
  EXPECT_EQ(flags.gate_events_closed.load(), 0u);
}

}  // namespace
}  // namespace lumo::voice::live
