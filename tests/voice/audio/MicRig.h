// A microphone pipeline on a fake clock and the fake device layer, with the voice's side recorded:
// what the rule tests of the pipeline, the open and the capture stand on.
// Not SoundMicRig: its worker has no thread (blocks stay queued), so the pipeline alone runs on the
// fake clock; SoundMicRig runs the whole road to the route in real time.
#pragma once

#include "Eventually.h"
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "FakeMicAudio.h"
#include "PlainMicNeighbours.h"
#include "platform/Analytics.h"
#include "voice/audio/MicPipeline.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo::testing {

// The live voice's side of a user turn, recorded.
class RecordingVoiceActivity final : public voice::audio::VoiceActivity {
 public:
  bool deliver_next_activity() override {
    std::lock_guard lock(mutex);
    if (waiting == 0) return false;
    waiting -= 1;
    delivered += 1;
    if (opens_turn) hold->store(true);
    return true;
  }
  void post_activity_end() override {
    std::lock_guard lock(mutex);
    ends += 1;
  }
  void close_gate_stats(std::string_view reason, std::uint8_t) override {
    std::lock_guard lock(mutex);
    closes.emplace_back(reason);
  }
  bool activity_events_pending() override {
    std::lock_guard lock(mutex);
    return waiting != 0;
  }
  bool activity_queue_empty() override {
    std::lock_guard lock(mutex);
    return waiting == 0;
  }
  bool talk_slot_empty() override { return slot_empty; }

  std::mutex mutex;
  int waiting = 0;
  int delivered = 0;
  int ends = 0;
  bool opens_turn = false;
  bool slot_empty = true;
  std::atomic<bool>* hold = nullptr;
  std::vector<std::string> closes;
};

struct CountingEcho final : voice::audio::EchoCount {
  std::uint64_t appended() const override { return count.load(); }
  std::atomic<std::uint64_t> count{0};
};

// The run around the pipeline: the settings counter is the rig's, and no reply audio waits.
struct RigRun final : voice::audio::MicRunSide {
  explicit RigRun(const std::atomic<std::uint64_t>& settings) : settings(settings) {}
  std::uint64_t settings_counter() override { return settings.load(); }
  bool reply_queue_empty() override { return true; }
  void clear_reply_queue() override {}
  const std::atomic<std::uint64_t>& settings;
};

struct MicRig {
  FakeClock clock;
  CaptureLogger log;
  FakeMicAudio audio;
  platform::NoAnalytics analytics;
  voice::audio::MicWake wake;
  voice::audio::DirectDecisions decisions;
  RecordingVoiceActivity voice;
  voice::audio::MicPipelineShared shared;
  std::atomic<bool> stop{false};
  std::atomic<bool> muted{false};
  std::atomic<std::uint32_t> level{0};
  std::atomic<std::uint8_t> echo_on{0};
  std::atomic<std::uint8_t> pause_wait{1};
  std::atomic<bool> silent_mode{false};
  std::atomic<bool> flag_a{false};
  std::atomic<bool> hold{false};
  std::atomic<std::uint8_t> activity{0};
  std::atomic<bool> talk_key_held{false};
  std::atomic<std::uint64_t> talk_release_ms{0};
  std::atomic<std::uint64_t> speaker_audible_ms{0};
  CountingEcho echo;
  std::atomic<std::uint32_t> echo_readers{0};
  voice::audio::TalkEpoch epochs;
  voice::audio::CaptureFigures figures;
  voice::audio::DeviceNames device_names;
  std::atomic<std::uint64_t> settings{0};
  RigRun run{settings};
  // The layer and clock the pipeline uses: the fakes, or a real sound server on the real clock.
  platform::AudioSystem& layer;
  base::Clock& time;
  PlainMicSides sides{layer, log};
  // The four sides the pipeline asks: `sides` for all, until a test gives the workers' side to
  // another (use_workers).
  std::optional<voice::audio::MicNeighbours> neighbours;
  // Written by the pipeline's thread; read them through shown_now() while it runs.
  std::mutex events_mutex;
  std::vector<std::string> shown;
  std::vector<std::string> open_reports;
  std::optional<std::string> input_device;
  bool voice_test_log = false;

  MicRig() : layer(audio), time(clock) { init(); }
  MicRig(platform::AudioSystem& real, base::Clock& real_clock) : layer(real), time(real_clock) { init(); }

  void init() {
    voice.hold = &hold;
    // A worker without a thread: its queue keeps what it gets. A real thread would race the fake
    // clock when the next open waits for it to end.
    neighbours.emplace(sides.neighbours());
    sides.start_worker = [](voice::audio::MicWorkerRequest) {
      return voice::audio::StartedMicWorker{
          std::nullopt, std::make_shared<voice::audio::MicBlockQueue>(voice::audio::kMicBlockQueueCapacity)};
    };
    sides.voice_error = [this](std::string_view sentence) {
      std::lock_guard lock(events_mutex);
      shown.emplace_back(sentence);
    };
    sides.open_report = [this](std::string_view code) {
      std::lock_guard lock(events_mutex);
      open_reports.emplace_back(code);
    };
  }

  void use_workers(voice::audio::MicWorkers& workers) { neighbours.emplace(sides, sides, workers, sides); }

  voice::audio::MicPipelineContext context() { return context(voice); }
  // The same, with another voice's side behind the pipeline (the real one, wired).
  voice::audio::MicPipelineContext context(voice::audio::VoiceActivity& heard) {
    return voice::audio::MicPipelineContext{
        time, log, layer, analytics, wake, *neighbours, decisions, heard, shared, input_device, stop, muted, level,
        echo_on, pause_wait, silent_mode, flag_a, voice::audio::TurnFlags{hold, activity, talk_key_held, talk_release_ms},
        speaker_audible_ms, echo, echo_readers, epochs, figures, device_names,
        run, voice_test_log};
  }

  // A block of `frames` 16-bit samples of one value into the newest stream, captured now.
  void speak(std::int16_t value = 1000, std::size_t frames = 480) {
    auto stream = audio.last_stream();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.mono_now().time_since_epoch()).count();
    stream->deliver(std::vector<std::int16_t>(frames * stream->config.channels, value), static_cast<std::uint64_t>(ns));
  }

  bool capture_open() { return audio.live_stream() != nullptr; }
  bool capture_paused() {
    auto stream = audio.live_stream();
    if (!stream) return false;
    std::lock_guard lock(stream->mutex);
    return !stream->playing;
  }

  // Runs passes a millisecond apart until the pipeline tries the microphone again (a stream opened
  // or an open reported as failed); the milliseconds that took.
  std::uint64_t ms_until_next_open(voice::audio::MicPipeline& pipeline) {
    const std::size_t streams = audio.streams_opened();
    const std::size_t reports = open_reports.size();
    const std::uint64_t start = clock.now_unix_ms();
    for (int i = 0; i < 100'000; ++i) {
      pipeline.run_pass();
      if (audio.streams_opened() != streams || open_reports.size() != reports) return clock.now_unix_ms() - start;
      clock.advance(std::chrono::milliseconds(1));
    }
    return ~std::uint64_t{0};
  }

  std::vector<std::string> shown_now() {
    std::lock_guard lock(events_mutex);
    return shown;
  }

  bool logged(std::string_view text) const {
    const auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line == text; });
  }
  std::size_t count_logged_starting(std::string_view prefix) const {
    const auto lines = log.lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
  }
  std::size_t count_logged(std::string_view text) const {
    const auto lines = log.lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), std::string(text)));
  }
};

// Runs one pass and lets the fake time pass that the pipeline would nap.
inline std::optional<std::uint64_t> pass(voice::audio::MicPipeline& pipeline, FakeClock& clock) {
  std::optional<std::uint64_t> nap = pipeline.run_pass();
  if (nap) clock.advance(std::chrono::milliseconds(*nap));
  return nap;
}

}  // namespace lumo::testing
