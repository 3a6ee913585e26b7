// The speech gate: cuts the microphone's 16 kHz audio into 512-sample frames, scores each with the
// voice activity model (or an energy gate), opens a turn with a pre-roll when enough speech frames
// follow each other, streams the turn's audio and closes it after the user's pause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace lumo::voice::audio {

// 512 samples at 16,000 Hz: 32 ms.
inline constexpr std::size_t kGateFrameSamples = 512;
inline constexpr std::uint32_t kGateFrameMs = 32;
// A frame whose judged level is strictly above this counts as speech when there is no model.
inline constexpr float kEnergyGateLevel = 0.02f;

// The voice activity model as the gate drives it. The model's own detector implements it; without
// one the gate scores frames by their energy.
class SpeechDetector {
 public:
  virtual ~SpeechDetector() = default;
  // The frame's speech probability in 0..1; the detector keeps its recurrent state between frames.
  virtual float speech_probability(std::span<const float> frame) = 0;
  // Back to the starting state, as for a new stream.
  virtual void reset() = 0;
};

// The in-process canceller's stage for this block: none (the system canceller or no cancelling),
// warming up, or settled.
enum class CancellerStage : std::uint8_t { None = 0, Warming = 1, Settled = 2 };

// The statistics of one turn, carried by the turn's end and by the statistics slot.
struct TurnStats {
  // Length in frames of every pause of 10 frames or more that ended in speech (at most 500), and
  // the speech frames counted when each began.
  std::vector<std::uint32_t> pauses;
  std::vector<std::uint32_t> speech_before_pause;
  // The lowest 31-frame mean probability seen at a speech frame.
  std::optional<float> lowest_window_mean;
  std::uint32_t opening_run = 0;
  float opening_rms = 0.0f;
  // Sum and count of the probabilities of all frames while open.
  float probability_sum = 0.0f;
  std::uint32_t frames = 0;
  // The quiet frames of the current (finally the last) silence, their probability sum and maximum.
  std::uint32_t end_quiet_frames = 0;
  float quiet_probability_sum = 0.0f;
  float quiet_probability_max = 0.0f;
  std::uint32_t speech_frames = 0;
  // The quiet run that closed the turn (0 while it is open).
  std::uint32_t end_quiet = 0;
  bool open = false;
  bool talk_key_used = false;
  bool no_echo_tail_at_opening = false;

  bool operator==(const TurnStats&) const = default;
};

// One of the gate's output events: the start of the user's turn, 16-bit little-endian PCM at
// 16 kHz (1,024 bytes for a full frame), or the end with the turn's statistics.
struct GateEvent {
  enum class Kind : std::uint8_t { ActivityStart, Audio, ActivityEnd };

  static GateEvent activity_start() { return GateEvent{Kind::ActivityStart, {}, {}}; }
  static GateEvent audio(std::vector<std::uint8_t> pcm) { return GateEvent{Kind::Audio, std::move(pcm), {}}; }
  static GateEvent activity_end(TurnStats stats) { return GateEvent{Kind::ActivityEnd, {}, std::move(stats)}; }

  Kind kind = Kind::Audio;
  std::vector<std::uint8_t> pcm;  // Audio only
  TurnStats stats;                // ActivityEnd only
};

// A closed-gate frame kept for the pre-roll.
struct LookbackFrame {
  std::vector<std::uint8_t> pcm;
  // Whether the residual threshold was known for this frame (1) or not (0), and the threshold.
  std::uint32_t threshold_known = 0;
  float threshold = 0.0f;
  std::uint64_t frame_index = 0;
  float probability = 0.0f;
  float rms = 0.0f;
};

// What the gate noted when a turn opened, for the "gate_open" record.
struct GateOpening {
  std::uint32_t run_frames = 0;
  float rms = 0.0f;
  // The model judged the raw microphone (no echo tail) at the opening.
  bool no_echo_tail = false;
};

// The barge-in measures of a turn that opened while the application's own audio was recent, in the
// order the barge-in record takes them.
struct BargeDiag {
  std::uint32_t raw_level_present = 0;
  float raw_level = 0.0f;
  std::uint32_t onset_ms = 0;           // the needed run in ms
  float onset_level = 0.0f;             // mean level of the run's frames above the residual threshold
  float expected_residual_level = 0.0f; // far level x leak
  float reference_level = 0.0f;         // far level
  std::uint32_t lead_in_ms = 0;
  std::uint32_t lead_in_over_residual = 0;
  std::uint32_t lead_in_speech_frames = 0;
  std::uint32_t strong_frames = 0;      // run frames that scored below the threshold
  bool speaker_rule = false;            // the echo-aware rule was in force
  bool warm_up = false;                 // the canceller had not converged yet

  bool operator==(const BargeDiag&) const = default;
};

// The frames judged since the last periodic "gate" record; the record is built from these and then
// they start again (the current speech run carries over).
struct GatePeriod {
  static constexpr std::size_t kMaxLevels = 4096;

  std::uint32_t frames_raw = 0;
  std::uint32_t frames_output = 0;
  std::uint32_t frames_far = 0;
  float max_score = 0.0f;
  std::uint32_t frames_speech = 0;
  std::uint32_t frames_quiet = 0;
  std::uint32_t speech_run = 0;
  std::uint32_t longest_speech_run = 0;
  std::uint32_t frames_open = 0;
  std::vector<float> raw_rms;
  std::vector<float> out_rms;
};

// The published copy of the open turn's statistics, which whoever ends a turn from outside the
// gate (mute, talk-key release, a reopened microphone) takes and reports. Empty until the first
// publication; after a take it holds an empty record.
struct GateStatsSlot {
  std::mutex mutex;
  std::optional<TurnStats> stats;
};

// The probabilities of the last 31 frames of the open turn with their running sum.
struct ProbabilityWindow {
  static constexpr std::size_t kFrames = 31;
  std::deque<float> values;
  float sum = 0.0f;

  void push(float p);
  void clear();
  bool full() const { return values.size() == kFrames; }
};

// One block's inputs, made by the microphone worker after echo cancelling and levelling.
struct GateBlock {
  // The canceller's output (or the resampled microphone without an in-process canceller), before
  // the leveller's gain.
  std::span<const float> output;
  // The same audio with the leveller's gain, when the leveller is on.
  std::optional<std::span<const float>> sent;
  // What the model judges: the raw microphone without echo tail, the output during it, silence
  // while the in-process canceller warms up.
  std::span<const float> judge;
  // The raw microphone during the echo tail once the in-process canceller has settled.
  std::optional<std::span<const float>> raw;
  bool speaker_recent = false;
  bool echo_tail = false;
  CancellerStage canceller = CancellerStage::None;
  bool converged = false;
  float far_level = 0.0f;
  std::uint64_t canceller_id = 0;
  std::uint8_t sensitivity = 1;  // 0 low, 1 medium, 2 high
  std::uint8_t patience = 1;     // pause_wait: 0 quick, 1 normal, 2 patient
  bool talk_key_held = false;
};

// The gate's whole state. The members marked "kept" survive `reset_speech_gate`.
struct GateState {
  explicit GateState(std::unique_ptr<SpeechDetector> detector = nullptr);

  std::vector<float> output_queue, judge_queue, raw_queue, sent_queue;
  // None: the energy gate scores the frames (kept, only reset).
  std::unique_ptr<SpeechDetector> detector;
  bool open = false;
  std::uint32_t run = 0;
  std::uint64_t run_start = 0;
  std::uint32_t quiet_run = 0;
  std::deque<LookbackFrame> lookback;
  TurnStats turn;
  std::uint64_t frame_index = 0;  // kept
  // Raw-microphone onsets during the echo tail (frame indices, 0 = none).
  std::uint64_t onset_start = 0;
  std::uint64_t last_onset = 0;
  std::uint32_t onset_count = 0;
  std::deque<bool> above;
  float above_level_sum = 0.0f;
  float raw_level_sum = 0.0f;
  std::uint32_t raw_frames = 0;
  std::uint32_t run_below = 0;
  std::uint32_t run_at_or_above = 0;
  std::uint32_t misses = 0;
  // The residual echo per unit of far level, the raw-to-far ratio and the residual average, all
  // learned for the canceller named by leak_id (kept).
  float leak = 0.3f;
  std::uint64_t leak_id = 0;
  float raw_ratio = 2.0f;
  float residual_average = 0.0f;
  std::deque<float> far_history;
  ProbabilityWindow window;  // kept
  bool no_echo_tail = false; // kept
  GatePeriod period;         // kept
  std::optional<GateOpening> pending_gate_record;  // kept
  // Copies of the last block's inputs.
  std::uint8_t patience = 1;
  bool talk_key_held = false;
  CancellerStage echo_state = CancellerStage::None;
  float far_level = 0.0f;
  bool converged = false;
  std::optional<BargeDiag> pending_echo_record;
  // Shared with whoever closes a turn from outside the gate; the voice run may hand in its own.
  std::shared_ptr<GateStatsSlot> stats_slot;
};

// The gate as the microphone worker and the pipeline thread share it: the state behind its lock.
// The worker holds the lock for one block; the pipeline takes it to reset the gate.
struct SharedGate {
  explicit SharedGate(GateState initial) : state(std::move(initial)) {}
  std::mutex lock;
  GateState state;
};

// Cuts and judges every complete frame of the queues after appending the block; returns the
// block's events in order. Called with the gate lock held.
std::vector<GateEvent> run_gate_block(GateState& gate, const GateBlock& block);

// Forgets the canceller's residual echo the gate learned (the leak, the raw-to-far ratio, the
// residual average) and the measures of the run in progress: the gate learns them again from
// the next frames, as for a new canceller.
void relearn_echo_leak(GateState& gate);

// Drops the queued audio, the pre-roll and any open turn (without an event: the caller ends the
// turn itself), and resets the model's state. The learned echo figures, the frame index, the
// probability window and the period counters stay.
void reset_speech_gate(GateState& gate);

// The patience in quiet frames for `pause_wait` (above 2 counts as 2) after `speech_frames`.
std::uint32_t patience_frames(std::uint8_t pause_wait, std::uint32_t speech_frames);

// The root mean square of the samples; 0 for none.
float frame_rms(std::span<const float> samples);

}  // namespace lumo::voice::audio
