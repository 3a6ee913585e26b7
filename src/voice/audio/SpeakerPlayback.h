// The speaker's output stream from the inside: the data callback that plays the reply audio at the
// device's rate with 2 ms fades at every start and end of speech, its counts, the copy of what
// plays into the echo reference, the output latency estimate, the conversion to the device's
// sample format, and the stream's error callback. Everything here but the error callback runs on
// the audio device layer's real-time thread and allocates only when a buffer must grow.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/AudioDevices.h"
#include "voice/audio/EchoReference.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/Resampler.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/audio/ThreadPriority.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lumo::platform {
class Analytics;
}

namespace lumo::voice::audio {

// What the playback shares with the rest of the voice.
struct PlaybackHandles {
  const std::atomic<bool>& hold;              // set while a user turn is open at the voice
  const std::atomic<bool>& silent;            // spoken replies off
  const std::atomic<std::uint8_t>& echo_on;   // echo cancelling on (the first echo flag)
  SpeakerAudibleTime& audible_ms;
  EchoReference& reference;
  ReplyAudio& reply;
  PlaybackStats& stats;
  SpeakerEchoState& echo;  // the lag figures and the count of echo reference readers
  base::Clock& clock;
  base::Logger& log;
  // The data callback's thread's real-time priority, asked at its first call.
  ThreadPriority& priority;
};

// One per open output stream, owned by its data callback.
struct PlaybackState {
  PlaybackState(PlaybackHandles handles, double device_rate, std::uint16_t channels);

  PlaybackHandles handles;
  double device_rate;
  std::size_t channels;
  std::size_t fade;  // N: frames of delay and of each fade, 2 ms
  double step;       // 24 kHz input samples per output frame
  double read_position = 0;
  SampleQueue input;  // 24 kHz samples taken from the reply queue, not yet consumed
  std::vector<float> held;
  std::vector<std::uint8_t> held_flags;
  std::vector<float> work;
  std::vector<std::uint8_t> work_flags;
  bool fade_in_pending = false;
  std::size_t fade_in_progress = 0;
  bool was_playing = false;
  std::optional<base::MonoTime> last_callback;
  std::optional<base::MonoTime> audio_end;
  std::size_t smallest_callback = 0;
  bool priority_raised = false;
  std::vector<float> mono;
  std::vector<float> reference_out;
  Resampler resampler;  // the device rate to 16 kHz, for the echo reference
};

// max(1, round(2 x rate / 1000)): 96 frames at 48 kHz.
std::size_t fade_frames(double device_rate);

// Fills one interleaved device buffer of n samples with the reply audio.
void speaker_output_callback(PlaybackState& state, float* out, std::size_t n);

// Delays the rendered samples by the fade length, fades every start and end of audio, and counts.
// `produced` frames of `out` carry reply audio; `backlog` is the 24 kHz samples still waiting.
void voice_playback_fill(PlaybackState& state, float* out, std::size_t n, std::size_t channels, std::size_t produced,
                         std::size_t backlog, bool lock_obtained, base::MonoTime now, std::uint64_t now_unix_ms);

// Copies the first channel of what plays, at 16 kHz, into the echo reference (only while echo
// cancelling is on).
void feed_echo_reference(PlaybackState& state, const float* out, std::size_t n, std::size_t channels);

// Once per playback state: asks real-time scheduling for the callback thread and logs the answer.
void log_audio_thread_priority(PlaybackState& state, std::string_view label);

// The output latency estimate of one stream: the average of its first 20 callbacks, rounded up to
// 10 ms and never below the speaker's floor.
struct SpeakerLagTracker {
  std::uint64_t floor_ms = 0;
  std::uint64_t estimate_ms = 0;
  std::uint64_t total_ms = 0;
  std::uint32_t count = 0;
  bool fixed = false;
  std::uint64_t latest_play_ns = 0;
};

// Adds one callback's timing to the estimate and publishes it in the lag figures.
void track_speaker_lag(SpeakerLagTracker& tracker, const platform::StreamTime& time, SpeakerLag& lag);

// Converts n floats to the device's format in `device` (the five formats a stream is built for).
void convert_to_device(const float* samples, std::size_t n, platform::SampleFormat format, void* device);

// The data callback given to the audio device layer for a stream of `format`.
platform::PlaybackCallback speaker_data_callback(std::shared_ptr<PlaybackState> state, SpeakerLagTracker tracker,
                                                 platform::SampleFormat format);

// The output stream's error callback: logs, sets `stream_lost` unless the stream keeps running
// (an underrun or refused real-time scheduling), and tells the analytics.
void report_stream_error(std::atomic<bool>& stream_lost, const platform::StreamError& error, base::Logger& log,
                         platform::Analytics& analytics);

}  // namespace lumo::voice::audio
