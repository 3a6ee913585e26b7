// The microphone worker: the "voice-mic" thread behind the capture. It resamples each captured
// block to 16 kHz, cancels the application's own echo, levels the voice, runs the speech gate and
// hands the gate's events to the talk-key slot and the voice that holds the microphone.
#pragma once

#include "base/Channel.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "voice/audio/EchoCanceller.h"
#include "voice/audio/MicBlock.h"
#include "voice/audio/MicWake.h"
#include "voice/audio/Resampler.h"
#include "voice/audio/SpeechGate.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumo::voice {
class TalkSlot;
class VoiceDiagnostics;
}
namespace lumo::voice::live {
class MicRoute;
}

namespace lumo::voice::audio {

struct EchoReference;
struct SpeakerEchoState;
struct ReplyAudio;
struct PlaybackStats;
struct EchoPathState;
class GateRecordSink;
class CancellerStore;

using MicBlockQueue = base::Channel<MicBlock>;

// What the worker tells and asks of the voice around it, from the worker's own thread.
class MicWorkerSide {
 public:
  virtual ~MicWorkerSide() = default;
  // The echo report of a turn that opened over the application's own audio ("barge_in"): the
  // gate's measures, whether the application was ever audible, ms since it last was, the
  // system-canceller flag, the sensitivity, and the in-process canceller's transparent and
  // clock-drift flags.
  virtual void report_barge_in(const BargeDiag& diag, bool audible_ever, std::int64_t since_speaker_ms,
                               bool system_canceller, std::uint8_t sensitivity, bool transparent, bool clock_drift) = 0;
  // Asks the platform to run the calling thread at real-time priority; true when granted.
  virtual bool raise_priority() = 0;
};

// A worker whose barge-ins nobody reads, at normal priority.
class NoMicWorkerSide final : public MicWorkerSide {
 public:
  void report_barge_in(const BargeDiag&, bool, std::int64_t, bool, std::uint8_t, bool, bool) override {}
  bool raise_priority() override { return false; }
};

MicWorkerSide& no_mic_worker_side();

// What the worker tells the voice-test log when the microphone closes: the fate of the last batch
// of gate events (1 sent to the voice, 2 kept in the talk-key slot, 3 dropped; 0 none yet), and
// the blocks and gate events handled since the counters were last taken.
struct WorkerTestCounters {
  std::atomic<std::uint8_t> fate{0};
  std::atomic<std::uint64_t> blocks{0};
  std::atomic<std::uint64_t> gate_events{0};
};

// What the worker shares with the rest of the voice; every reference outlives the worker.
struct MicWorkerLinks {
  base::Clock& clock;
  base::Logger& log;
  std::shared_ptr<SharedGate> gate;
  EchoReference& echo_reference;
  SpeakerEchoState& speaker;  // lag figures; its generation and name say which speaker plays
  live::MicRoute& route;
  std::atomic<bool>& hold;  // an activity is open at the voice; the speaker holds playback meanwhile
  ReplyAudio& reply_audio;
  const std::atomic<bool>& muted;
  std::atomic<std::uint8_t>& sensitivity;  // interrupt sensitivity: 0 low, 1 medium, 2 high
  std::atomic<std::uint8_t>& patience;     // pause_wait: 0 quick, 1 normal, 2 patient
  std::atomic<bool>& voice_level;          // the leveller is wanted
  TalkSlot& talk_slot;
  TalkEpoch& talk_epoch;
  PlaybackStats& playback;
  EchoPathState& echo_path;
  GateRecordSink& records;
  CancellerStore& cancellers;
  // The voice diagnostics log, on whose worker the echo path's two endpoints are labelled.
  VoiceDiagnostics& diag;
  std::function<void(EchoPathState& state, const std::string& mic_name, const std::string& speaker_name)>
      label_endpoints;
  std::shared_ptr<MicWorkerProgress> progress;
  // The open's stream-lost flag: set when the worker could not start, so the microphone reopens.
  std::shared_ptr<std::atomic<bool>> stream_lost;
  MicWaker& wake;
  // The barge-in reports and the thread's priority.
  MicWorkerSide& side = no_mic_worker_side();
  // None: nobody reads them.
  std::shared_ptr<WorkerTestCounters> test_counters;
};

// The worker's state, made by the microphone pipeline at each open and owned by the worker thread.
struct MicWorker {
  MicWorker(MicWorkerLinks links, Resampler resampler) : links(std::move(links)), resampler(std::move(resampler)) {}

  MicWorkerLinks links;
  Resampler resampler;  // device rate to 16 kHz
  // The in-process echo canceller; none with the sound server's canceller or no cancelling.
  std::optional<EchoCanceller> canceller;
  std::optional<std::uint64_t> last_echo_count;
  // The capture uses the sound server's own echo canceller.
  bool system_canceller = false;
  // The endpoints the current canceller belongs to, and the byte given with them to the store.
  std::string mic_name;
  std::string capture_id;
  std::string paired_speaker_id;
  std::uint8_t pairing = 0;
  std::uint64_t speaker_stamp_seen = 0;  // the speaker generation seen last

  // Counters of the periodic record and the block loop.
  std::uint64_t stale_blocks = 0;
  std::uint64_t muted_blocks = 0;
  std::uint64_t blocks_processed = 0;
  std::uint64_t period_start_ms = 0;
  bool reset_gate_next = false;
  bool resumed_carried = false;
  std::int64_t since_speaker_ms = 0;
  // A stall of the audio path while the application's audio was audible holds the echo tail as
  // running (and the canceller warming) for this many more 16 kHz samples: stamps taken after a
  // stall no longer tell how long ago the echo in the microphone was played.
  std::uint64_t stall_hold = 0;
  // After a stall the canceller counts as warming beyond the hold until its echo reduction has
  // recovered, for at most `left` more 16 kHz samples (0: no stall to recover from).
  struct StallRecovery {
    std::uint64_t left = 0;
    std::optional<double> before_db;  // the echo reduction the module measured before the stall
    std::optional<double> stale_db;   // its figure while the hold lasted, measured over the stall
    bool measured_anew = false;       // the module has given another figure since
  };
  StallRecovery recovery;
  std::uint64_t last_captured_at = 0;      // Unix ms of the block before
  std::uint64_t speaker_late_us_seen = 0;  // the speaker's late-callback total seen last

  // Scratch buffers kept between blocks, so the loop allocates only while they grow.
  std::vector<float> resampled;
  std::vector<float> raw;
  std::vector<float> output;
  std::vector<float> sent;
  std::vector<float> silence;
};

// The worker's thread body: asks for real-time priority (and logs whether it got it), then runs
// the block loop until the channel closes.
void mic_worker_thread(MicWorker worker, std::shared_ptr<MicBlockQueue> blocks);

// The block loop: returns once the channel is closed and drained.
void speech_gate_worker(MicWorker& worker, MicBlockQueue& blocks);

// One block through the loop (the loop's body, also what the benchmark drives).
void handle_mic_block(MicWorker& worker, MicBlock block);

// Whether the speaker changed under the in-process canceller: 2 when nothing is to be done,
// 1 when a parked canceller for the new pair came back, 0 when a new one was built (or none could
// be had).
int check_speaker_change(MicWorker& worker);

// Moves into `far` the echo reference's samples up to the capture moment: the samples appended
// after `echo_count` stay in the queue, all older ones are appended to `far`.
void take_echo_reference(EchoReference& reference, std::uint64_t echo_count, std::vector<float>& far);

}  // namespace lumo::voice::audio
