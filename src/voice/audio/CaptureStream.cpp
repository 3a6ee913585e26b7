/*
 * Takes audio buffers on the capture thread and passes them on as mono blocks for the worker. Each
 * block first goes through the resume filter, which drops audio recorded before a pause ended;
 * blocks that pass update the last arrival time and the level meter, then are handed over. A wrong
 * buffer format or a fatal stream error sets the shared lost flag and wakes the microphone thread.
 */
#include "voice/audio/CaptureStream.h"

#include "base/Channel.h"
#include "platform/AudioSamples.h"
#include "platform/Analytics.h"
#include "voice/audio/MicOpen.h"
#include "voice/audio/MicWake.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace lumo::voice::audio {

BlockSender::BlockSender(std::shared_ptr<MicBlockQueue> queue) : m_queue(std::move(queue)) {}

BlockSender::~BlockSender() {
  if (m_queue) m_queue->close();
}

platform::CaptureCallback capture_data_callback(std::shared_ptr<FrameSink> sink, platform::SampleFormat format,
                                                std::uint16_t channels) {
  return [sink = std::move(sink), format, channels, refused = false](const platform::AudioBuffer& buffer,
                                                                     const platform::StreamTime& time) mutable {
    if (buffer.format != format) {
      // Every mismatched buffer is dropped, but only the first logs and wakes. The flag is set
      // before the wake so that the woken thread finds it.
      if (!refused) {
        refused = true;
        sink->log.line("[gemini] input stream error: " + std::string(kWrongSampleType));
        sink->stream_lost->store(true);
        wake_mic_thread(sink->wake);
      }
      return;
    }
    mic_frames_in(*sink, platform::downmix_to_mono(buffer, channels), true, time.buffer_ns);
  };
}

void mic_frames_in(FrameSink& sink, std::vector<float> block, bool time_present, std::uint64_t capture_ns) {
  const std::uint64_t now = sink.clock.now_unix_ms();
  // Reading the resume flag also clears it, so one block alone takes it; if that block is dropped
  // below, the flag is saved in `pending_flags`.
  const std::uint8_t resumed = sink.resume->resumed.exchange(0);
  std::uint8_t flags = resumed;

  const std::uint64_t cut = sink.resume->cut_ns.load();
  if (cut != 0) {
    std::uint64_t expected = 0;
    // Zero stands for no arrival yet, so a clock reading of 0 is stored as 1. When the exchange
    // fails, `expected` holds the earlier arrival time.
    const bool first = sink.resume->first_arrival_ms.compare_exchange_strong(expected, std::max<std::uint64_t>(now, 1));
    const std::uint64_t first_ms = first ? now : expected;
    // With a first arrival at 1000 ms, blocks are still checked at 1050 ms but not at 1051 ms.
    const bool soon = first || now < first_ms + 51;
    // A block stamped 0.8 s before the cut is stale; one stamped 1.5 s before it is let through,
    // as is a time of 0.
    const bool old = capture_ns == std::numeric_limits<std::uint64_t>::max() ||
                     (capture_ns != 0 && capture_ns < cut && cut - capture_ns <= 1'000'000'000ULL);
    if (time_present && soon && old) {
      // Recorded before the pause: the worker must not hear it as live audio.
      sink.pending_flags |= resumed | kMicBlockResumed;
      return;
    }
    // The first block let through ends the filter, and later ones skip it until a new cut is set.
    sink.resume->cut_ns.store(0);
  }

  sink.last_audio_ms->store(now);

  if (!sink.priority_raised) {
    // Set before the request, so a refusal isn't retried on each block.
    sink.priority_raised = true;
    const bool granted = sink.priority.raise_priority();
    sink.log.line(std::string("[voice-play] mic thread: real-time priority ") +
                  (granted ? "on" : "refused — it runs at normal priority"));
  }

  if (!block.empty()) {
    double squares = 0;
    for (float x : block) squares += static_cast<double>(x) * x;
    const double rms = std::sqrt(squares / static_cast<double>(block.size()));
    // The level runs from 0 to 1000: an RMS of 0.25 gives 250, and anything above 1.0 is capped.
    const double scaled = std::min(1.0, rms) * 1000.0;
    const std::uint32_t level = std::isnan(scaled) ? 0 : static_cast<std::uint32_t>(scaled);
    sink.level.store(level);
    if (sink.voice_test_log) {
      std::uint32_t peak = sink.figures.peak_level.load();
      // A failed exchange reloads `peak`, so the loop stops once another thread has stored a level
      // at least as high.
      while (level > peak && !sink.figures.peak_level.compare_exchange_weak(peak, level)) {
      }
    }
  }

  hand_block_to_worker(sink, std::move(block), flags, now);
}

void report_input_stream_error(std::atomic<bool>& stream_lost, MicWake& wake, base::Logger& log,
                               platform::Analytics& analytics, const platform::StreamError& error) {
  log.line("[gemini] input stream error: " + error.text);
  using platform::StreamErrorKind;
  // After these two kinds the stream keeps running, so they are logged and counted without marking
  // it lost.
  if (error.kind != StreamErrorKind::Underrun && error.kind != StreamErrorKind::RealtimeRefused) {
    stream_lost.store(true);
    wake_mic_thread(wake);
  }
  analytics.track_error("voice", "input_stream_error", false, nlohmann::ordered_json::object());
}

}  // namespace lumo::voice::audio
