// The capture side of the microphone: the data callbacks that turn a device buffer into a block of
// mono float samples, the consumer every capture path hands its blocks to (stale audio after a
// resume dropped, the level published, the block handed to the worker), and the error callback.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/AudioDevices.h"
#include "voice/audio/MicBlock.h"
#include "voice/audio/ThreadPriority.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace lumo::base {
template <class T>
class Channel;
}

namespace lumo::platform {
class Analytics;
}

namespace lumo::voice::audio {

class MicWake;

// The worker's queue. The worker ends when it closes; the capture side closes it when the last
// sender lets go (BlockSender).
using MicBlockQueue = base::Channel<MicBlock>;

// The sending end of one open's worker queue; the queue closes when the last copy goes, so the
// worker ends once the capture and the pipeline have both let go of it.
class BlockSender {
 public:
  explicit BlockSender(std::shared_ptr<MicBlockQueue> queue);
  ~BlockSender();
  BlockSender(const BlockSender&) = delete;
  BlockSender& operator=(const BlockSender&) = delete;
  MicBlockQueue& queue() { return *m_queue; }

 private:
  std::shared_ptr<MicBlockQueue> m_queue;
};

// The pipeline's resume mark: the capture-clock time before which blocks that arrive just after a
// resume are stale, when the first block since arrived, and the flag the next block carries.
struct ResumeMark {
  std::atomic<std::uint64_t> cut_ns{0};
  std::atomic<std::uint64_t> first_arrival_ms{0};
  std::atomic<std::uint8_t> resumed{0};
};

// The echo reference as far as the capture reads it: its count of samples ever appended.
struct EchoCount {
  virtual ~EchoCount() = default;
  virtual std::uint64_t appended() const = 0;
};

// The process-wide figures the capture keeps beside the pipeline.
struct CaptureFigures {
  std::atomic<std::uint64_t> dropped_blocks{0};
  // The loudest level published while the voice-test log is on (0..1000).
  std::atomic<std::uint32_t> peak_level{0};
};

class ReaderMark;

// The consumer of one open's captured blocks (the frame sink): built at each open and moved into
// the capture's callback. Only `mic_frames_in` and `hand_block_to_worker` touch it, on the
// capture's thread.
struct FrameSink {
  base::Clock& clock;
  base::Logger& log;
  MicWake& wake;
  std::shared_ptr<BlockSender> sender;
  std::shared_ptr<MicWorkerProgress> progress;
  std::shared_ptr<std::atomic<bool>> stream_lost;
  std::shared_ptr<ResumeMark> resume;
  std::shared_ptr<std::atomic<std::uint64_t>> last_audio_ms;
  // Held for the open's life so the echo reference's reader count stays up.
  std::shared_ptr<ReaderMark> reader_mark;
  const EchoCount& echo;
  const std::atomic<std::uint64_t>& speaker_audible_ms;
  const std::atomic<bool>& muted;
  const TalkEpoch& epochs;
  std::atomic<std::uint32_t>& level;
  CaptureFigures& figures;
  bool voice_test_log = false;
  // The capture thread's real-time priority, asked at its first frames.
  ThreadPriority& priority;

  std::optional<MicDropRecord> drop;
  std::uint64_t block_count = 0;
  std::uint8_t pending_flags = 0;
  bool fell_behind_logged = false;
  bool worker_gone = false;
  bool priority_raised = false;
};

// The data callback of the fallback input stream built for `format` and `channels`: converts the
// buffer and hands it to `mic_frames_in` with the buffer's capture time. A buffer in another format
// is the layer's fault: the stream is treated as lost, so the microphone reopens.
platform::CaptureCallback capture_data_callback(std::shared_ptr<FrameSink> sink, platform::SampleFormat format,
                                                std::uint16_t channels);

// The text of a buffer or a stream format the microphone can't take.
inline constexpr std::string_view kWrongSampleType = "host supplied incorrect sample type";

// Takes one captured block: drops stale audio after a resume, notes the arrival, raises the
// thread's priority once, publishes the level and hands the block to the worker.
void mic_frames_in(FrameSink& sink, std::vector<float> block, bool time_present, std::uint64_t capture_ns);

// The fallback stream's error callback: logs it and, unless the stream keeps running, marks the
// stream lost and wakes the pipeline.
void report_input_stream_error(std::atomic<bool>& stream_lost, MicWake& wake, base::Logger& log,
                               platform::Analytics& analytics, const platform::StreamError& error);

}  // namespace lumo::voice::audio
