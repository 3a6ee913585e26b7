/*
 * Fills the speaker's buffers with reply audio and passes what is played on as the echo reference.
 * Each device callback updates the lag, moves samples from the shared reply queue into a private
 * one, and renders them at the device's rate. The frames then go through a delay line one fade
 * long, which lets the end of audio be softened before it has been played. The finished buffer is
 * fed to the reference, then converted when the device doesn't take floats. The reply queue's lock
 * is tried for a bounded time only, so a callback can go on without it.
 */
#include "voice/audio/SpeakerPlayback.h"

#include "base/Assert.h"
#include "platform/AudioSamples.h"
#include "platform/Analytics.h"
#include "voice/audio/SpeakerFigures.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace lumo::voice::audio {

namespace {

constexpr float kEdgeLevel = 0.05f;
constexpr float kAudibleLevel = 0.002f;
// The comparison is strict, so a silence of 400 ms counts as a gap and one of 401 ms does not.
constexpr std::uint64_t kGapLimitMs = 401;
constexpr std::uint32_t kLagCallbacks = 20;

// Empties everything between the reply queue and the device, so no old audio plays once output
// resumes. The held buffers are zeroed but keep their size, which the fill relies on, and the
// forgotten end time keeps this silence from being counted as a gap.
void reset_delay_line(PlaybackState& state) {
  state.input.clear();
  state.read_position = 0;
  std::fill(state.held.begin(), state.held.end(), 0.0f);
  std::fill(state.held_flags.begin(), state.held_flags.end(), std::uint8_t{0});
  state.fade_in_pending = false;
  state.fade_in_progress = 0;
  state.was_playing = false;
  state.audio_end.reset();
}

void scale_frame(float* work, std::size_t frame, std::size_t channels, float gain) {
  float* at = work + frame * channels;
  for (std::size_t ch = 0; ch < channels; ++ch) at[ch] *= gain;
}

// Runs a fade-in from frame `from` with gains k/(N+1) for k = progress+1 .. N; returns the new
// progress, N when it completed.
std::size_t run_fade_in(PlaybackState& state, std::size_t from, std::size_t total_frames, std::size_t progress) {
  // A fade that reaches the end of the buffer stops there, and its progress carries into the next
  // callback. With a fade of 96 frames the gains run from 1/97 to 96/97, so full level follows on
  // smoothly.
  const std::size_t n = state.fade;
  std::size_t frame = from;
  while (progress < n && frame < total_frames) {
    ++progress;
    scale_frame(state.work.data(), frame, state.channels,
                static_cast<float>(static_cast<double>(progress) / static_cast<double>(n + 1)));
    ++frame;
  }
  return progress;
}

std::uint64_t ms_between(base::MonoTime from, base::MonoTime to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

// Two milliseconds of frames: 96 at 48,000 Hz, 88 at 44,100 Hz. Never zero, since the fill divides
// by it and looks back one frame from the first new one.
std::size_t fade_frames(double device_rate) {
  const double frames = std::round(2.0 * device_rate / 1000.0);
  return frames < 1.0 ? 1 : static_cast<std::size_t>(frames);
}

PlaybackState::PlaybackState(PlaybackHandles h, double rate, std::uint16_t channel_count)
    : handles(std::move(h)),
      device_rate(rate),
      channels(channel_count == 0 ? 1 : channel_count),
      fade(fade_frames(rate)),
      step(ReplyAudio::kRate / rate),
      resampler(new_resampler(rate, 16000.0)) {
  // The line starts full of silence, so the first reply audio comes out one fade later than it was
  // rendered.
  held.assign(fade * channels, 0.0f);
  held_flags.assign(fade, 0);
  // Room for a second of output at the usual buffer sizes, so the callback's buffers rarely grow.
  input.reserve(8192);
  work.reserve((fade + 4096) * channels);
  work_flags.reserve(fade + 4096);
  mono.reserve(4096);
  reference_out.reserve(4096);
}

void log_audio_thread_priority(PlaybackState& state, std::string_view label) {
  if (state.priority_raised) return;
  // Set before the request, so a refusal is logged once and not asked for again.
  state.priority_raised = true;
  const bool granted = state.handles.priority.raise_priority();
  state.handles.log.line(fmt::format("[voice-play] {} thread: real-time priority {}", label,
                                     granted ? "on" : "refused — it runs at normal priority (a busy CPU can make it late)"));
}

void speaker_output_callback(PlaybackState& state, float* out, std::size_t n) {
  log_audio_thread_priority(state, "speaker");
  PlaybackHandles& h = state.handles;
  const std::size_t channels = state.channels;
  if (h.hold.load(std::memory_order_acquire)) {
    reset_delay_line(state);
    std::fill(out, out + n, 0.0f);
    return;
  }
  if (h.silent.load(std::memory_order_acquire)) {
    if (auto held = try_lock_bounded(h.reply.lock); held.owns_lock()) h.reply.samples.clear();
    reset_delay_line(state);
    std::fill(out, out + n, 0.0f);
    feed_echo_reference(state, out, n, channels);
    return;
  }
  const std::size_t frames = n / channels;
  std::size_t remaining = 0;
  bool lock_obtained = false;
  if (auto held = try_lock_bounded(h.reply.lock); held.owns_lock()) {
    lock_obtained = true;
    // Input samples this callback may touch: the read position plus the advance, rounded up, with
    // two to spare for the right-hand neighbour. For 480 frames at a step of 0.5 from position 0.5
    // that is 241 + 2 = 243, less what is already in the private queue.
    const auto wanted =
        static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * state.step + state.read_position)) + 2;
    const std::size_t needed = wanted > state.input.size() ? wanted - state.input.size() : 0;
    h.reply.samples.move_front_to(state.input, needed);
    remaining = h.reply.samples.size();
  }
  const std::size_t produced = read_resampled(state.input, state.read_position, state.step, channels, {out, n});
  const auto now = h.clock.mono_now();
  voice_playback_fill(state, out, n, channels, produced, remaining + state.input.size(), lock_obtained, now,
                      h.clock.now_unix_ms());
  // Must follow the fill: the reference needs the samples the speaker gets, fades and delay
  // included.
  feed_echo_reference(state, out, n, channels);
}

void voice_playback_fill(PlaybackState& state, float* out, std::size_t n, std::size_t channels, std::size_t produced,
                         std::size_t backlog, bool lock_obtained, base::MonoTime now, std::uint64_t now_unix_ms) {
  if (channels == 0) channels = 1;
  if (n < channels) return;
  PlaybackStats& stats = state.handles.stats;
  const std::size_t frames = n / channels;
  const std::size_t fade = state.fade;
  produced = std::min(produced, frames);

  if (channels != state.channels) {
    state.channels = channels;
    state.held.assign(fade * channels, 0.0f);
    state.held_flags.assign(fade, 0);
  }
  if (state.smallest_callback == 0 || frames < state.smallest_callback) state.smallest_callback = frames;

  if (state.last_callback && (produced > 0 || state.was_playing)) {
    // Late means more than two of the smallest periods plus 2 ms: with 480 frames at 48,000 Hz,
    // over 22 ms since the last callback. The test above leaves out idle stretches.
    const double threshold_s = 2.0 * static_cast<double>(state.smallest_callback) / state.device_rate + 0.002;
    const auto since = now - *state.last_callback;
    if (std::chrono::duration<double>(since).count() > threshold_s) {
      const auto late_us =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
      stats.late_callbacks.fetch_add(1, std::memory_order_relaxed);
      atomic_max(stats.worst_late_callback_us, late_us);
      stats.late_callback_total_us.fetch_add(late_us, std::memory_order_relaxed);
    }
  }
  state.last_callback = now;
  if (!lock_obtained && state.was_playing) stats.lock_misses.fetch_add(1, std::memory_order_relaxed);
  if (produced > 0) {
    stats.frames_played.fetch_add(produced, std::memory_order_relaxed);
    stats.last_audio_at.store(now_unix_ms, std::memory_order_relaxed);
    const std::uint64_t backlog_ms = static_cast<std::uint64_t>(backlog) * 1000 / 24000;
    atomic_min(stats.smallest_backlog_ms, backlog_ms);
    atomic_max(stats.largest_backlog_ms, backlog_ms);
  }

  // The work buffer: the held tail, then this callback's frames.
  const std::size_t total = fade + frames;
  state.work.resize(total * channels);
  state.work_flags.resize(total);
  std::copy(state.held.begin(), state.held.end(), state.work.begin());
  std::copy(out, out + frames * channels, state.work.begin() + static_cast<std::ptrdiff_t>(fade * channels));
  std::copy(state.held_flags.begin(), state.held_flags.end(), state.work_flags.begin());
  for (std::size_t j = 0; j < frames; ++j) state.work_flags[fade + j] = j < produced ? 1 : 0;

  // Carries on a fade cut short by the last callback. It starts at the first new frame, because
  // the held ones were already scaled.
  if (state.fade_in_pending) {
    state.fade_in_progress = run_fade_in(state, fade, total, state.fade_in_progress);
    state.fade_in_pending = state.fade_in_progress < fade;
  }

  // Looks for edges only among the new frames; edges in the held ones were handled when those were
  // new. Starting at `fade` also keeps q - 1 and q - fade within the buffer.
  for (std::size_t q = fade; q < total; ++q) {
    const bool audio = state.work_flags[q] != 0;
    const bool before = state.work_flags[q - 1] != 0;
    if (audio && !before) {
      // Reading the cut mark also clears it, so it excuses only the first silence after a cut.
      const bool was_cut = stats.cut.exchange(0, std::memory_order_relaxed) != 0;
      if (state.audio_end) {
        const std::uint64_t silence_ms = ms_between(*state.audio_end, now);
        state.audio_end.reset();
        if (!was_cut && silence_ms < kGapLimitMs) {
          stats.gaps.fetch_add(1, std::memory_order_relaxed);
          stats.gap_total_ms.fetch_add(silence_ms, std::memory_order_relaxed);
          atomic_max(stats.longest_gap_ms, silence_ms);
        }
      }
      const float first = state.work[q * channels];
      if (std::fabs(first) > kEdgeLevel) {
        stats.edges_faded.fetch_add(1, std::memory_order_relaxed);
        atomic_max_level(stats.loudest_edge_bits, first);
      }
      stats.audio_ended_at.store(0, std::memory_order_relaxed);
      state.fade_in_progress = run_fade_in(state, q, total, 0);
      state.fade_in_pending = state.fade_in_progress < fade;
    } else if (!audio && before) {
      const float last = state.work[(q - 1) * channels];
      if (std::fabs(last) > kEdgeLevel) {
        stats.edges_faded.fetch_add(1, std::memory_order_relaxed);
        atomic_max_level(stats.loudest_edge_bits, last);
      }
      // Scales the last frames before the silence, some of which may be held from earlier
      // callbacks; this look-back is what the delay makes possible. With a fade of 96 the gains
      // fall from 95/96 to 0 on the final audio frame.
      for (std::size_t j = 0; j < fade; ++j) {
        scale_frame(state.work.data(), q - fade + j, channels,
                    static_cast<float>(static_cast<double>(fade - 1 - j) / static_cast<double>(fade)));
      }
      // A fade-in still running belongs to the audio that just ended.
      state.fade_in_pending = false;
      state.audio_end = now;
      if (stats.cut.load(std::memory_order_relaxed) == 0) {
        // Zero is stored when audio starts, so a real end time is kept at 1 or more.
        stats.audio_ended_at.store(std::max<std::uint64_t>(1, now_unix_ms), std::memory_order_relaxed);
      }
    }
  }

  // With 480 new frames and a fade of 96, frames 0 to 479 of the 576 are played and 480 to 575 are
  // held for the next callback.
  std::copy(state.work.begin(), state.work.begin() + static_cast<std::ptrdiff_t>(frames * channels), out);
  std::copy(state.work.begin() + static_cast<std::ptrdiff_t>(frames * channels), state.work.end(), state.held.begin());
  std::copy(state.work_flags.begin() + static_cast<std::ptrdiff_t>(frames), state.work_flags.end(),
            state.held_flags.begin());
  state.was_playing = state.work_flags[frames - 1] != 0;
}

void feed_echo_reference(PlaybackState& state, const float* out, std::size_t n, std::size_t channels) {
  PlaybackHandles& h = state.handles;
  if (h.echo_on.load(std::memory_order_relaxed) == 0) return;
  if (channels == 0) channels = 1;
  const std::size_t frames = n / channels;
  state.mono.resize(frames);
  bool audible = false;
  for (std::size_t j = 0; j < frames; ++j) {
    const float x = out[j * channels];
    state.mono[j] = x;
    audible = audible || std::fabs(x) > kAudibleLevel;
  }
  if (audible) h.audible_ms.store(h.clock.now_unix_ms(), std::memory_order_relaxed);
  state.reference_out.clear();
  resample_push(state.resampler, state.mono, state.reference_out);
  if (state.reference_out.empty()) return;
  const std::size_t dropped = append_echo_reference(h.reference, state.reference_out);
  if (dropped > 0 && h.echo.reference_readers.load(std::memory_order_relaxed) != 0) {
    h.stats.echo_reference_dropped.fetch_add(dropped, std::memory_order_relaxed);
  }
}

void track_speaker_lag(SpeakerLagTracker& tracker, const platform::StreamTime& time, SpeakerLag& lag) {
  // The furthest play time seen so far is used, so a buffer time that steps back doesn't shrink
  // the latency.
  tracker.latest_play_ns = std::max(tracker.latest_play_ns, time.buffer_ns);
  const std::uint64_t latency_ms =
      tracker.latest_play_ns > time.callback_ns ? (tracker.latest_play_ns - time.callback_ns) / 1'000'000 : 0;
  std::uint64_t estimate = tracker.floor_ms;
  if (!tracker.fixed) {
    tracker.total_ms += latency_ms;
    tracker.count += 1;
    if (tracker.count == kLagCallbacks) {
      // The mean is rounded up to a whole millisecond, then up to a multiple of ten: a total of
      // 1030 over 20 callbacks gives 52, then 60, unless the floor is higher. Until this point the
      // floor is published, and afterwards the estimate no longer changes.
      const std::uint64_t average = (tracker.total_ms + kLagCallbacks - 1) / kLagCallbacks;
      tracker.estimate_ms = std::max(tracker.floor_ms, (average + 9) / 10 * 10);
      tracker.fixed = true;
      lag.measured_ms.store(average, std::memory_order_relaxed);
    }
  }
  if (tracker.fixed) estimate = tracker.estimate_ms;
  if (lag.lag_ms.load(std::memory_order_relaxed) != estimate) lag.lag_ms.store(estimate, std::memory_order_relaxed);
}

void convert_to_device(const float* samples, std::size_t n, platform::SampleFormat format, void* device) {
  const bool converted = platform::floats_to_device(samples, n, format, device);
  LUMO_ASSERT(converted, "the speaker's stream is built only for the five formats it converts");
}

namespace {

struct SpeakerCallback {
  std::shared_ptr<PlaybackState> state;
  SpeakerLagTracker tracker;
  platform::SampleFormat format;
  std::vector<float> scratch;
};

}  // namespace

// The tracker and scratch buffer sit in one shared object, so copies of the returned callback go
// on with the same figures.
platform::PlaybackCallback speaker_data_callback(std::shared_ptr<PlaybackState> state, SpeakerLagTracker tracker,
                                                 platform::SampleFormat format) {
  auto callback = std::make_shared<SpeakerCallback>(SpeakerCallback{std::move(state), tracker, format, {}});
  callback->scratch.reserve(8192);
  return [callback](platform::AudioBuffer& buffer, const platform::StreamTime& time) {
    SpeakerCallback& cb = *callback;
    LUMO_ASSERT(buffer.format == cb.format, "host supplied incorrect sample type");
    track_speaker_lag(cb.tracker, time, cb.state->handles.echo.lag);
    if (cb.format == platform::SampleFormat::F32) {
      speaker_output_callback(*cb.state, static_cast<float*>(buffer.data), buffer.samples);
      return;
    }
    cb.scratch.resize(buffer.samples);
    // The fill writes whole frames only, so any samples left over at the end stay at zero.
    std::fill(cb.scratch.begin(), cb.scratch.end(), 0.0f);
    speaker_output_callback(*cb.state, cb.scratch.data(), buffer.samples);
    convert_to_device(cb.scratch.data(), buffer.samples, cb.format, buffer.data);
  };
}

void report_stream_error(std::atomic<bool>& stream_lost, const platform::StreamError& error, base::Logger& log,
                         platform::Analytics& analytics) {
  log.line(fmt::format("[gemini] output stream error: {}", error.text));
  // An underrun or a refused real-time request doesn't mark the stream lost; both are still logged
  // and reported like the rest.
  if (error.kind != platform::StreamErrorKind::Underrun && error.kind != platform::StreamErrorKind::RealtimeRefused) {
    stream_lost.store(true, std::memory_order_release);
  }
  analytics.track_error("voice", "output_stream_error", false, nlohmann::ordered_json::object());
}

}  // namespace lumo::voice::audio
