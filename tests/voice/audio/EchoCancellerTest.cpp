#include "voice/audio/EchoCanceller.h"

#include "TestSpeech.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace lumo::voice::audio {
namespace {

// A phrase spoken by espeak-ng at 16 kHz mono, as floats; empty when it can't be made.
std::vector<float> speech_16k(testing::TestSpeech& speech, const std::string& voice, const std::string& text) {
  Result<std::filesystem::path> wav = speech.speech(text, 16000, 1, voice);
  if (!wav) return {};
  Result<testing::TestAudio> audio = testing::read_wav(*wav);
  if (!audio || audio->rate != 16000 || audio->channels != 1) return {};
  return std::move(audio->samples);
}

double energy(std::span<const float> samples) {
  double e = 0;
  for (float s : samples) e += double(s) * s;
  return e;
}

double db(double ratio) {
  return 10 * std::log10(ratio);
}

std::span<const float, kCancellerFrame> frame_at(const std::vector<float>& samples, std::size_t frame) {
  return std::span<const float, kCancellerFrame>(samples.data() + frame * kCancellerFrame, kCancellerFrame);
}

class EchoCancellerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    far = speech_16k(speech, "en-us", "Hello Lumo, please open the project and run the tests.");
    const std::vector<float> second = speech_16k(speech, "en-us", "Then show me the failing ones and fix them one by one.");
    ASSERT_GT(far.size(), 16000u) << "espeak-ng and sox make the test speech";
    ASSERT_GT(second.size(), 16000u);
    far.insert(far.end(), 4800, 0.0f);
    far.insert(far.end(), second.begin(), second.end());
    const std::vector<float> once = far;
    far.insert(far.end(), once.begin(), once.end());
    far.resize(far.size() / kCancellerFrame * kCancellerFrame);
  }

  // The speaker's sound reaching the microphone 40 ms later, with a weaker reflection 5 ms after
  // it, over a quiet noise floor.
  std::vector<float> echo_of(const std::vector<float>& speaker) const {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    std::vector<float> mic(speaker.size());
    for (std::size_t n = 0; n < mic.size(); ++n) {
      const float direct = n >= 640 ? speaker[n - 640] : 0.0f;
      const float reflection = n >= 720 ? speaker[n - 720] : 0.0f;
      mic[n] = 0.5f * direct + 0.2f * reflection + noise(random);
    }
    return mic;
  }

  testing::TestSpeech speech;
  std::vector<float> far;
};

// After the canceller has converged (its first three seconds of speech), the echo it lets through
// is at least 20 dB below the echo that reached the microphone, with and without drift compensation.
TEST_F(EchoCancellerTest, RemovesADelayedEchoOfSpeech) {
  const std::vector<float> mic = echo_of(far);
  for (bool clock_drift : {false, true}) {
    SCOPED_TRACE(clock_drift ? "with drift compensation" : "without drift compensation");
    auto built = EchoCanceller::create(clock_drift, 7);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    EchoCanceller& canceller = *built;
    EXPECT_EQ(canceller.id, 7u);
    EXPECT_EQ(canceller.clock_drift, clock_drift);
    std::vector<float> raw, out;
    const std::size_t frames = far.size() / kCancellerFrame;
    for (std::size_t i = 0; i < frames; ++i) {
      canceller.feed_far_frame(frame_at(far, i));
      EXPECT_TRUE(canceller.cancel_near_frame(frame_at(mic, i), raw, out));
    }
    ASSERT_EQ(out.size(), mic.size());
    ASSERT_EQ(raw, mic);

    const std::size_t settled = 3 * 16000;
    const double reduction = db(energy(std::span(raw).subspan(settled)) / energy(std::span(out).subspan(settled)));
    std::printf("echo reduction after convergence: %.1f dB\n", reduction);
    EXPECT_GE(reduction, 20.0);

    EXPECT_GE(canceller.far_activity, 40'000u);  // converged, in the worker's terms
    const EchoStatistics stats = canceller.statistics();
    ASSERT_TRUE(stats.delay_ms.has_value());
    EXPECT_GE(*stats.delay_ms, 0.0);
    EXPECT_LE(*stats.delay_ms, 200.0);
    // Echo return loss and its enhancement come from the module; it gives no residual-echo likelihood.
    ASSERT_TRUE(stats.erl_db.has_value());
    ASSERT_TRUE(stats.erle_db.has_value());
    std::printf("delay %.0f ms, ERL %.0f dB, ERLE %.0f dB\n", *stats.delay_ms, *stats.erl_db, *stats.erle_db);
    EXPECT_NEAR(*stats.erl_db, 3.5, 2.5);  // the echo path loses about 3 dB
    EXPECT_GT(*stats.erle_db, 10.0);
    EXPECT_FALSE(stats.residual_echo_likelihood.has_value());
    EXPECT_EQ(canceller.delay_estimate_ms(), stats.delay_ms);
  }
}

// With the speaker silent, the user's own voice passes the canceller at its level.
TEST_F(EchoCancellerTest, KeepsTheUsersVoiceWhenTheSpeakerIsSilent) {
  std::vector<float> user = speech_16k(speech, "en-gb+f3", "Could you read me the last answer again, please?");
  ASSERT_GT(user.size(), 16000u);
  user.resize(user.size() / kCancellerFrame * kCancellerFrame);
  auto built = EchoCanceller::create(false, 1);
  ASSERT_TRUE(built.has_value());
  const std::vector<float> silence(kCancellerFrame, 0.0f);
  std::vector<float> raw, out;
  for (std::size_t i = 0; i < user.size() / kCancellerFrame; ++i) {
    built->feed_far_frame(frame_at(silence, 0));
    EXPECT_TRUE(built->cancel_near_frame(frame_at(user, i), raw, out));
  }
  EXPECT_EQ(built->far_activity, 0u);
  EXPECT_NEAR(db(energy(out) / energy(raw)), 0.0, 1.0);
}

// The first frame after a restart only primes the canceller; the warm-up frames after it are
// never louder than what the microphone heard.
TEST_F(EchoCancellerTest, DiscardAndWarmUp) {
  const std::vector<float> mic = echo_of(far);
  auto built = EchoCanceller::create(false, 1);
  ASSERT_TRUE(built.has_value());
  EchoCanceller& canceller = *built;
  canceller.discard = true;
  canceller.warm_up = 4000;
  std::vector<float> raw, out;
  canceller.feed_far_frame(frame_at(far, 0));
  EXPECT_TRUE(canceller.cancel_near_frame(frame_at(mic, 0), raw, out));
  EXPECT_TRUE(raw.empty());
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(canceller.discard);
  EXPECT_EQ(canceller.warm_up, 4000u);
  for (std::size_t i = 1; i <= 25; ++i) {
    canceller.feed_far_frame(frame_at(far, i));
    const std::size_t at = out.size();
    ASSERT_TRUE(canceller.cancel_near_frame(frame_at(mic, i), raw, out));
    ASSERT_EQ(out.size(), at + kCancellerFrame);
    EXPECT_LE(energy(std::span(out).subspan(at)), energy(frame_at(mic, i)) * (1 + 1e-5)) << "frame " << i;
  }
  EXPECT_EQ(canceller.warm_up, 0u);
  EXPECT_EQ(raw.size(), 25 * kCancellerFrame);
}

TEST(EchoCancellerFar, ActivityAndLevelOfTheSpeakerFrames) {
  auto built = EchoCanceller::create(false, 1);
  ASSERT_TRUE(built.has_value());
  EchoCanceller& canceller = *built;
  struct Row {
    float value;  // every sample of the frame, alternating in sign
    std::uint64_t activity;
    float level;
  };
  const Row rows[] = {
      {0.5f, 160, 0.5f},        // loud: counted, the level is its rms
      {0.002f, 160, 0.45f},     // at the threshold: not counted; the level falls by 0.9
      {0.0f, 160, 0.405f},
      {0.0021f, 320, 0.3645f},  // just above it: counted
      {0.4f, 480, 0.4f},        // louder than the fading level: the level follows at once
  };
  for (const Row& row : rows) {
    std::vector<float> frame(kCancellerFrame);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = i % 2 ? -row.value : row.value;
    canceller.feed_far_frame(frame_at(frame, 0));
    EXPECT_EQ(canceller.far_activity, row.activity) << row.value;
    EXPECT_NEAR(canceller.level, row.level, 1e-5f) << row.value;
  }
  canceller.far_activity = std::numeric_limits<std::uint64_t>::max() - 10;
  const std::vector<float> loud(kCancellerFrame, 0.3f);
  canceller.feed_far_frame(frame_at(loud, 0));
  EXPECT_EQ(canceller.far_activity, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace lumo::voice::audio
