// The level meter over the WAV-file audio layer: a microphone that hears speech, one whose format
// the meter does not read, and one that is not there.
#include "voice/MicPreview.h"

#include "CaptureLogger.h"
#include "DeviceTestHome.h"
#include "FakeAudio.h"
#include "TestSpeech.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumo::voice {
namespace {

using namespace std::chrono_literals;
using platform::AudioDirection;

testing::FakeDevice microphone(std::string id, std::string name, platform::SampleFormat format) {
  testing::FakeDevice device;
  device.device = platform::AudioDevice{std::move(id), std::move(name), "", AudioDirection::Capture};
  device.config = platform::StreamConfig{16000, 1, format, 160};
  return device;
}

TEST(MicPreview, TheLevelFollowsTheMicrophoneUntilTheMeterStops) {
  testing::CaptureLogger log;
  testing::FakeAudio audio(log);
  testing::TestSpeech speech;
  auto phrase = speech.speech("Hello Lumo, please open the project.");
  ASSERT_TRUE(phrase) << phrase.error().message();
  audio.add_device(microphone("usb.mic", "USB Mic", platform::SampleFormat::I16));
  audio.add_device(microphone("pro.mic", "Studio Mic", platform::SampleFormat::I24In32));
  audio.set_capture_source("usb.mic", {*phrase, std::nullopt});

  MicPreview preview(audio, base::Clock::system(), log);
  // A name no microphone has is the default one.
  ASSERT_TRUE(preview.mic_meter_start("Gone Mic"));
  EXPECT_TRUE(testing::eventually([&] { return preview.mic_level() > 0.01f; })) << preview.mic_level();
  preview.mic_meter_stop();
  EXPECT_EQ(preview.mic_level(), 0.0f);

  // The next start waits for the last preview to end; a format the meter can't read is refused.
  ASSERT_TRUE(preview.mic_meter_start("Studio Mic"));
  EXPECT_TRUE(testing::eventually([&] { return !preview.meter().running->load(); }));
  EXPECT_EQ(preview.mic_level(), 0.0f);
  {
    std::lock_guard guard(preview.meter().error->mutex);
    EXPECT_EQ(preview.meter().error->text, "unsupported sample format I24");
  }
  const auto lines = log.lines();
  EXPECT_NE(std::ranges::find(lines, "[mic] can't open the microphone: unsupported sample format I24"), lines.end());

  audio.remove_device("usb.mic");
  audio.remove_device("pro.mic");
  ASSERT_TRUE(preview.mic_meter_start(std::nullopt));
  EXPECT_TRUE(testing::eventually([&] { return !preview.meter().running->load(); }));
  std::lock_guard guard(preview.meter().error->mutex);
  EXPECT_EQ(preview.meter().error->text, "no microphone found");
}

}  // namespace
}  // namespace lumo::voice
