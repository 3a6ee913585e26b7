// The microphone worker behind the real capture: a private PulseAudio, speech played into the
// virtual microphone, the pipeline, worker, gate and route as the voice run wires them.
#include "voice/audio/MicWorkerOpen.h"

#include "CaptureLogger.h"
#include "SoundServer.h"
#include "TestSpeech.h"
#include "base/Thread.h"
#include "platform/AudioDevices.h"
#include "platform/ErrorAnalytics.h"
#include "voice/TalkSlot.h"
#include "voice/audio/CancellerStore.h"
#include "voice/audio/EchoPath.h"
#include "voice/audio/EchoReference.h"
#include "voice/audio/GateRecords.h"
#include "voice/audio/MicPipeline.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/live/LiveMicActivity.h"
#include "voice/live/MicRoute.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::audio {
namespace {

class SoundRecords final : public GateRecordSink {
 public:
  void voice_diag_event(std::string_view, nlohmann::ordered_json) override {}
  void report_gate_close(TurnStats, std::string_view reason, std::uint8_t) override {
    std::lock_guard guard(mutex);
    closes.emplace_back(reason);
  }
  std::mutex mutex;
  std::vector<std::string> closes;
};

struct ReferenceCount final : EchoCount {
  explicit ReferenceCount(const EchoReference& reference) : m_reference(reference) {}
  std::uint64_t appended() const override { return m_reference.appended.load(); }
  const EchoReference& m_reference;
};

// The voice's audio side on the sound server, from the capture to the route.
struct SoundMic {
  base::Clock& clock = base::Clock::system();
  lumo::testing::CaptureLogger log;
  std::shared_ptr<platform::AudioSystem> audio;
  platform::NoErrorAnalytics analytics;
  MicWake wake;
  DirectDecisions decisions;
  MicPipelineShared shared;
  std::atomic<bool> stop{false}, muted{false}, silent{false}, flag_a{false}, hold{false}, talk_key_held{false};
  std::atomic<bool> voice_level{false};
  std::atomic<std::uint32_t> level{0}, echo_readers{0};
  std::atomic<std::uint8_t> echo_on{0}, pause_wait{1}, activity{0}, sensitivity{1};
  std::atomic<std::uint64_t> talk_release_ms{0}, speaker_audible_ms{0};
  EchoReference echo;
  ReferenceCount echo_count{echo};
  SpeakerEchoState speaker;
  TalkEpoch epochs;
  CaptureFigures figures;
  DeviceNames device_names;
  live::VoiceActivityFlags flags;
  SoundRecords records;
  live::MicRoute route{flags, [this](TurnStats stats, std::string_view reason, std::uint8_t patience) {
                         records.report_gate_close(std::move(stats), reason, patience);
                       }};
  ReplyAudio reply;
  TalkSlot slot{clock, epochs, flags, [this] { wake_mic_thread(wake); }};
  PlaybackStats playback;
  EchoPathState echo_path;
  std::optional<CancellerStore> cancellers;
  std::shared_ptr<GateStatsSlot> stats = std::make_shared<GateStatsSlot>();
  live::LiveMicActivity voice{slot, route, epochs, hold, reply, stats, records, pause_wait};
  std::optional<MicNeighbours> neighbours;
  std::optional<std::string> input_device;
  live::OutboundSender queue = std::make_shared<live::OutboundQueue>();

  void wire(std::shared_ptr<platform::AudioSystem> system) {
    audio = std::move(system);
    cancellers.emplace(clock, *audio, log);
    neighbours.emplace(plain_mic_neighbours(*audio, log));
    MicWorkerLinks links{clock,    log,       nullptr,     echo,       speaker,     route,   hold,
                         reply,    muted,     sensitivity, pause_wait, voice_level, slot,    epochs,
                         playback, echo_path, records,     {},         *cancellers, {},      {},
                         nullptr,  nullptr,   [this] { wake_mic_thread(wake); }, {}};
    use_mic_worker(*neighbours, std::move(links), {});
    route.set_writer("chat-1", queue);
  }
  MicPipelineContext context() {
    return MicPipelineContext{clock, log, *audio, analytics, wake, *neighbours, decisions, voice, shared,
                              input_device, stop, muted, level, echo_on, pause_wait, silent, flag_a,
                              TurnFlags{hold, activity, talk_key_held, talk_release_ms}, speaker_audible_ms,
                              echo_count, echo_readers, epochs, figures, device_names, [] { return std::uint64_t{0}; },
                              [] { return true; }, [] {}, false};
  }
};

TEST(MicWorkerSound, SpeechPlayedIntoTheMicrophoneReachesTheVoiceAsOneTurn) {
  Result<std::unique_ptr<lumo::testing::SoundServer>> server = lumo::testing::SoundServer::start();
  ASSERT_TRUE(server) << server.error().message();
  lumo::testing::TestSpeech speech;
  Result<std::filesystem::path> phrase = speech.speech("Hello Lumo, please open the project and run the tests.", 48000);
  ASSERT_TRUE(phrase) << phrase.error().message();
  Result<std::filesystem::path> padded = speech.padded(*phrase, 0.5, 1.5);
  ASSERT_TRUE(padded) << padded.error().message();
  Result<std::shared_ptr<platform::AudioSystem>> system = platform::connect_sound_server();
  ASSERT_TRUE(system) << system.error().message();

  SoundMic mic;
  mic.wire(*system);
  MicPipelineContext context = mic.context();
  std::thread pipeline = base::spawn_named("mic-pipeline", [&] { mic_pipeline_thread(context); }, mic.log);

  ASSERT_TRUE(server.value()->play_into_mic(*padded));
  // The turn closes after the phrase's last word and the pause; wait for its end.
  std::string kinds;
  const base::MonoTime deadline = mic.clock.mono_now() + std::chrono::seconds(10);
  while (kinds.find('E') == std::string::npos) {
    std::optional<live::VoiceOutbound> message = mic.queue->recv_until(mic.clock, deadline);
    if (!message) break;
    kinds += message->kind == live::VoiceOutbound::Kind::ActivityStart ? 'S'
             : message->kind == live::VoiceOutbound::Kind::ActivityEnd ? 'E'
                                                                        : 'a';
  }
  mic.stop.store(true);
  wake_mic_thread(mic.wake);
  pipeline.join();

  ASSERT_FALSE(kinds.empty()) << "nothing reached the voice";
  EXPECT_EQ(kinds.front(), 'S');
  EXPECT_EQ(kinds.find('E'), kinds.size() - 1) << kinds;
  // The phrase runs about 3.5 s: the first turn holds most of it (110 frames of 32 ms at least).
  EXPECT_GE(std::count(kinds.begin(), kinds.end(), 'a'), 60) << kinds;
  EXPECT_FALSE(mic.hold.load());
}

}  // namespace
}  // namespace lumo::voice::audio
