// The microphone worker behind the real capture: a private PulseAudio, speech played into the
// virtual microphone, the pipeline, worker, gate and route as the voice run wires them.
#include "voice/audio/MicWorkerOpen.h"
#include "Eventually.h"

#include "SoundMicRig.h"
#include "SoundServer.h"
#include "TestSpeech.h"
#include "base/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumo::voice::audio {
namespace {

using testkit::outbound_kind;
using testkit::SoundMic;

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

  // The phrase is played once the microphone's stream delivers (its first buffer raises the
  // capture thread's priority): on a loaded machine the pipeline can take longer to open the
  // microphone than the phrase takes to play.
  const auto capturing = [&] {
    const std::vector<std::string> lines = mic.log.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.starts_with("[voice-play] mic thread:"); });
  };
  ASSERT_TRUE(lumo::testing::eventually(capturing))
      << "the microphone never delivered a buffer; its log: " << ::testing::PrintToString(mic.log.lines());
  ASSERT_TRUE(server.value()->play_into_mic(*padded));
  // The turn closes after the phrase's last word and the pause; wait for its end.
  std::string kinds;
  const base::MonoTime deadline = mic.clock.mono_now() + lumo::testing::kEventuallyLimit;
  while (kinds.find('E') == std::string::npos) {
    std::optional<live::VoiceOutbound> message = mic.queue->recv_until(mic.clock, deadline);
    if (!message) break;
    kinds += outbound_kind(*message);
  }
  mic.stop.store(true);
  wake_mic_thread(mic.wake);
  pipeline.join();

  ASSERT_FALSE(kinds.empty()) << "nothing reached the voice; the microphone's log: "
                              << ::testing::PrintToString(mic.log.lines());
  EXPECT_EQ(kinds.front(), 'S');
  EXPECT_EQ(kinds.find('E'), kinds.size() - 1) << kinds;
  // The phrase runs about 3.5 s: the first turn holds most of it (110 frames of 32 ms at least).
  EXPECT_GE(std::count(kinds.begin(), kinds.end(), 'a'), 60) << kinds;
  EXPECT_FALSE(mic.hold.load());
  // The gate judged the phrase with the voice activity model, not by level.
  const std::vector<std::string> lines = mic.log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("[gemini] Silero VAD ready"); }))
      << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace lumo::voice::audio
