#include "voice/audio/SpeechGate.h"

#include "voice/audio/GateRecords.h"

#include <algorithm>
#include <cmath>

namespace lumo::voice::audio {

namespace {

constexpr std::uint32_t kPreRollFrames = 12;
constexpr std::uint64_t kOnsetSpan = 40;
constexpr std::uint32_t kPauseFrames = 10;
constexpr std::size_t kMaxPauses = 500;
constexpr std::size_t kFarHistory = 20;
// An echo-tail frame the canceller brought below this share of the microphone's own level (8 dB
// down) is echo it took away, however speech-like the model finds what is left.
constexpr float kEchoTakenDownShare = 0.4f;

// The opening rule of one block: the run of passing frames needed, the probability threshold and
// whether the echo-aware judge applies.
struct OpeningRule {
  std::uint32_t needed = 2;
  float threshold = 0.5f;
  bool echo_aware = false;
};

OpeningRule choose_rule(const GateBlock& block) {
  const std::uint8_t sensitivity = std::min<std::uint8_t>(block.sensitivity, 2);
  if (!block.speaker_recent) return {2, 0.5f, false};
  if (block.canceller == CancellerStage::None) {
    // The system canceller (or none): stricter on a less sensitive device.
    constexpr OpeningRule by_sensitivity[] = {{5, 0.8f, false}, {3, 0.6f, false}, {2, 0.5f, false}};
    return by_sensitivity[sensitivity];
  }
  // ceil(400 ms / 32), ceil(250 ms / 32), ceil(160 ms / 32).
  constexpr std::uint32_t by_sensitivity[] = {13, 8, 5};
  return {block.converged ? by_sensitivity[sensitivity] : 13u, 0.5f, true};
}

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::vector<std::uint8_t> to_pcm(std::span<const float> frame) {
  std::vector<std::uint8_t> pcm(frame.size() * 2);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    // A sample that is not a number (a failing canceller) goes out as silence.
    const float sample_in = std::isnan(frame[i]) ? 0.0f : frame[i];
    const float clamped = std::clamp(sample_in, -1.0f, 1.0f) * 32767.0f;
    const auto sample = static_cast<std::int16_t>(std::clamp(clamped, -32768.0f, 32767.0f));
    const auto bits = static_cast<std::uint16_t>(sample);
    pcm[2 * i] = static_cast<std::uint8_t>(bits & 0xff);
    pcm[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
  return pcm;
}

// Scales a pre-roll frame that stood above its residual threshold down to that threshold.
void scale_pcm(std::vector<std::uint8_t>& pcm, double factor) {
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const auto bits = static_cast<std::uint16_t>(pcm[i] | (pcm[i + 1] << 8));
    const double scaled = std::round(static_cast<double>(static_cast<std::int16_t>(bits)) * factor);
    const auto sample = static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
    const auto out = static_cast<std::uint16_t>(sample);
    pcm[i] = static_cast<std::uint8_t>(out & 0xff);
    pcm[i + 1] = static_cast<std::uint8_t>(out >> 8);
  }
}

// Reads a sample queue frame by frame; what was read leaves the queue once, when the block is
// done, so a long block costs no more than short ones.
class QueueReader {
 public:
  explicit QueueReader(std::vector<float>& queue) : m_queue(queue) {}
  ~QueueReader() { m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(m_at)); }
  QueueReader(const QueueReader&) = delete;
  QueueReader& operator=(const QueueReader&) = delete;

  std::size_t left() const { return m_queue.size() - m_at; }
  // Up to `count` samples from the front.
  std::span<const float> take(std::size_t count) {
    count = std::min(count, left());
    const std::span<const float> out(m_queue.data() + m_at, count);
    m_at += count;
    return out;
  }

 private:
  std::vector<float>& m_queue;
  std::size_t m_at = 0;
};

void clear_run_measures(GateState& gate) {
  gate.above.clear();
  gate.above_level_sum = 0.0f;
  gate.raw_level_sum = 0.0f;
  gate.raw_frames = 0;
  gate.run_below = 0;
  gate.run_at_or_above = 0;
}

void append_block(GateState& gate, const GateBlock& block) {
  gate.output_queue.insert(gate.output_queue.end(), block.output.begin(), block.output.end());
  gate.judge_queue.insert(gate.judge_queue.end(), block.judge.begin(), block.judge.end());
  if (!block.raw) {
    gate.raw_queue.clear();
  } else {
    gate.raw_queue.insert(gate.raw_queue.end(), block.raw->begin(), block.raw->end());
    if (gate.raw_queue.size() != gate.output_queue.size()) gate.raw_queue.clear();
  }
  if (!block.sent) {
    gate.sent_queue.clear();
  } else {
    // Both queues must cut the same frames: when they drifted apart, the older samples go
    // unlevelled.
    const std::size_t older = gate.output_queue.size() - block.output.size();
    if (gate.sent_queue.size() != older)
      gate.sent_queue.assign(gate.output_queue.begin(), gate.output_queue.begin() + static_cast<std::ptrdiff_t>(older));
    gate.sent_queue.insert(gate.sent_queue.end(), block.sent->begin(), block.sent->end());
  }
}

void count_period(GateState& gate, const GateBlock& block, float p, float out_rms, std::optional<float> raw_rms) {
  GatePeriod& period = gate.period;
  if (gate.no_echo_tail)
    ++period.frames_raw;
  else
    ++period.frames_output;
  if (block.speaker_recent) ++period.frames_far;
  period.max_score = std::max(period.max_score, p);
  if (p >= 0.5f) {
    ++period.frames_speech;
    ++period.speech_run;
    period.longest_speech_run = std::max(period.longest_speech_run, period.speech_run);
  } else {
    period.speech_run = 0;
  }
  if (p < 0.35f) ++period.frames_quiet;
  if (period.out_rms.size() < GatePeriod::kMaxLevels) {
    period.out_rms.push_back(out_rms);
    if (raw_rms) period.raw_rms.push_back(*raw_rms);
  }
  if (gate.open) ++period.frames_open;
}

void open_gate_frame(GateState& gate, const OpeningRule& rule, float p, float main_rms,
                     std::vector<std::uint8_t> pcm, std::vector<GateEvent>& events) {
  events.push_back(GateEvent::audio(std::move(pcm)));
  TurnStats& turn = gate.turn;
  bool speech = p >= 0.35f;
  if (rule.echo_aware && gate.echo_state == CancellerStage::Settled &&
      main_rms > std::max(2.0f * gate.leak * gate.far_level, 0.005f))
    speech = true;
  turn.probability_sum += p;
  turn.frames += 1;
  gate.window.push(p);
  if (speech) {
    turn.end_quiet_frames = 0;
    turn.quiet_probability_sum = 0.0f;
    turn.quiet_probability_max = 0.0f;
    if (gate.window.full()) {
      const float mean = gate.window.sum / static_cast<float>(ProbabilityWindow::kFrames);
      turn.lowest_window_mean = turn.lowest_window_mean ? std::min(*turn.lowest_window_mean, mean) : mean;
    }
    if (gate.quiet_run >= kPauseFrames && turn.pauses.size() < kMaxPauses) {
      turn.pauses.push_back(gate.quiet_run);
      turn.speech_before_pause.push_back(turn.speech_frames);
    }
    gate.quiet_run = 0;
    turn.speech_frames += 1;
  } else {
    turn.end_quiet_frames += 1;
    turn.quiet_probability_sum += p;
    turn.quiet_probability_max = std::max(turn.quiet_probability_max, p);
    gate.quiet_run += 1;
  }
  turn.talk_key_used = turn.talk_key_used || gate.talk_key_held;
  const std::uint32_t patience = patience_frames(gate.patience, turn.speech_frames);
  if (!gate.talk_key_held && gate.quiet_run >= patience) {
    gate.open = false;
    gate.run = 0;
    gate.lookback.clear();
    turn.end_quiet = gate.quiet_run;
    turn.open = false;
    events.push_back(GateEvent::activity_end(std::move(turn)));
    gate.turn = TurnStats{};
    publish_gate_stats(gate);
  } else if (gate.quiet_run <= 1 || gate.quiet_run % 8 == 0) {
    publish_gate_stats(gate);
  }
}

// Whether the canceller took this echo-tail frame more than 8 dB below what the microphone heard.
// It does so to the application's own speech, yet what it leaves of a spoken word still sounds
// like speech to the model and is far louder than the residual learned from the quiet frames
// (those are the ones it cancels best); a second voice in the room it leaves nearly as loud as
// the microphone heard it. Without the microphone's frame there is nothing to compare with.
bool canceller_took_it_down(float main_rms, std::optional<float> raw_rms) {
  return raw_rms && main_rms <= kEchoTakenDownShare * *raw_rms;
}

void count_onset(GateState& gate, std::uint64_t frame, bool may_start_series) {
  if (gate.last_onset != 0 && frame - gate.last_onset <= kOnsetSpan) {
    gate.onset_count += 1;
  } else if (may_start_series) {
    gate.onset_start = frame;
    gate.onset_count = 1;
  } else {
    return;
  }
  gate.last_onset = frame;
}

void miss(GateState& gate) {
  if (gate.run == 0 || gate.misses > 2) {
    gate.run = 0;
    gate.misses = 0;
    clear_run_measures(gate);
  } else {
    gate.misses += 1;
  }
}

// The echo-aware judge of one closed-gate frame: the canceller's residual echo is learned from
// quiet frames, and a frame counts towards the run only when it stands out from that residual
// and the canceller did not take it far below what the microphone heard.
void echo_aware_frame(GateState& gate, const OpeningRule& rule, float p, float main_rms,
                      std::optional<float> raw_rms, float residual_threshold) {
  gate.far_history.push_back(gate.far_level);
  while (gate.far_history.size() > kFarHistory) gate.far_history.pop_front();
  if (gate.echo_state == CancellerStage::Warming) {
    miss(gate);
    return;
  }
  const float far = gate.far_level;
  const float far_max = *std::max_element(gate.far_history.begin(), gate.far_history.end());
  const bool raw_onset = raw_rms && *raw_rms > std::max(4.0f * gate.raw_ratio * far_max, 0.005f);
  const float strong_level = std::max(8.0f * gate.leak * far, 0.02f);
  const std::uint64_t frame = gate.frame_index;

  if (far > 0.003f && p < 0.3f) {
    const float r = std::min(main_rms / far, 2.0f);
    if (r >= gate.leak)
      gate.leak = std::min(gate.leak * 1.1f, r);
    else
      gate.leak += (r - gate.leak) * 0.3f;
    gate.residual_average += (main_rms - gate.residual_average) * 0.05f;
    if (raw_rms && !raw_onset)
      gate.raw_ratio = std::max(gate.raw_ratio * 0.99f, std::min(*raw_rms / std::max(far_max, 0.003f), 8.0f));
  }

  if (p < rule.threshold && main_rms <= strong_level) {
    if (raw_onset) count_onset(gate, frame, true);
    miss(gate);
    return;
  }
  const bool above = main_rms > residual_threshold && !canceller_took_it_down(main_rms, raw_rms);
  if (above || raw_onset) {
    const float learned_threshold = std::max(2.0f * gate.leak * far, 0.005f);
    count_onset(gate, frame, raw_onset || main_rms > 2.0f * learned_threshold);
  }
  if (gate.run == 0) gate.run_start = frame;
  gate.run += 1;
  gate.misses = 0;
  gate.above.push_back(above);
  while (gate.above.size() > rule.needed) gate.above.pop_front();
  if (above) gate.above_level_sum += main_rms;
  if (raw_rms) {
    gate.raw_level_sum += *raw_rms;
    gate.raw_frames += 1;
  }
  if (p < rule.threshold)
    gate.run_below += 1;
  else
    gate.run_at_or_above += 1;
}

void open_turn(GateState& gate, const OpeningRule& rule, bool speaker_recent, bool start_found,
               std::uint64_t start_frame, float main_rms, std::vector<GateEvent>& events) {
  if (start_found) {
    const std::uint64_t oldest = minus(start_frame, kPreRollFrames);
    while (!gate.lookback.empty() && gate.lookback.front().frame_index < oldest) gate.lookback.pop_front();
  }
  // Lead-in frames that stood above the residual echo are most likely echo: bring them down to it.
  for (LookbackFrame& frame : gate.lookback) {
    if (frame.frame_index >= start_frame) break;
    if (frame.threshold_known != 0 && frame.rms > frame.threshold)
      scale_pcm(frame.pcm, static_cast<double>(frame.threshold) / static_cast<double>(frame.rms));
  }
  // The lead-in (the frames before the start) with those above their threshold and those the
  // model took for speech, and the level of the run's own frames.
  std::uint32_t lead_in = 0;
  std::uint32_t lead_over = 0;
  std::uint32_t lead_speech = 0;
  float run_rms_sum = 0.0f;
  std::uint32_t run_count = 0;
  for (const LookbackFrame& frame : gate.lookback) {
    if (frame.frame_index < start_frame) {
      ++lead_in;
      if (frame.threshold_known != 0 && frame.rms > frame.threshold) ++lead_over;
      if (frame.probability >= 0.5f) ++lead_speech;
    } else {
      run_rms_sum += frame.rms;
      ++run_count;
    }
  }

  gate.open = true;
  gate.quiet_run = 0;
  gate.window.clear();
  gate.turn = TurnStats{};
  gate.turn.opening_run = gate.run;
  gate.turn.opening_rms = run_rms_sum / static_cast<float>(std::max<std::uint32_t>(run_count, 1));
  gate.turn.speech_frames = rule.needed;
  gate.turn.open = true;
  gate.turn.talk_key_used = gate.talk_key_held;
  gate.turn.no_echo_tail_at_opening = gate.no_echo_tail;
  gate.pending_gate_record = GateOpening{gate.run, gate.turn.opening_rms, gate.no_echo_tail};

  if (speaker_recent) {
    BargeDiag diag;
    const auto set_above = static_cast<std::uint32_t>(std::count(gate.above.begin(), gate.above.end(), true));
    if (rule.echo_aware) {
      diag.raw_level_present = gate.raw_frames > 0 ? 1 : 0;
      diag.raw_level = gate.raw_frames > 0 ? gate.raw_level_sum / static_cast<float>(gate.raw_frames) : 0.0f;
      diag.onset_level = set_above > 0 ? gate.above_level_sum / static_cast<float>(set_above) : 0.0f;
      diag.lead_in_over_residual = lead_over;
      diag.lead_in_speech_frames = lead_speech;
      diag.strong_frames = gate.run_below;
    } else {
      diag.onset_level = main_rms;
    }
    diag.onset_ms = rule.needed * kGateFrameMs;
    diag.expected_residual_level = gate.far_level * gate.leak;
    diag.reference_level = gate.far_level;
    diag.lead_in_ms = lead_in * kGateFrameMs;
    diag.speaker_rule = rule.echo_aware;
    diag.warm_up = !gate.converged;
    gate.pending_echo_record = diag;
  }

  gate.misses = 0;
  gate.onset_count = 0;
  clear_run_measures(gate);
  publish_gate_stats(gate);

  events.push_back(GateEvent::activity_start());
  for (LookbackFrame& frame : gate.lookback) events.push_back(GateEvent::audio(std::move(frame.pcm)));
  gate.lookback.clear();
}

void closed_gate_frame(GateState& gate, const OpeningRule& rule, bool speaker_recent, float p, float main_rms,
                       std::optional<float> raw_rms, std::vector<std::uint8_t> pcm,
                       std::vector<GateEvent>& events) {
  const std::uint64_t frame = gate.frame_index;
  const float residual_threshold = std::max(2.0f * gate.leak * gate.far_level, 0.005f);
  LookbackFrame kept;
  kept.pcm = std::move(pcm);
  kept.threshold_known = rule.echo_aware ? 1 : 0;
  kept.threshold = rule.echo_aware ? residual_threshold : 0.0f;
  kept.frame_index = frame;
  kept.probability = p;
  kept.rms = main_rms;
  gate.lookback.push_back(std::move(kept));

  bool opens = false;
  if (rule.echo_aware) {
    echo_aware_frame(gate, rule, p, main_rms, raw_rms, residual_threshold);
    const auto set_above = static_cast<std::uint32_t>(std::count(gate.above.begin(), gate.above.end(), true));
    opens = gate.run >= rule.needed && 2 * set_above >= rule.needed && gate.run_at_or_above >= 2;
    if (!opens) gate.run = std::min(gate.run, rule.needed - 1);
  } else {
    if (p >= rule.threshold) {
      if (gate.run == 0) gate.run_start = frame;
      gate.run += 1;
    } else {
      gate.run = 0;
    }
    opens = gate.run >= rule.needed;
  }

  // How far back the pre-roll reaches: the run's start, or an onset series the raw microphone
  // heard shortly before, with 12 frames before that.
  std::optional<std::uint64_t> run_from;
  if (rule.echo_aware && gate.run > 0)
    run_from = std::max(minus(frame + 1, 2 * static_cast<std::uint64_t>(rule.needed) + 2), gate.run_start);
  std::optional<std::uint64_t> onset_from;
  if (gate.last_onset != 0 && frame - gate.last_onset <= kOnsetSpan && gate.onset_count > 0)
    onset_from = std::max(minus(frame, 46), gate.onset_start);
  std::uint64_t start_frame = gate.run_start;
  std::size_t keep = kPreRollFrames;
  const bool start_found = run_from || onset_from;
  if (start_found) {
    start_frame = run_from && onset_from ? std::min(*run_from, *onset_from) : run_from ? *run_from : *onset_from;
    keep = static_cast<std::size_t>(minus(frame + 1, start_frame)) + kPreRollFrames;
  }
  while (gate.lookback.size() > keep) gate.lookback.pop_front();

  if (opens) open_turn(gate, rule, speaker_recent, start_found, start_frame, main_rms, events);
}

}  // namespace

void ProbabilityWindow::push(float p) {
  values.push_back(p);
  sum += p;
  if (values.size() > kFrames) {
    sum -= values.front();
    values.pop_front();
  }
}

void ProbabilityWindow::clear() {
  values.clear();
  sum = 0.0f;
}

GateState::GateState(std::unique_ptr<SpeechDetector> model)
    : detector(std::move(model)), stats_slot(std::make_shared<GateStatsSlot>()) {}

float frame_rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

std::uint32_t patience_frames(std::uint8_t pause_wait, std::uint32_t speech_frames) {
  // Frames of quiet before the turn closes: longer for a more patient setting and for a user who
  // has already talked for a while (63 frames is about 2 s, 250 about 8 s).
  constexpr std::uint32_t table[3][3] = {{19, 42, 52}, {24, 56, 69}, {31, 72, 88}};
  const std::size_t row = std::min<std::size_t>(pause_wait, 2);
  const std::size_t column = speech_frames < 63 ? 0 : speech_frames < 250 ? 1 : 2;
  return table[row][column];
}

void relearn_echo_leak(GateState& gate) {
  gate.leak = 0.3f;
  gate.raw_ratio = 2.0f;
  gate.residual_average = 0.0f;
  gate.far_history.clear();
  gate.misses = 0;
  clear_run_measures(gate);
}

void reset_speech_gate(GateState& gate) {
  gate.output_queue.clear();
  gate.judge_queue.clear();
  gate.raw_queue.clear();
  gate.sent_queue.clear();
  gate.lookback.clear();
  gate.open = false;
  gate.run = 0;
  gate.run_start = 0;
  gate.quiet_run = 0;
  gate.turn = TurnStats{};
  clear_run_measures(gate);
  gate.misses = 0;
  gate.onset_start = 0;
  gate.last_onset = 0;
  gate.onset_count = 0;
  gate.pending_echo_record.reset();
  if (gate.detector) gate.detector->reset();
}

std::vector<GateEvent> run_gate_block(GateState& gate, const GateBlock& block) {
  const bool in_process = block.canceller != CancellerStage::None;
  if (in_process && block.canceller_id != gate.leak_id) {
    // A new canceller leaves a different residual: learn it again.
    relearn_echo_leak(gate);
    gate.leak_id = block.canceller_id;
  }
  gate.far_level = block.far_level;
  gate.converged = block.converged;
  gate.echo_state = block.canceller;
  gate.patience = block.patience;
  gate.talk_key_held = block.talk_key_held;
  const OpeningRule rule = choose_rule(block);
  if (in_process) {
    // When the echo tail just ended the model switches from the canceller's output back to the
    // raw microphone: start it fresh on that stream.
    if (!block.echo_tail && !gate.no_echo_tail && !gate.open && gate.detector) gate.detector->reset();
    gate.no_echo_tail = !block.echo_tail;
  }
  append_block(gate, block);

  std::vector<GateEvent> events;
  QueueReader output_reader(gate.output_queue), sent_reader(gate.sent_queue), judge_reader(gate.judge_queue),
      raw_reader(gate.raw_queue);
  while (output_reader.left() >= kGateFrameSamples) {
    const std::span<const float> main = output_reader.take(kGateFrameSamples);
    const bool has_sent = sent_reader.left() >= kGateFrameSamples;
    const std::span<const float> sent = has_sent ? sent_reader.take(kGateFrameSamples) : std::span<const float>();
    const std::span<const float> judge = judge_reader.take(kGateFrameSamples);
    const bool has_raw = raw_reader.left() >= kGateFrameSamples;
    const std::span<const float> raw = has_raw ? raw_reader.take(kGateFrameSamples) : std::span<const float>();

    const bool judge_given = judge.size() == kGateFrameSamples;
    const std::span<const float> judged = judge_given ? judge : main;
    float p = 0.0f;
    if (gate.detector)
      p = gate.detector->speech_probability(judged);
    else
      p = frame_rms(judged) > kEnergyGateLevel ? 1.0f : 0.0f;
    gate.frame_index += 1;

    const float main_rms = frame_rms(main);
    std::optional<float> raw_rms;
    if (has_raw)
      raw_rms = frame_rms(raw);
    // Without the echo tail the judged frame is the raw microphone.
    const std::optional<float> raw_level =
        raw_rms ? raw_rms : (gate.no_echo_tail && judge_given ? std::optional<float>(frame_rms(judge)) : std::nullopt);
    count_period(gate, block, p, main_rms, raw_level);

    std::vector<std::uint8_t> pcm = to_pcm(has_sent ? sent : main);
    if (gate.open)
      open_gate_frame(gate, rule, p, main_rms, std::move(pcm), events);
    else
      closed_gate_frame(gate, rule, block.speaker_recent, p, main_rms, raw_rms, std::move(pcm), events);
  }
  return events;
}

}  // namespace lumo::voice::audio
