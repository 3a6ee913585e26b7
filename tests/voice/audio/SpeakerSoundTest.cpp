// The speaker on a real (private) PulseAudio through the audio device layer: what the sink's
// monitor records is the reply, faded, in every sample format the speaker converts to.
#include "voice/audio/SpeakerThread.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "SoundServer.h"
#include "SpeakerTestKit.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "platform/Analytics.h"
#include "platform/RealtimePriority.h"
#include "store/EventSink.h"
#include "voice/audio/SpeakerFigures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <mutex>
#include <numbers>

namespace lumo::voice::audio {
namespace {

using namespace std::chrono_literals;

// The layer with the device's sample format replaced: the sound server converts whatever a stream
// sends, so the speaker's conversion to each format can be heard on the one virtual sink.
class FormatChoice final : public platform::AudioSystem {
 public:
  explicit FormatChoice(std::shared_ptr<platform::AudioSystem> layer) : m_layer(std::move(layer)) {}
  platform::SampleFormat format = platform::SampleFormat::F32;
  // 400 ms buffers (800 ms queued): a loaded machine's scheduling (audio callbacks seen up to
  // 206 ms late with two CI runs side by side, so 200 ms buffers underran) doesn't starve the
  // sink, whose underruns would put silence into the recording that the comparison can't tell
  // from a fault.
  std::uint32_t period_ms = 400;
  std::atomic<int> opens{0};

  std::string_view short_name() const override { return m_layer->short_name(); }
  Result<std::vector<platform::AudioDevice>> devices(platform::AudioDirection direction) override {
    return m_layer->devices(direction);
  }
  std::optional<platform::AudioDevice> default_device(platform::AudioDirection direction) override {
    return m_layer->default_device(direction);
  }
  Result<platform::StreamConfig> default_config(const platform::AudioDevice& device) override {
    auto config = TRY(m_layer->default_config(device));
    config.format = format;
    config.period_frames = config.rate * period_ms / 1000;
    return config;
  }
  std::optional<platform::AudioEndpointProps> endpoint_properties(std::string_view id) override {
    return m_layer->endpoint_properties(id);
  }
  std::optional<float> endpoint_volume(std::string_view id) override { return m_layer->endpoint_volume(id); }
  bool is_system_echo_canceller(std::string_view id) override { return m_layer->is_system_echo_canceller(id); }
  Result<std::unique_ptr<platform::AudioStream>> open_capture(const platform::AudioDevice& device,
                                                              const platform::StreamConfig& config,
                                                              platform::CaptureCallback data,
                                                              platform::StreamErrorCallback error) override {
    return m_layer->open_capture(device, config, std::move(data), std::move(error));
  }
  Result<std::unique_ptr<platform::AudioStream>> open_playback(const platform::AudioDevice& device,
                                                               const platform::StreamConfig& config,
                                                               platform::PlaybackCallback data,
                                                               platform::StreamErrorCallback error) override {
    opens.fetch_add(1);
    return m_layer->open_playback(device, config, std::move(data), std::move(error));
  }
  Result<std::unique_ptr<platform::AudioDeviceWatch>> watch_devices(platform::AudioNoticeCallback notice) override {
    return m_layer->watch_devices(std::move(notice));
  }

 private:
  std::shared_ptr<platform::AudioSystem> m_layer;
};

struct SoundEvents final : store::EventSink {
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard held(lock);
    sent.push_back(std::string(event) + " " + payload);
  }
  std::size_t count() {
    std::lock_guard held(lock);
    return sent.size();
  }
  std::mutex lock;
  std::vector<std::string> sent;
};

using lumo::testing::eventually;

class SpeakerSound : public ::testing::Test, protected testkit::SpeakerThreadObjects {
 protected:
  SpeakerSound() : SpeakerThreadObjects(base::Clock::system()) {}

  static void SetUpTestSuite() {
    auto started = testing::SoundServer::start();
    if (started) server = std::move(*started);
    else start_error = started.error().message();
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override {
    ASSERT_TRUE(server) << start_error;
    auto connected = platform::connect_sound_server();
    ASSERT_TRUE(connected) << connected.error().message();
    audio = std::make_unique<FormatChoice>(*connected);
  }
  std::optional<std::string> module_of(const std::string& sink) {
    auto modules = server->pactl({"list", "short", "modules"});
    if (!modules) return std::nullopt;
    std::istringstream lines(*modules);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("sink_name=" + sink + " ") != std::string::npos || line.ends_with("sink_name=" + sink)) {
        return line.substr(0, line.find('\t'));
      }
    }
    return std::nullopt;
  }

  void start() {
    context = std::make_unique<SpeakerThreadContext>(
        SpeakerThreadObjects::context(*audio, base::Clock::system(), events, analytics, realtime));
    thread = start_speaker_thread(*context, handles(), done);
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : log.lines()) std::fprintf(stderr, "  log: %s\n", line.c_str());
    }
    stop.store(true);
    if (thread.joinable()) thread.join();
  }
  void queue(const std::vector<float>& samples) {
    std::lock_guard held(reply.lock);
    reply.samples.push_back(samples);
  }

  static inline std::unique_ptr<testing::SoundServer> server;
  static inline std::string start_error;
  std::unique_ptr<FormatChoice> audio;
  SoundEvents events;
  platform::NoAnalytics analytics;
  // The callback thread asks the system for real-time scheduling, as the application's does.
  struct RealtimePriority final : ThreadPriority {
    bool raise_priority() override { return platform::request_realtime_priority().granted; }
  } realtime;
  // Replies reported since the test began.
  int reports() {
    const auto lines = log.lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("[voice-play] reply played");
    })) - reports_before;
  }
  int reports_before = 0;
  std::atomic<bool> done{false};
  std::unique_ptr<SpeakerThreadContext> context;
  std::thread thread;
};

std::vector<float> sine_reply(std::size_t samples, double hz, float amplitude) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 24000.0));
  }
  return out;
}

// Test speech: espeak-ng's voice, resampled by sox to 24 kHz mono floats.
std::vector<float> speech_reply(const std::filesystem::path& folder) {
  const std::string dir = folder.string();
  const std::string wav = dir + "/speech.wav";
  const std::string raw = dir + "/speech.f32";
  const std::string command = "espeak-ng -v en-us -s 170 -w " + wav + " 'Here is what I found.' && sox " + wav +
                              " -r 24000 -c 1 -e floating-point -b 32 -t raw " + raw;
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  for (float& x : samples) x *= 0.8f;  // leave room: sox's resampling may overshoot full scale
  return samples;
}

// What the speaker should play for a 24 kHz reply at 48 kHz: every other frame interpolated, the
// first 96 frames faded in by k/97 and the last 96 faded out to 0.
std::vector<float> expected_at_48k(const std::vector<float>& reply) {
  std::vector<float> out(reply.size() * 2);
  for (std::size_t j = 0; j < out.size(); ++j) {
    const std::size_t i = j / 2;
    out[j] = j % 2 == 0 || i + 1 >= reply.size() ? reply[i] : reply[i] + (reply[i + 1] - reply[i]) * 0.5f;
  }
  for (std::size_t k = 0; k < 96; ++k) out[k] *= static_cast<float>((k + 1) / 97.0);
  for (std::size_t m = 0; m < 96; ++m) out[out.size() - 96 + m] *= static_cast<float>((95 - m) / 96.0);
  return out;
}

struct Alignment {
  std::size_t offset = 0;
  float worst = 1e9f;
  bool channels_equal = true;
};

// Finds where the expected signal sits in the recording (interleaved stereo) and how far off it is:
// every offset within 20 ms of where the onsets meet is tried, each given up as soon as it is worse
// than the best so far.
Alignment align(const std::vector<float>& recorded, const std::vector<float>& expected) {
  Alignment best;
  const std::size_t frames = recorded.size() / 2;
  if (frames < expected.size()) return best;
  // Start near where the first audible frames line up.
  std::size_t onset = 0;
  while (onset < frames && std::fabs(recorded[onset * 2]) < 0.01f) ++onset;
  std::size_t expected_onset = 0;
  while (expected_onset < expected.size() && std::fabs(expected[expected_onset]) < 0.01f) ++expected_onset;
  const std::size_t guess = onset > expected_onset ? onset - expected_onset : 0;
  const std::size_t from = guess > 960 ? guess - 960 : 0;
  for (std::size_t offset = from; offset <= guess + 960 && offset + expected.size() <= frames; ++offset) {
    float worst = 0;
    for (std::size_t j = 0; j < expected.size() && worst < best.worst; ++j) {
      worst = std::max(worst, std::fabs(recorded[(offset + j) * 2] - expected[j]));
    }
    if (worst < best.worst) {
      best.worst = worst;
      best.offset = offset;
    }
  }
  for (std::size_t j = 0; j < expected.size(); ++j) {
    if (recorded[(best.offset + j) * 2] != recorded[(best.offset + j) * 2 + 1]) best.channels_equal = false;
  }
  return best;
}


// The sink is 16-bit: the monitor's samples are the played ones rounded to 1/32768, and each
// device format's own conversion truncates once more. 2e-4 (about 6 steps of 16 bits, -74 dBFS)
// bounds both with room; a wrong fade, a lost or doubled buffer or a misaligned channel is far
// beyond it.
constexpr float kTolerance = 2e-4f;

// One play of a reply: what the sink's monitor recorded, where the reply sits in it, the speaker's
// report, and the sound server's underruns meanwhile.
struct Play {
  std::vector<float> recorded;
  Alignment found;
  std::string report;
  bool underrun = false;

  float last_frame(std::size_t expected_frames) const {
    return recorded[(found.offset + expected_frames - 1) * 2];
  }
};

TEST_F(SpeakerSound, ReplyPlaysOnTheSinkFadedInEveryDeviceFormat) {
  struct Row {
    platform::SampleFormat format;
    bool speech;
  };
  const Row rows[] = {{platform::SampleFormat::F32, true},
                      {platform::SampleFormat::I16, false},
                      {platform::SampleFormat::I32, false},
                      {platform::SampleFormat::I24In32, true}};
  const auto play = [&](const std::vector<float>& reply, Play& out) {
    stop.store(false);
    reports_before = 0;
    reports_before = reports();
    const std::size_t lines_before = log.lines().size();
    auto recorder = server->start_recording();
    ASSERT_TRUE(recorder) << recorder.error().message();
    // The recording runs before the speaker opens, so it has the reply's first frame.
    ASSERT_TRUE((*recorder)->wait_for_frames(480));
    const int opens = audio->opens.load();
    start();
    ASSERT_TRUE(eventually([&] { return audio->opens.load() > opens; }));
    // A stream joining a running sink is mixed in by rewinding the sink, and the monitor never sees
    // a rewound part: the reply comes after 20 buffers of silence (when the lag is measured).
    ASSERT_TRUE(eventually([&] { return echo.lag.measured_ms.load() != 0; }));
    queue(reply);
    ASSERT_TRUE(eventually([&] { return reports() == 1; }, 20s)) << "the reply is reported once it has played";
    stop.store(true);
    thread.join();
    out.recorded = (*recorder)->stop().samples;
    ASSERT_FALSE(out.recorded.empty());
    out.found = align(out.recorded, expected_at_48k(reply));
    const auto lines = log.lines();
    for (std::size_t i = lines_before; i < lines.size(); ++i) {
      if (lines[i].starts_with("[voice-play] reply played")) out.report = lines[i];
      if (lines[i].find("buffer underrun") != std::string::npos) out.underrun = true;
    }
    ASSERT_FALSE(out.report.empty());
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(platform::sample_format_word(row.format)));
    audio->format = row.format;
    const std::vector<float> reply =
        row.speech ? speech_reply(server->runtime_folder()) : sine_reply(12000, 440, 0.5f);
    ASSERT_GE(reply.size(), 12000u);
    const auto expected = expected_at_48k(reply);
    const std::string played =
        fmt::format("reply played {:.1f} s", static_cast<double>(reply.size()) / 24000.0);
    Play heard;
    play(reply, heard);
    if (HasFatalFailure()) return;
    const Alignment& found = heard.found;
    const std::vector<float>& recorded = heard.recorded;
    EXPECT_LT(found.worst, kTolerance) << (heard.underrun ? "the sound server reported an underrun; " : "")
                                       << heard.report;
    if (found.worst >= kTolerance) {
      // Where it went wrong: the first frame that is off by more than a rounding, and how many are.
      std::size_t first = expected.size(), off = 0;
      for (std::size_t j = 0; j < expected.size(); ++j) {
        if (std::fabs(recorded[(found.offset + j) * 2] - expected[j]) >= kTolerance) {
          if (first == expected.size()) first = j;
          ++off;
        }
      }
      if (first < expected.size())
        ADD_FAILURE() << "frame " << first << " of " << expected.size() << " plays "
                      << recorded[(found.offset + first) * 2] << " for " << expected[first] << " (offset "
                      << found.offset << "); " << off << " frames are off";
    }
    EXPECT_TRUE(found.channels_equal);
    // The fade-in starts at zero and the last frame before the silence is zero.
    EXPECT_LT(std::fabs(heard.last_frame(expected.size())), kTolerance);
    EXPECT_NE(heard.report.find(played), std::string::npos) << heard.report;
    EXPECT_NE(heard.report.find("gaps 0 (0 ms, longest 0 ms)"), std::string::npos) << heard.report;
    // The estimate is the stream's own measured latency rounded up to 10 ms (the sink's floor is 0).
    const std::uint64_t measured = echo.lag.measured_ms.load();
    EXPECT_GT(measured, 0u);
    EXPECT_EQ(echo.lag.lag_ms.load(), (measured + 9) / 10 * 10);
  }
}

TEST_F(SpeakerSound, SilenceInsideAReplyCountsAsOneGap) {
  // Short buffers: the silence the speaker measures is the time between the callbacks that saw the
  // audio end and come back, so a 200 ms buffer and a late callback would stretch the 100 ms
  // below past the 400 ms under which a silence is a gap rather than a reply of its own.
  audio->period_ms = 20;
  start();
  ASSERT_TRUE(eventually([&] { return audio->opens.load() == 1; }));
  queue(sine_reply(7200, 300, 0.3f));
  ASSERT_TRUE(eventually([&] { return stats.audio_ended_at.load() != 0; }));
  // The reply's audio comes late: 100 ms of real silence on the sink.
  const std::uint64_t ended = stats.audio_ended_at.load();
  ASSERT_TRUE(eventually([&] { return base::Clock::system().now_unix_ms() >= ended + 100; }));
  queue(sine_reply(7200, 300, 0.3f));
  ASSERT_TRUE(eventually([&] { return reports() == 1; }, 20s));
  const auto lines = log.lines();
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.starts_with("[voice-play] reply played"); });
  ASSERT_NE(line, lines.end());
  EXPECT_NE(line->find("reply played 0.6 s"), std::string::npos) << *line;
  EXPECT_NE(line->find("· gaps 1 ("), std::string::npos) << *line;
  EXPECT_NE(line->find("SUSPECT: gaps (audio came late)"), std::string::npos) << *line;
}

TEST_F(SpeakerSound, RemovedSinkReopensAndOnlyNoSinkAtAllTellsTheUser) {
  auto spk2 = server->load_module("module-null-sink",
                                  {"sink_name=spk2", "rate=48000", "channels=2", "sink_properties=device.description=Spare"});
  ASSERT_TRUE(spk2) << spk2.error().message();
  ASSERT_TRUE(server->pactl({"set-default-sink", "spk2"}));
  start();
  ASSERT_TRUE(eventually([&] { return audio->opens.load() == 1 && playing_speaker_name(echo) == "Spare"; }));
  queue(sine_reply(48000, 440, 0.2f));
  ASSERT_TRUE(eventually([&] { return stats.frames_played.load() > 0; }));

  // The speaker in use goes away mid-reply: the stream reopens on the one left, after its back-off.
  const auto removed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(server->unload_module(*spk2));
  ASSERT_TRUE(eventually([&] { return audio->opens.load() == 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - removed_at, 1000ms) << "the first reopen waits 1 s";
  EXPECT_TRUE(eventually([&] { return playing_speaker_name(echo) == "TestSpeaker"; }));
  EXPECT_EQ(events.count(), 0u) << "a speaker that reopens is no problem for the user";
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[voice] the speaker stream stopped (device removed, changed or taken) — reopening"),
            lines.end());

  // Then no speaker is left at all: the user is told once, and the next device change reopens.
  // (The microphone's feed is a sink too: it goes first, so that no sink is left at all.)
  for (const char* sink : {"micfeed", "spk"}) {
    const auto module = module_of(sink);
    ASSERT_TRUE(module) << sink;
    ASSERT_TRUE(server->pactl({"unload-module", *module})) << sink;
  }
  ASSERT_TRUE(eventually([&] { return status.speaker_down.load() && events.count() == 1; }));
  EXPECT_EQ(events.sent[0], "lumo://voice-error " + nlohmann::ordered_json(voice_problem_text(VoiceProblem::NoSpeaker)).dump());
  ASSERT_TRUE(server->load_module("module-null-sink", {"sink_name=spk", "rate=48000", "channels=2",
                                                      "sink_properties=device.description=TestSpeaker"}));
  ASSERT_TRUE(server->pactl({"set-default-sink", "spk"}));
  audio_changes.fetch_add(1);
  ASSERT_TRUE(eventually([&] { return audio->opens.load() == 3 && !status.speaker_down.load(); }));
  EXPECT_EQ(events.count(), 1u);

  // The thread ends when the voice stops.
  const auto stopping = std::chrono::steady_clock::now();
  stop.store(true);
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 500ms);
}

}  // namespace
}  // namespace lumo::voice::audio
