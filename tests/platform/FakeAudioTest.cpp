// FakeAudio: WAV files in through capture streams, what playback streams play out to memory and
// WAV files, and the failures and notices a test injects. Sound files are made and judged with sox.
#include "FakeAudio.h"
#include "Matchers.h"
#include "TempDir.h"
#include "TestSpeech.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace lumo::platform {
namespace {

using namespace std::chrono_literals;
using lumo::testing::FakeAudio;
using lumo::testing::FakeDevice;
using lumo::testing::FakePace;
using lumo::testing::IsOk;
using lumo::testing::read_wav_file;

// What the callbacks of a stream or a watch have delivered so far. The callbacks fill it under the
// lock and the test waits on it, so it must outlive the stream that writes to it.
struct Heard {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<float> samples;
  // Samples per callback, counted over all channels, not frames.
  std::vector<std::size_t> sizes;
  std::vector<StreamError> errors;
  std::vector<std::pair<AudioDeviceNotice, std::string>> notices;

  template <class Done>
  bool wait(Done done) {
    std::unique_lock held(lock);
    // The condition runs with the lock held, so it can read the fields directly but must not take
    // the lock again. The result is false when 20 seconds pass without it coming true, so a stream
    // that stalls fails the test instead of hanging it.
    return changed.wait_for(held, 20s, [&] { return done(); });
  }
};

// Brings a raw sample of any format to the float range from -1 to 1, so one expected file serves
// all formats. Each divisor is half the format's range; a U16 sample is first moved by 32768, its
// silent middle, so 49152 becomes 16384 / 32768 = 0.5.
float sample_at(const AudioBuffer& buffer, std::size_t i) {
  switch (buffer.format) {
    case SampleFormat::F32:
      return static_cast<const float*>(buffer.data)[i];
    case SampleFormat::I16:
      return static_cast<const std::int16_t*>(buffer.data)[i] / 32768.0f;
    case SampleFormat::U16:
      return (static_cast<const std::uint16_t*>(buffer.data)[i] - 32768) / 32768.0f;
    case SampleFormat::I24In32:
      // The 24-bit value sits in the low bits of its 32-bit word with its sign extended, hence
      // 2^23 and not 2^31.
      return static_cast<const std::int32_t*>(buffer.data)[i] / 8388608.0f;
    case SampleFormat::I32:
      // The division is done in double and rounded once, when the result becomes a float.
      return static_cast<float>(static_cast<const std::int32_t*>(buffer.data)[i] / 2147483648.0);
    case SampleFormat::Unknown:
      break;
  }
  return 0;
}

// Builds a new description on each call; calls with the same id mean the same device to FakeAudio,
// so tests can write mic().device again instead of keeping a copy. The period stays at 160
// whatever rate is asked for, which is 10 ms at 16,000 Hz.
FakeDevice mic(std::uint32_t rate = 16000, std::uint16_t channels = 1) {
  return FakeDevice{{"mic-1", "Test Mic", "Test Mic", AudioDirection::Capture}, {rate, channels, SampleFormat::F32, 160},
                    {"USB", std::nullopt, 5u}, 0.5f, false};
}

FakeDevice speaker() {
  return FakeDevice{{"spk-1", "Test Speaker", "Test Speaker", AudioDirection::Playback},
                    {48000, 2, SampleFormat::F32, 480}, {"PCI", std::nullopt, 1u}, 1.0f, false};
}

class FakeAudioTest : public ::testing::Test {
 protected:
  CaptureCallback recorder(Heard& heard) {
    // Holds heard by reference. The tests declare it before the stream, so that it is destroyed
    // after it.
    return [&heard](const AudioBuffer& buffer, const StreamTime&) {
      std::lock_guard held(heard.lock);
      for (std::size_t i = 0; i < buffer.samples; ++i) heard.samples.push_back(sample_at(buffer, i));
      heard.sizes.push_back(buffer.samples);
      // Wakes the test after each buffer so that it can check its condition again.
      heard.changed.notify_all();
    };
  }
  StreamErrorCallback errors(Heard& heard) {
    return [&heard](const StreamError& error) {
      std::lock_guard held(heard.lock);
      heard.errors.push_back(error);
      heard.changed.notify_all();
    };
  }

  lumo::testing::TestSpeech m_speech;
};

TEST_F(FakeAudioTest, CaptureDeliversTheFilesSamplesInPeriodsInEachFormatThenSilence) {
  ASSIGN_OR_FAIL(auto wav, m_speech.speech("One two three."));
  ASSIGN_OR_FAIL(auto expected, lumo::testing::read_wav(wav));
  struct Case {
    SampleFormat format;
    // The largest difference allowed per sample: one 16-bit step for the 16-bit formats, rounding
    // noise for the wider ones.
    float tolerance;
  };
  const Case cases[] = {{SampleFormat::F32, 1e-6f}, {SampleFormat::I16, 1.0f / 32768}, {SampleFormat::U16, 1.0f / 32768},
                        {SampleFormat::I24In32, 1e-6f}, {SampleFormat::I32, 1e-6f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sample_format_word(c.format)));
    FakeAudio audio(base::Logger::standard(), FakePace::Fast);
    audio.add_device(mic());
    audio.set_capture_source("mic-1", {wav, std::nullopt});
    Heard heard;
    // The stream is opened in the format under test while the device's own is F32, so the samples
    // are converted on their way.
    ASSIGN_OR_FAIL(auto stream, audio.open_capture(mic().device, {16000, 1, c.format, 160}, recorder(heard), errors(heard)));
    ASSERT_THAT(stream->play(), IsOk());
    // The file's own samples and 1600 more, which is ten periods or 100 ms past its end; the
    // stream must go on delivering there.
    std::size_t wanted = expected.samples.size() + 1600;
    ASSERT_TRUE(heard.wait([&] { return heard.samples.size() >= wanted; }));
    // From here heard is read without its lock, which relies on a destroyed stream making no more
    // callbacks.
    stream.reset();
    // The file's length needn't be a multiple of 160: the period that holds its end is filled up
    // with silence, not delivered short.
    EXPECT_TRUE(std::all_of(heard.sizes.begin(), heard.sizes.end(), [](std::size_t n) { return n == 160; }));
    float worst = 0;
    for (std::size_t i = 0; i < expected.samples.size(); ++i)
      worst = std::max(worst, std::fabs(heard.samples[i] - expected.samples[i]));
    EXPECT_LE(worst, c.tolerance);
    // wanted - 1600 is the first sample after the file. Silence has to be exactly zero from there
    // on, also in U16, where it is stored as 32768.
    EXPECT_TRUE(std::all_of(heard.samples.begin() + static_cast<std::ptrdiff_t>(wanted - 1600), heard.samples.end(),
                            [](float s) { return s == 0.0f; }));
    EXPECT_TRUE(heard.errors.empty());
  }
}

TEST_F(FakeAudioTest, AMonoFileIsHeardOnEveryChannelAndAFileAtAnotherRateIsRefused) {
  ASSIGN_OR_FAIL(auto wav48, m_speech.speech("Stereo.", 48000, 1));
  ASSIGN_OR_FAIL(auto wav16, m_speech.speech("Wrong rate.", 16000, 1));
  FakeAudio audio(base::Logger::standard(), FakePace::Fast);
  audio.add_device(mic(48000, 2));
  audio.set_capture_source("mic-1", {wav48, std::nullopt});
  Heard heard;
  ASSIGN_OR_FAIL(auto stream, audio.open_capture(mic().device, {48000, 2, SampleFormat::F32, 480}, recorder(heard), errors(heard)));
  ASSERT_THAT(stream->play(), IsOk());
  // 96,000 samples are 48,000 stereo frames, one second at this rate.
  ASSERT_TRUE(heard.wait([&] { return heard.samples.size() >= 96000; }));
  stream.reset();
  // Samples are interleaved, so i is the first channel of a frame and i + 1 the second.
  for (std::size_t i = 0; i + 1 < heard.samples.size(); i += 2) ASSERT_EQ(heard.samples[i], heard.samples[i + 1]);
  audio.set_capture_source("mic-1", {wav16, std::nullopt});
  // The rate is checked when the stream is opened, not when the source is set, and the message
  // names the file's rate. Nothing is resampled.
  EXPECT_THAT(audio.open_capture(mic().device, {48000, 2, SampleFormat::F32, 480}, recorder(heard), errors(heard)),
              lumo::testing::FailsContaining("16000 Hz"));
}

TEST_F(FakeAudioTest, PlaybackRecordsWhatIsPlayedIntoMemoryAndAWavFile) {
  FakeAudio audio(base::Logger::standard(), FakePace::Fast);
  audio.add_device(speaker());
  // 48,000 frames of two channels are the 96,000 samples the test waits for below.
  audio.set_fast_playback_frames(48000);
  std::size_t next = 0;
  Heard heard;
  ASSIGN_OR_FAIL(auto stream, audio.open_playback(speaker().device, {48000, 2, SampleFormat::I16, 480},
                                                  [&](AudioBuffer& buffer, const StreamTime& time) {
                                                    // The time at which the buffer is to be heard must
                                                    // lie after the time of the callback that fills it.
                                                    EXPECT_GT(time.buffer_ns, time.callback_ns);
                                                    auto* out = static_cast<std::int16_t*>(buffer.data);
                                                    // Writes a ramp that repeats after 200 samples:
                                                    // -10000, -9900, up to 9900, then -10000 again. It
                                                    // runs on across buffers through next, so a lost,
                                                    // doubled or swapped buffer breaks it.
                                                    for (std::size_t i = 0; i < buffer.samples; ++i)
                                                      out[i] = static_cast<std::int16_t>((next++ % 200) * 100 - 10000);
                                                    heard.changed.notify_all();
                                                  },
                                                  [](const StreamError&) {}));
  EXPECT_TRUE(audio.played("spk-1").empty());  // paused: nothing is asked for
  ASSERT_THAT(stream->play(), IsOk());
  // Nothing is stored in heard here; its condition variable just wakes the test to ask FakeAudio
  // how much it has recorded.
  ASSERT_TRUE(heard.wait([&] { return audio.played("spk-1").size() >= 96000; }));
  stream.reset();
  std::vector<float> played = audio.played("spk-1");
  // Exact equality is fair: a 16-bit value divided by 32768 fits a float without rounding. Sample
  // 0 must be -10000 / 32768, so nothing is recorded ahead of the first callback's data.
  for (std::size_t i = 0; i < played.size(); ++i)
    ASSERT_EQ(played[i], static_cast<float>(static_cast<int>(i % 200) * 100 - 10000) / 32768.0f) << i;
  lumo::testing::TempDir dir;
  ASSERT_THAT(audio.save_played("spk-1", dir / "out.wav"), IsOk());
  ASSIGN_OR_FAIL(auto saved, lumo::testing::read_wav(dir / "out.wav"));
  EXPECT_EQ(saved.rate, 48000u);
  EXPECT_EQ(saved.channels, 2u);
  // Saving and reading back loses nothing, so the file can stand in for the samples in memory.
  EXPECT_EQ(saved.samples, played);
}

TEST_F(FakeAudioTest, InjectedFailuresReachTheCallerWithTheirKinds) {
  FakeAudio audio(base::Logger::standard());
  audio.add_device(mic());
  Heard heard;
  for (base::ErrorKind kind : {base::ErrorKind::Busy, base::ErrorKind::NotFound, base::ErrorKind::PermissionDenied}) {
    // The failure is set anew before each open because one open uses it up; the open after the
    // loop succeeds without any reset.
    audio.fail_next_open("mic-1", kind);
    auto opened = audio.open_capture(mic().device, mic().config, recorder(heard), errors(heard));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), kind);
  }
  EXPECT_THAT(audio.open_capture(mic().device, mic().config, recorder(heard), errors(heard)), IsOk());
  // An unknown format can't be opened, though a device may report one as its default, as the "odd"
  // device below does.
  EXPECT_THAT(audio.open_capture(mic().device, {16000, 1, SampleFormat::Unknown, 160}, recorder(heard), errors(heard)),
              lumo::testing::FailsContaining("sample format unknown"));
  auto missing = audio.open_capture(AudioDevice{"gone", "", "", AudioDirection::Capture}, mic().config, recorder(heard),
                                    errors(heard));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);

  FakeDevice odd = mic();
  odd.device.id = "odd";
  odd.config.format = SampleFormat::Unknown;
  audio.add_device(odd);
  ASSIGN_OR_FAIL(StreamConfig config, audio.default_config(odd.device));
  EXPECT_EQ(config.format, SampleFormat::Unknown);
  // These are the values mic() gave the device.
  EXPECT_THAT(audio.endpoint_properties("mic-1")->form_factor, ::testing::Optional(5u));
  EXPECT_THAT(audio.endpoint_volume("mic-1"), ::testing::Optional(0.5f));
  EXPECT_FALSE(audio.endpoint_properties("gone"));
}

TEST_F(FakeAudioTest, ADeviceLostMidStreamReportsItOnceAndDeliversNothingMore) {
  // One second of silence is longer than the 1600 frames allowed below, so the loss comes from
  // that limit and not from the end of the file.
  ASSIGN_OR_FAIL(auto wav, m_speech.silence(1.0));
  enum class How { AfterFrames, Lost, Removed };
  // Three ways to lose the device: after a set number of frames, by a call that leaves it listed,
  // and by removing it. The stream has to end the same way in each.
  for (How how : {How::AfterFrames, How::Lost, How::Removed}) {
    SCOPED_TRACE(static_cast<int>(how));
    FakeAudio audio(base::Logger::standard(), FakePace::Fast);
    audio.add_device(mic());
    Heard heard;
    ASSIGN_OR_FAIL(auto watch, audio.watch_devices([&](AudioDeviceNotice notice, std::string_view id) {
      std::lock_guard held(heard.lock);
      heard.notices.emplace_back(notice, std::string(id));
    }));
    if (how == How::AfterFrames) audio.set_capture_source("mic-1", {wav, 1600});
    ASSIGN_OR_FAIL(auto stream, audio.open_capture(mic().device, mic().config, recorder(heard), errors(heard)));
    ASSERT_THAT(stream->play(), IsOk());
    // 800 samples are five periods, half of the 1600-frame limit, so all three cases get past this
    // wait. It also proves that the stream was running before the loss.
    ASSERT_TRUE(heard.wait([&] { return heard.samples.size() >= 800; }));
    if (how == How::Lost) audio.lose_device("mic-1");
    if (how == How::Removed) audio.remove_device("mic-1");
    ASSERT_TRUE(heard.wait([&] { return !heard.errors.empty(); }));
    std::size_t delivered = 0;
    {
      // The stream still exists, so the lock is needed to read the counts together.
      std::lock_guard held(heard.lock);
      delivered = heard.samples.size();
      EXPECT_EQ(heard.errors.size(), 1u);
      EXPECT_EQ(heard.errors[0].kind, StreamErrorKind::DeviceLost);
      if (how == How::AfterFrames) {
        // Exactly ten periods of 160: the limit cuts neither early nor late.
        EXPECT_EQ(delivered, 1600u);
      }
    }
    // A stream whose device was lost can't be started again.
    EXPECT_FALSE(stream->play());
    stream.reset();
    // The count must not have grown between the error and the end of the stream.
    EXPECT_EQ(heard.samples.size(), delivered);
    bool listed = std::any_of(heard.notices.begin(), heard.notices.end(),
                              [](const auto& n) { return n.first == AudioDeviceNotice::List; });
    // Removing the device changes the device list and is announced; a mere loss reaches the
    // stream's error callback without a List notice.
    EXPECT_EQ(listed, how == How::Removed);
  }
}

TEST_F(FakeAudioTest, DefaultsAndNoticesGoToEveryWatchUntilItIsDestroyed) {
  FakeAudio audio(base::Logger::standard());
  audio.add_device(mic());
  audio.add_device(speaker());
  FakeDevice second = speaker();
  second.device.id = "spk-2";
  audio.add_device(second);
  // With no default set, the first device added in each direction is the default, so "spk-2"
  // isn't.
  EXPECT_EQ(audio.default_device(AudioDirection::Playback)->id, "spk-1");
  EXPECT_EQ(audio.default_device(AudioDirection::Capture)->id, "mic-1");
  // There is neither lock nor wait here: the test counts on notices being delivered before
  // set_default and notify return.
  std::vector<std::pair<AudioDeviceNotice, std::string>> notices;
  ASSIGN_OR_FAIL(auto watch, audio.watch_devices([&](AudioDeviceNotice notice, std::string_view id) {
    notices.emplace_back(notice, std::string(id));
  }));
  audio.set_default(AudioDirection::Playback, "spk-2");
  audio.notify(AudioDeviceNotice::DeviceProperty, "mic-1");
  EXPECT_EQ(audio.default_device(AudioDirection::Playback)->id, "spk-2");
  watch.reset();
  // Sent after the watch is gone, so it must be absent from the exact list below.
  audio.notify(AudioDeviceNotice::List, "");
  using Notice = std::pair<AudioDeviceNotice, std::string>;
  EXPECT_THAT(notices, ::testing::ElementsAre(Notice{AudioDeviceNotice::DefaultOutput, "spk-2"},
                                              Notice{AudioDeviceNotice::DeviceProperty, "mic-1"}));
  ASSIGN_OR_FAIL(auto playback, audio.devices(AudioDirection::Playback));
  EXPECT_EQ(playback.size(), 2u);
}

TEST_F(FakeAudioTest, ReadsWavFilesOfEveryIntegerWidthAndFloatAsSoxDoes) {
  ASSIGN_OR_FAIL(auto source, m_speech.speech("Widths.", 16000, 2));
  struct Case {
    std::vector<std::string> encoding;
    float tolerance;
  };
  const Case cases[] = {{{"-e", "unsigned-integer", "-b", "8"}, 0}, {{"-e", "signed-integer", "-b", "16"}, 0},
                        {{"-e", "signed-integer", "-b", "24"}, 0}, {{"-e", "signed-integer", "-b", "32"}, 0},
                        {{"-e", "floating-point", "-b", "32"}, 0}};
  lumo::testing::TempDir dir;
  for (const Case& c : cases) {
    // Names the case by encoding and width, such as "signed-integer24".
    SCOPED_TRACE(c.encoding[1] + c.encoding[3]);
    // The encoding is part of the name because width 32 occurs twice, as integer and as float.
    auto path = dir / ("w" + c.encoding[3] + c.encoding[1] + ".wav");
    // -D turns off sox's dither, which would add noise when the width is reduced. sox applies
    // format options to the file named after them, so the encoding has to stand between source and
    // output.
    std::vector<std::string> argv{"sox", "-D", source.string()};
    argv.insert(argv.end(), c.encoding.begin(), c.encoding.end());
    argv.push_back(path.string());
    ASSERT_TRUE(lumo::testing::run_tool(argv).ok());
    ASSIGN_OR_FAIL(auto ours, read_wav_file(path));
    ASSIGN_OR_FAIL(auto theirs, lumo::testing::read_wav(path));
    EXPECT_EQ(ours.rate, 16000u);
    EXPECT_EQ(ours.channels, 2u);
    ASSERT_EQ(ours.samples.size(), theirs.samples.size());
    // Both readers decode the same converted file, so the loss of a narrow width hits both alike
    // and a tiny tolerance is enough even for 8 bits.
    for (std::size_t i = 0; i < ours.samples.size(); ++i) ASSERT_NEAR(ours.samples[i], theirs.samples[i], 1e-7) << i;
  }
  // The RIFF and WAVE marks are in place but no usable chunk follows, so a check of the marks
  // alone would let this file through.
  lumo::testing::write_text(dir / "not.wav", "RIFF....WAVEjunk");
  auto bad = read_wav_file(dir / "not.wav");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), base::ErrorKind::InvalidData);
}

}  // namespace
}  // namespace lumo::platform
