// The speaker's shared objects for a test, with a fake clock and a captured log; and what the
// speaker thread plays for and reports into, for a test that runs the thread.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/SpeakerPlayback.h"
#include "voice/audio/SpeakerThread.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::voice::audio::testkit {

struct SpeakerRig {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  std::atomic<bool> hold{false};
  std::atomic<bool> silent{false};
  std::atomic<std::uint8_t> echo_on{1};
  SpeakerAudibleTime audible_ms{0};
  EchoReference reference;
  ReplyAudio reply;
  PlaybackStats stats;
  SpeakerEchoState echo;
  NoThreadPriority priority;

  PlaybackHandles handles() {
    return PlaybackHandles{hold, silent, echo_on, audible_ms, reference, reply, stats, echo, clock, log, priority};
  }
  std::unique_ptr<PlaybackState> state(double rate = 48000, std::uint16_t channels = 2) {
    return std::make_unique<PlaybackState>(handles(), rate, channels);
  }
  void queue_reply(std::size_t samples, float value) {
    std::lock_guard held(reply.lock);
    for (std::size_t i = 0; i < samples; ++i) reply.samples.push_back(value);
  }
};

// The speaker thread's objects but the audio layer, the clock and the event and analytics sinks,
// which each test brings: the voice's shared state, one voice run's handles, and a data folder in
// a temporary home with its diagnostics log.
struct SpeakerThreadObjects {
  explicit SpeakerThreadObjects(base::Clock& clock) : data{home.path(), clock, log} {}

  // At normal priority, or with `raised` asking real-time scheduling for the callback thread.
  SpeakerThreadContext context(platform::AudioSystem& audio, base::Clock& clock, store::EventSink& events,
                               platform::Analytics& analytics) {
    return context(audio, clock, events, analytics, priority);
  }
  SpeakerThreadContext context(platform::AudioSystem& audio, base::Clock& clock, store::EventSink& events,
                               platform::Analytics& analytics, ThreadPriority& raised) {
    return SpeakerThreadContext{
        .audio = audio,
        .data = data,
        .priority = raised,
        .diag = *diagnostics,
        .audio_change_count = audio_changes,
        .status = status,
        .echo = echo,
        .stats = stats,
        .echo_path = echo_path,
        .events = events,
        .analytics = analytics,
        .clock = clock,
        .log = log,
    };
  }
  SpeakerHandles handles() { return SpeakerHandles{stop, reply, silent, echo_on, reference, audible, hold}; }
  // The diagnostics records written, once the log's writer has finished.
  std::vector<nlohmann::ordered_json> records() {
    diagnostics.reset();
    std::vector<nlohmann::ordered_json> out;
    std::ifstream in(home.path() / ".lumo" / "voice-diag.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::ordered_json::parse(line));
    return out;
  }

  testing::CaptureLogger log;
  std::atomic<std::uint64_t> audio_changes{0};
  SpeakerStatus status;
  SpeakerEchoState echo;
  PlaybackStats stats;
  EchoPathState echo_path;
  NoThreadPriority priority;
  testing::TempDir home;
  platform::DataFolder data;
  std::optional<VoiceDiagnostics> diagnostics{std::in_place, data};
  std::atomic<bool> stop{false};
  ReplyAudio reply;
  std::atomic<bool> silent{false};
  std::atomic<std::uint8_t> echo_on{1};
  EchoReference reference;
  SpeakerAudibleTime audible{0};
  std::atomic<bool> hold{false};
};

}  // namespace lumo::voice::audio::testkit
