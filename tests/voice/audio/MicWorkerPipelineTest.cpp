/*
 * Runs the microphone pipeline by hand over the fake device layer, with a real worker on its own
 * thread behind it, and checks what comes out at the voice's end. A block spoken into the rig goes
 * through the capture and the worker's queue to the gate, and the route puts the resulting turn
 * messages into the `voice` queue. The tests run the passes on their own thread, while blocks are
 * handled on the worker's, so each test waits on the progress record's `blocks_handled` before it
 * looks at results. A pass has to open the capture before anything can be spoken.
 */
#include "voice/audio/MicWorkerOpen.h"

#include "MicRig.h"
#include "platform/AudioDevices.h"
#include "platform/DataFolder.h"
#include "voice/audio/TalkSlot.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/CancellerStore.h"
#include "voice/audio/EchoPath.h"
#include "voice/audio/EchoReference.h"
#include "voice/audio/GateRecords.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/live/LiveMicActivity.h"
#include "voice/audio/MicRoute.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::audio {
namespace {

using ::lumo::testing::eventually;
using ::lumo::testing::MicRig;
using ::lumo::testing::pass;

// Keeps names and close reasons in order of arrival and drops the figures. The lists have no lock,
// so read them only after waiting for the worker to handle the blocks sent.
class CountingRecords final : public GateRecordSink {
 public:
  void voice_diag_event(std::string_view name, nlohmann::ordered_json) override { names.emplace_back(name); }
  void report_gate_close(TurnStats, std::string_view reason, std::uint8_t) override { closes.emplace_back(reason); }
  std::vector<std::string> names;
  std::vector<std::string> closes;
};

// The microphone pipeline on the fake device layer, with the real worker, gate, talk-key slot and
// route behind it, as the voice run puts them together.
struct WiredMic {
  // Order matters from here down: later members hold references to earlier ones, so the rig is
  // built first and destroyed last.
  MicRig rig;
  EchoReference echo;
  SpeakerEchoState speaker;
  live::VoiceActivityFlags flags;
  CountingRecords records;
  // The worker gets `records` directly as well, so closes from either way land in one list, and a
  // turn reported twice would show up as two entries.
  live::MicRoute route{flags, [this](TurnStats stats, std::string_view reason, std::uint8_t patience) {
                         records.report_gate_close(std::move(stats), reason, patience);
                       }};
  ReplyAudio reply;
  std::atomic<std::uint8_t> sensitivity{1};
  std::atomic<bool> voice_level{false};
  TalkSlot slot{rig.clock, rig.epochs, flags, rig.talk_key_held, rig.wake};
  PlaybackStats playback;
  EchoPathState echo_path;
  platform::DataFolder data{std::nullopt, rig.clock, rig.log};
  VoiceDiagnostics diag{data};
  CancellerStore cancellers{rig.clock, rig.audio, rig.log};
  std::shared_ptr<GateStatsSlot> stats = std::make_shared<GateStatsSlot>();
  // Shares the slot, route and hold flag with the worker's links, so a turn the worker opened can
  // be ended from the pipeline's side.
  live::LiveMicActivity activity{slot, route, rig.epochs, rig.hold, reply, stats, records, rig.pause_wait};
  live::OutboundSender voice = std::make_shared<live::OutboundQueue>();
  std::shared_ptr<MicWorkerProgress> progress;
  // The real workers, keeping each open's progress record to wait for the worker.
  struct ProgressKeepingWorkers final : LinkedMicWorkers {
    ProgressKeepingWorkers(MicWorkerLinks links, SileroModel* model, std::shared_ptr<MicWorkerProgress>& kept)
        : LinkedMicWorkers(std::move(links), model), kept(kept) {}
    StartedMicWorker start_mic_worker(MicWorkerRequest request) override {
      // Copied before the base class consumes the request. Another open replaces the pointer,
      // which is why the tests take their own copy after the first pass.
      kept = request.progress;
      return LinkedMicWorkers::start_mic_worker(std::move(request));
    }
    std::shared_ptr<MicWorkerProgress>& kept;
  };
  // Built in the constructor's body, and declared last so that it is destroyed before the objects
  // its links refer to.
  std::optional<ProgressKeepingWorkers> workers;

  WiredMic() {
    rig.audio.add_mic("m1", "Mic One");
    workers.emplace(MicWorkerLinks{.clock = rig.clock,
                                   .log = rig.log,
                                   .gate = nullptr,
                                   .echo_reference = echo,
                                   .speaker = speaker,
                                   .route = route,
                                   .hold = rig.hold,
                                   .reply_audio = reply,
                                   .muted = rig.muted,
                                   .sensitivity = sensitivity,
                                   .patience = rig.pause_wait,
                                   .voice_level = voice_level,
                                   .talk_slot = slot,
                                   .talk_epoch = rig.epochs,
                                   .playback = playback,
                                   .echo_path = echo_path,
                                   .records = records,
                                   .cancellers = cancellers,
                                   .diag = diag,
                                   .label_endpoints = {},
                                   .progress = nullptr,
                                   .stream_lost = nullptr,
                                   .wake = rig.wake,
                                   .test_counters = {}},
                    nullptr, progress);
    rig.use_workers(*workers);
    route.set_writer("chat-1", voice);
  }
  MicPipelineContext context() { return rig.context(activity); }
  // Empties the queue, so a second call gives only what came since. A start, three audio messages
  // and an end read "SaaaE".
  std::string sent_kinds() {
    std::string out;
    for (const live::VoiceOutbound& m : voice->try_recv_all())
      out += m.kind == live::VoiceOutbound::Kind::ActivityStart ? 'S'
             : m.kind == live::VoiceOutbound::Kind::ActivityEnd ? 'E'
                                                                 : 'a';
    return out;
  }
};

TEST(MicWorkerPipeline, SpeechTheMicrophoneHearsReachesTheVoiceThatHoldsIt) {
  WiredMic mic;
  MicPipelineContext context = mic.context();
  MicPipeline pipeline(context);
  pass(pipeline, mic.rig.clock);
  ASSERT_TRUE(mic.rig.capture_open());
  std::shared_ptr<MicWorkerProgress> progress = mic.progress;
  ASSERT_TRUE(progress);

  // 1 s of speech-loud audio, then 1.5 s of silence, 10 ms a block; the test waits for the worker
  // after each block, so the queue never fills.
  for (std::uint64_t i = 1; i <= 250; ++i) {
    mic.rig.speak(i <= 100 ? 3000 : 0);
    ASSERT_TRUE(eventually([&] { return progress->blocks_handled.load() >= i; })) << i;
  }
  const std::string kinds = mic.sent_kinds();
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), 'S');
  EXPECT_EQ(kinds.back(), 'E');
  // The search skips the opening 'S', and the first character that isn't audio must be the last
  // one. "SaaaE" gives 4, its last index; two turns, "SaESaE", would give 2 and fail.
  EXPECT_EQ(kinds.find_first_not_of('a', 1), kinds.size() - 1);
  EXPECT_FALSE(mic.rig.hold.load());
  EXPECT_EQ(mic.records.closes, std::vector<std::string>{"pause"});
  // What the voice-test log would say of the worker: its last events went to the voice.
  const VoiceTestCounters counters = mic.workers->take_voice_test_counters();
  EXPECT_EQ(counters.fate, 1);
  EXPECT_EQ(counters.blocks, 250u);
  // Holds because `sent_kinds` took the whole queue after the last block: the start, each audio
  // message and the end count as one event apiece.
  EXPECT_EQ(counters.gate_events, kinds.size());

  mic.rig.stop.store(true);
  EXPECT_FALSE(pipeline.run_pass());
  // The worker finishes on its own thread, so its end has to be waited for even though the
  // pipeline has already stopped.
  EXPECT_TRUE(eventually([&] { return progress->gone.load(); }));
}

// Thirty loud blocks, 300 ms, open a turn, and with no silence after them a pause can't be what
// closes it.
TEST(MicWorkerPipeline, MutingMidTurnEndsTheTurnAtTheVoice) {
  WiredMic mic;
  MicPipelineContext context = mic.context();
  MicPipeline pipeline(context);
  pass(pipeline, mic.rig.clock);
  ASSERT_TRUE(mic.rig.capture_open());
  std::shared_ptr<MicWorkerProgress> progress = mic.progress;
  ASSERT_TRUE(progress);
  for (std::uint64_t i = 1; i <= 30; ++i) {
    mic.rig.speak(3000);
    ASSERT_TRUE(eventually([&] { return progress->blocks_handled.load() >= i; }));
  }
  // Checked before muting, so that the cleared flag further down proves the mute released it.
  ASSERT_TRUE(mic.rig.hold.load());
  mic.rig.muted.store(true);
  // No block is spoken after the mute, so the end of the turn has to come from this pass and not
  // from more audio.
  pass(pipeline, mic.rig.clock);
  EXPECT_FALSE(mic.rig.hold.load());
  const std::string kinds = mic.sent_kinds();
  EXPECT_EQ(kinds.front(), 'S');
  EXPECT_EQ(kinds.back(), 'E');
  EXPECT_EQ(mic.records.closes, std::vector<std::string>{"mute"});
  mic.rig.stop.store(true);
  EXPECT_FALSE(pipeline.run_pass());
}

}  // namespace
}  // namespace lumo::voice::audio
