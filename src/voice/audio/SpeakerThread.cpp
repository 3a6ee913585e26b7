/*
 * Keeps one speaker stream alive on a thread of its own: an outer loop finds a device, opens and
 * starts a stream on it, and an inner loop watches that stream in 50 ms ticks until it is stopped,
 * lost or replaced. The sound itself is made in the stream's data callback, which meets this
 * thread only through atomics and locked queues. Failures before the stream plays go through one
 * reporting path that also waits, and streams that die young share its attempt count, so both
 * lengthen the same back-off. When a reply has gone quiet, its counters are taken and logged,
 * which also arms them for the next reply.
 */
#include "voice/audio/SpeakerThread.h"

#include "base/Clock.h"
#include "base/Thread.h"
#include "platform/Analytics.h"
#include "store/EventSink.h"
#include "voice/audio/DeviceChoice.h"
#include "voice/audio/SpeakerFigures.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <limits>

namespace lumo::voice::audio {

namespace {

using namespace std::chrono_literals;

constexpr auto kPlayTick = 50ms;
// A reply counts as over once its last audio is this old; shorter pauses stay within one playback
// report.
constexpr std::uint64_t kReplyEndMs = 1200;
// A stream must play for longer than this before the count of failed attempts starts again from
// zero.
constexpr std::uint64_t kSteadyStreamMs = 4999;
constexpr std::size_t kReplyStorage = 48000;  // 2 s at 24 kHz
constexpr std::uint64_t kBackOffMs[] = {1000, 2000, 5000, 10000, 30000};

// Attempts 0, 1 and 2 give 1, 2 and 5 s; from attempt 4 on the index stays at the last entry, 30
// s.
std::uint64_t back_off_ms(std::uint32_t attempts_before) {
  return kBackOffMs[std::min<std::uint32_t>(attempts_before, 4)];
}


// Sleeps in 50 ms steps until `delay_ms` passed, the audio devices changed or the stop flag is set.
// Returns the stop flag.
bool wait_before_retry(SpeakerThreadContext& context, const std::atomic<bool>& stop, std::uint64_t delay_ms) {
  // The count is read before the wait starts, so only a change that comes after this point cuts
  // the wait short.
  const std::uint64_t seen = context.audio_change_count.load(std::memory_order_acquire);
  const auto until = context.clock.mono_now() + std::chrono::milliseconds(delay_ms);
  if (stop.load(std::memory_order_acquire)) return true;
  while (context.clock.mono_now() < until) {
    context.clock.sleep_for(kPlayTick);
    if (stop.load(std::memory_order_acquire)) return true;
    if (context.audio_change_count.load(std::memory_order_acquire) != seen) break;
  }
  return stop.load(std::memory_order_acquire);
}

// Taking the report zeroes `frames_played`, so the caller's test stays false until new audio plays
// and a reply isn't reported twice.
void report_playback(SpeakerThreadContext& context, SpeakerHandles& handles) {
  const PlaybackReport report = take_playback_report(context.stats);
  context.log.line("[voice-play] " + playback_report_line(report));
  const SpeakerLag& lag = context.echo.lag;
  nlohmann::ordered_json fields = echo_path_record(context.echo_path, lag.lag_ms.load(), lag.measured_ms.load(),
                                                   lag.floor_ms.load());
  fields["played_ms"] = report.played_ms;
  fields["aec_slow_frames"] = report.slow_frames;
  fields["ref_dropped_ms"] = report.echo_reference_dropped_ms;
  voice_diag_event(context.diag, "lumo_spoke", fields);
  // Between replies the queue's storage comes down to 2 s, so a long reply doesn't keep its memory
  // and the next one needn't grow it from nothing.
  if (auto held = try_lock_bounded(handles.reply.lock); held.owns_lock()) {
    // Only an empty queue is shrunk, so waiting audio is left alone. If the lock isn't obtained
    // the memory stays as it is until a later report.
    if (handles.reply.samples.empty() && handles.reply.samples.capacity() > kReplyStorage) {
      handles.reply.samples.shrink_to(kReplyStorage);
    }
  }
}

enum class PlayEnd { Stopped, Failed, Moved };

}  // namespace

// Each counter is read and zeroed in one atomic exchange, so what the callback adds meanwhile goes
// to the next report instead of being lost. The counters are taken one after another, not as one
// snapshot. `late_callback_total_us` is left out because its reader relies on it only growing.
PlaybackReport take_playback_report(PlaybackStats& stats) {
  PlaybackReport report;
  const std::uint64_t smallest = stats.smallest_backlog_ms.exchange(PlaybackStats::kNoBacklog);
  const std::uint64_t largest = stats.largest_backlog_ms.exchange(0);
  if (smallest != PlaybackStats::kNoBacklog) {
    report.smallest_backlog_ms = smallest;
    report.largest_backlog_ms = largest;
  }
  // The floor of 1 avoids a division by zero while no rate has been stored. At 48000 Hz, 96000
  // frames give 2000 ms.
  const std::uint64_t rate = std::max<std::uint32_t>(stats.device_rate.load(), 1);
  report.played_ms = stats.frames_played.exchange(0) * 1000 / rate;
  report.gap_total_ms = stats.gap_total_ms.exchange(0);
  report.longest_gap_ms = stats.longest_gap_ms.exchange(0);
  report.worst_late_callback_ms = static_cast<double>(stats.worst_late_callback_us.exchange(0)) / 1000.0;
  // Samples become milliseconds by their own rates: 24 per ms for reply audio at 24 kHz, 16 per ms
  // for the echo reference at 16 kHz.
  report.dropped_ms = stats.dropped.exchange(0) / 24;
  report.echo_reference_dropped_ms = stats.echo_reference_dropped.exchange(0) / 16;
  report.worst_slow_frame_ms = static_cast<double>(stats.worst_slow_frame_us.exchange(0)) / 1000.0;
  report.gaps = stats.gaps.exchange(0);
  report.late_chunks = stats.late_chunks.exchange(0);
  report.late_callbacks = stats.late_callbacks.exchange(0);
  report.lock_misses = stats.lock_misses.exchange(0);
  report.edges_faded = stats.edges_faded.exchange(0);
  report.loudest_edge = level_from_bits(stats.loudest_edge_bits.exchange(0));
  report.slow_frames = stats.slow_frames.exchange(0);
  return report;
}

std::string describe_audio_stream(std::string_view what, std::string_view device_name,
                                  const platform::StreamConfig& config, platform::SampleFormat format,
                                  const platform::AudioStream& stream) {
  // The period is asked of the opened stream, while rate and channels come from the configuration
  // it was opened with.
  const std::uint32_t period = stream.config().period_frames;
  const double rate = config.rate == 0 ? 1.0 : static_cast<double>(config.rate);
  return fmt::format("{} {}: {} Hz · {} ch · {} · period {} frames ({:.1f} ms)", what, device_name, config.rate,
                     config.channels, platform::sample_format_word(format), period, static_cast<double>(period) * 1000.0 / rate);
}

bool report_speaker_error(SpeakerThreadContext& context, SpeakerHandles& handles, std::string_view code,
                          VoiceProblem problem, std::uint32_t& attempts) {
  // The count from before this failure decides both whether the analytics are told and how long
  // the wait is, so the first failure waits 1 s. The increment stops at the maximum, as wrapping
  // to 0 would look like a new series.
  const std::uint32_t before = attempts;
  if (attempts < std::numeric_limits<std::uint32_t>::max()) ++attempts;
  if (before == 0) context.analytics.track_error("voice", code, true, nlohmann::ordered_json::object());
  context.status.speaker_down.store(true, std::memory_order_release);
  {
    std::lock_guard held(handles.reply.lock);
    handles.reply.samples.clear();
  }
  // Stored as problem + 1 because 0 means none. The exchange returns the problem shown last, so a
  // repeat stays quiet, while A, B, A is told three times.
  const auto shown = static_cast<std::uint8_t>(static_cast<std::uint8_t>(problem) + 1);
  if (context.status.last_voice_problem.exchange(shown) != shown) {
    const std::string_view sentence = voice_problem_text(problem);
    context.log.line(fmt::format("[voice] {}", sentence));
    context.events.broadcast("lumo://voice-error", nlohmann::ordered_json(sentence).dump());
  }
  // These two problems wait 30 s from the first attempt on; a device change still ends the wait
  // early.
  const bool long_wait = problem == VoiceProblem::NoSpeaker || problem == VoiceProblem::MicBlocked;
  return wait_before_retry(context, handles.stop, long_wait ? 30000 : back_off_ms(before));
}

void speaker_thread(SpeakerThreadContext& context, SpeakerHandles handles) {
  context.status.speaker_down.store(false, std::memory_order_release);
  std::uint32_t attempts = 0;
  while (!handles.stop.load(std::memory_order_acquire)) {
    const auto device = find_output_device(context.audio, output_device_setting(context.data));
    if (!device) {
      // The returned stop flag can be ignored here, since `continue` leads back to the loop
      // condition, which reads it again.
      report_speaker_error(context, handles, "playback_no_device", VoiceProblem::NoSpeaker, attempts);
      continue;
    }
    std::uint64_t generation = context.audio_change_count.load(std::memory_order_acquire);
    const std::string name = device_display_name(*device).value_or("");
    auto config = context.audio.default_config(*device);
    if (!config) {
      report_speaker_error(context, handles, "playback_no_config", voice_problem_from_error(config.error().kind()),
                           attempts);
      continue;
    }
    const platform::SampleFormat format = config->format;
    // Checked before opening, because the callback's conversion handles only the known formats.
    if (format == platform::SampleFormat::Unknown) {
      context.log.line("[voice] the speaker didn't open: the device's sample format is not supported");
      report_speaker_error(context, handles, "playback_open_failed", VoiceProblem::SpeakerFailed, attempts);
      continue;
    }
    context.stats.device_rate.store(std::clamp<std::uint32_t>(config->rate, 1, std::numeric_limits<std::uint32_t>::max()));
    // Each stream gets its own flag, and the error callback shares ownership of it. A late error
    // from an old stream can therefore neither touch freed memory nor mark the new stream as lost.
    auto stream_lost = std::make_shared<std::atomic<bool>>(false);
    PlaybackHandles playback{handles.hold,       handles.silent, handles.echo_on, handles.audible_ms,
                             handles.reference,  handles.reply,  context.stats,   context.echo,
                             context.clock,      context.log,    context.priority};
    const double rate = config->rate == 0 ? 48000.0 : static_cast<double>(config->rate);
    auto state = std::make_shared<PlaybackState>(playback, rate, config->channels);
    const SpeakerLagTracker tracker = classify_speaker_device(context.audio, *device, context.echo.lag);
    base::Logger& log = context.log;
    platform::Analytics& analytics = context.analytics;
    auto opened = context.audio.open_playback(
        *device, *config, speaker_data_callback(state, tracker, format),
        [stream_lost, &log, &analytics](const platform::StreamError& error) {
          report_stream_error(*stream_lost, error, log, analytics);
        });
    // When opening failed, `play` isn't called and this holds a plain success, so `opened` must be
    // tested first to pick the right error below.
    Result<void> playing = opened ? (*opened)->play() : Result<void>{};
    if (!opened || !playing) {
      const base::Error& error = !opened ? opened.error() : playing.error();
      context.log.line(fmt::format("[voice] the speaker didn't open: {}", error.message()));
      report_speaker_error(context, handles, "playback_open_failed", voice_problem_from_error(error.kind()),
                           attempts);
      continue;
    }
    std::unique_ptr<platform::AudioStream> stream = std::move(*opened);
    context.log.line("[voice] " + describe_audio_stream("speaker", name, *config, format, *stream));
    // Forgetting the last problem lets the same one be shown again if the speaker fails after
    // having worked.
    context.status.last_voice_problem.store(0, std::memory_order_release);
    context.status.speaker_down.store(false, std::memory_order_release);
    {
      // Drops reference samples left from an earlier stream; the lock is needed because the new
      // callback may already be feeding the queue.
      std::lock_guard held(handles.reference.lock);
      handles.reference.samples.clear();
    }
    {
      std::lock_guard held(context.echo.speaker_name_lock);
      context.echo.speaker_name = name;
    }
    // Raised after the name is stored, so a reader that sees the new generation also finds the new
    // name.
    context.echo.speaker_generation.fetch_add(1, std::memory_order_acq_rel);
    const auto opened_at = context.clock.mono_now();
    bool lag_line_printed = false;

    PlayEnd end = PlayEnd::Stopped;
    while (true) {
      if (handles.stop.load(std::memory_order_acquire)) break;
      context.clock.sleep_for(kPlayTick);
      if (!lag_line_printed && context.echo.lag.measured_ms.load(std::memory_order_relaxed) != 0) {
        context.log.line("[voice] " + echo_timing_status_line(context.echo.lag));
        lag_line_printed = true;
      }
      const std::uint64_t now_ms = context.clock.now_unix_ms();
      barge_tick(context.diag, now_ms);
      const std::uint64_t last_audio = context.stats.last_audio_at.load(std::memory_order_relaxed);
      // With the last audio at 10000 ms, the report comes at the first tick from 11200 ms on.
      if (context.stats.frames_played.load(std::memory_order_relaxed) != 0 &&
          base::ms_since(now_ms, last_audio) >= kReplyEndMs) {
        report_playback(context, handles);
      }
      if (stream_lost->load(std::memory_order_acquire)) {
        context.log.line("[voice] the speaker stream stopped (device removed, changed or taken) — reopening");
        end = PlayEnd::Failed;
        break;
      }
      const std::uint64_t now_generation = context.audio_change_count.load(std::memory_order_acquire);
      if (now_generation != generation) {
        // Remembered at once, so each change is looked at a single time. The stream is left only
        // when the chosen speaker's name differs; other device changes don't interrupt it.
        generation = now_generation;
        const auto chosen = chosen_output_device(context.audio, context.data);
        if (chosen && !name.empty() && *chosen != name) {
          context.log.line(fmt::format("[voice] speaker moves: {} → {}", name, *chosen));
          end = PlayEnd::Moved;
          break;
        }
      }
    }
    // Closed before any back-off and before the next open, so the old stream doesn't hold the
    // device meanwhile.
    stream.reset();
    const auto played_for = context.clock.mono_now() - opened_at;
    // A steady stream reopens without a wait, even after a failure. One that opens but fails after
    // 3 s keeps the count, so repeated short lives wait 1 s, then 2 s, then 5 s.
    if (played_for > std::chrono::milliseconds(kSteadyStreamMs)) {
      attempts = 0;
      continue;
    }
    // A move to another speaker skips the wait. A lost stream waits here without telling the user
    // or clearing the reply queue, unlike a failed open.
    if (end == PlayEnd::Failed) {
      const std::uint32_t before = attempts;
      if (attempts < std::numeric_limits<std::uint32_t>::max()) ++attempts;
      wait_before_retry(context, handles.stop, back_off_ms(before));
    }
  }
}

std::thread start_speaker_thread(SpeakerThreadContext& context, SpeakerHandles handles, std::atomic<bool>& done,
                                 std::function<void()> ended) {
  return base::spawn_named(
      "voice-speaker",
      [&context, handles, &done, ended = std::move(ended)] {
        // Set on the way out, also when a fault unwinds the body: spawn_named catches it after this.
        struct MarkDone {
          std::atomic<bool>& done;
          const std::function<void()>& ended;
          ~MarkDone() {
            // `done` is set first, so `ended` already finds it true. As this runs in a destructor,
            // which is noexcept by default, `ended` must not throw.
            done.store(true, std::memory_order_release);
            if (ended) ended();
          }
        } mark{done, ended};
        speaker_thread(context, handles);
      },
      context.log);
}

}  // namespace lumo::voice::audio
