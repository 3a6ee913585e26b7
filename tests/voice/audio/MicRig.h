// A microphone pipeline on a fake clock and the fake device layer, with the voice's side recorded:
// what the rule tests of the pipeline, the open and the capture stand on.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "FakeMicAudio.h"
#include "platform/ErrorAnalytics.h"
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

struct MicRig {
  FakeClock clock;
  CaptureLogger log;
  FakeMicAudio audio;
  platform::NoErrorAnalytics analytics;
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
  voice::audio::MicNeighbours neighbours = voice::audio::plain_mic_neighbours(audio, log);
  std::vector<std::string> shown;
  std::vector<std::string> open_reports;
  std::optional<std::string> input_device;
  bool voice_test_log = false;

  MicRig() {
    voice.hold = &hold;
    neighbours.emit_voice_error = [this](std::string_view sentence) { shown.emplace_back(sentence); };
    neighbours.report_mic_open = [this](std::string_view code) { open_reports.emplace_back(code); };
  }

  voice::audio::MicPipelineContext context() {
    return voice::audio::MicPipelineContext{
        clock, log, audio, analytics, wake, neighbours, decisions, voice, shared, input_device, stop, muted, level,
        echo_on, pause_wait, silent_mode, flag_a, voice::audio::TurnFlags{hold, activity, talk_key_held, talk_release_ms},
        speaker_audible_ms, echo, echo_readers, epochs, figures, device_names,
        [this] { return settings.load(); }, [] { return true; }, [] {}, voice_test_log};
  }

  // A block of `frames` 16-bit samples of one value into the newest stream, captured now.
  void speak(std::int16_t value = 1000, std::size_t frames = 480) {
    auto stream = audio.last_stream();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.mono_now().time_since_epoch()).count();
    stream->deliver(std::vector<std::int16_t>(frames * stream->config.channels, value), static_cast<std::uint64_t>(ns));
  }

  bool logged(std::string_view text) const {
    const auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line == text; });
  }
  std::size_t count_logged(std::string_view text) const {
    const auto lines = log.lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), std::string(text)));
  }
};

// Spins (without passing fake time) until `done` holds: the capture threads work in real time.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 2'000'000 && !done(); ++i) std::this_thread::yield();
  return done();
}

// Runs one pass and lets the fake time pass that the pipeline would nap.
inline std::optional<std::uint64_t> pass(voice::audio::MicPipeline& pipeline, FakeClock& clock) {
  std::optional<std::uint64_t> nap = pipeline.run_pass();
  if (nap) clock.advance(std::chrono::milliseconds(*nap));
  return nap;
}

}  // namespace lumo::testing
