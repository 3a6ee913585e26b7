// An agent's result queued the way a finished turn queues it, through the relay producer, and
// spoken by the floor only once nobody talks.
#include "FloorFixture.h"
#include "LiveRig.h"

namespace lumo::voice::live {
namespace {

struct FloorRelayTest : ::testing::Test {
  FloorRelayTest() {
    std::filesystem::create_directories(rig.project);
    sid = store::create_session(rig.data, rig.project, "claude").id;
    rig.open_voices({rig.context(sid, sid)});
    rig.active_chat.activate_chat(rig.project, sid);
    std::lock_guard lock(rig.session.handles.lock);
    handles.emplace(*rig.session.handles.value);
  }
  VoiceFloor make_floor() {
    return VoiceFloor(FloorNeighbours{rig.session, slot, rig.active_chat, analytics, rig.windows, rig.data, rig.clock,
                                      rig.log, no_drops},
                      *handles);
  }
  void tick_after(VoiceFloor& floor, std::uint64_t ms) {
    rig.clock.advance(std::chrono::milliseconds(ms));
    floor.tick();
  }

  LiveRig rig;
  NoSpeechDrops no_drops;
  std::string sid;
  std::optional<VoiceHandles> handles;
  audio::TalkEpoch epoch;
  std::atomic<bool> held{false};
  audio::MicWake wake;
  TalkSlot slot{rig.clock, epoch, rig.flags, held, wake};
  RecordingAnalytics analytics;
};

TEST_F(FloorRelayTest, AnAgentsResultIsSpokenWhenTheFloorIsFreeNeverOverTheUser) {
  VoiceFloor floor = make_floor();
  // The user is in the middle of a spoken turn when the agent's turn ends.
  rig.flags.set_bits(kActivityOpenAtVoice);
  rig.relays.queue_voice_relay(sid, RelayKind::Reply, "  The tests pass now.  ", 0, ChatRef{rig.project, sid}, 7);
  for (int i = 0; i < 30; ++i) tick_after(floor, 200);
  EXPECT_TRUE(rig.posted().empty()) << "nothing is said while the user speaks";
  rig.flags.clear_bits(kActivityOpenAtVoice);
  for (int i = 0; i < 14; ++i) tick_after(floor, 200);
  EXPECT_TRUE(rig.posted().empty()) << "the room is quiet for less than 3 s";
  tick_after(floor, 200);
  const auto posted = rig.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].kind, VoiceOutbound::Kind::Text);
  EXPECT_EQ(posted[0].payload, "(Lumo: say this aloud — speak your reply.) The tests pass now.");
}

}  // namespace
}  // namespace lumo::voice::live
