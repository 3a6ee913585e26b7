#include "voice/audio/SpeechGate.h"

#include "voice/audio/GateRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <latch>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace lumo::voice::audio {
namespace {

// Scores frames from a script, so each test says exactly what the model would have said.
struct Script {
  std::deque<float> probabilities;
  int resets = 0;
  std::size_t frames_judged = 0;
  std::vector<float> last_frame;
};

class ScriptedDetector final : public SpeechDetector {
 public:
  explicit ScriptedDetector(Script& script) : m_script(script) {}
  float speech_probability(std::span<const float> frame) override {
    ++m_script.frames_judged;
    m_script.last_frame.assign(frame.begin(), frame.end());
    if (m_script.probabilities.empty()) return 0.0f;
    const float p = m_script.probabilities.front();
    m_script.probabilities.pop_front();
    return p;
  }
  void reset() override { ++m_script.resets; }

 private:
  Script& m_script;
};

GateState scripted_gate(Script& script) { return GateState(std::make_unique<ScriptedDetector>(script)); }

struct Feed {
  GateBlock block;  // inputs other than the samples
  float level = 0.05f;
  float probability = 0.0f;
};

// Feeds one block of `frames` frames of constant `level`, each scored `probability` by the script.
std::vector<GateEvent> feed(GateState& gate, Script* script, std::size_t frames, float level, float probability,
                            GateBlock inputs = {}) {
  std::vector<float> samples(frames * kGateFrameSamples, level);
  if (script)
    for (std::size_t i = 0; i < frames; ++i) script->probabilities.push_back(probability);
  inputs.output = samples;
  inputs.judge = samples;
  return run_gate_block(gate, inputs);
}

std::size_t count_kind(const std::vector<GateEvent>& events, GateEvent::Kind kind) {
  std::size_t n = 0;
  for (const GateEvent& event : events) n += event.kind == kind ? 1 : 0;
  return n;
}

std::int16_t first_sample(const GateEvent& event) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(event.pcm.at(0) | (event.pcm.at(1) << 8)));
}

// Feeds frames one at a time until the gate opens; the number of frames it took, or 0.
std::size_t frames_to_open(GateState& gate, Script* script, std::size_t limit, float level, float probability,
                           const GateBlock& inputs = {}) {
  for (std::size_t i = 1; i <= limit; ++i) {
    const std::vector<GateEvent> events = feed(gate, script, 1, level, probability, inputs);
    if (count_kind(events, GateEvent::Kind::ActivityStart) > 0) return i;
  }
  return 0;
}

TEST(SpeechGate, EnergyGateNeedsALevelStrictlyAboveTwoHundredths) {
  struct Row {
    float level;
    bool opens;
  };
  const Row rows[] = {{0.0f, false}, {0.006f, false}, {0.02f, false}, {0.0201f, true}, {0.3f, true}};
  for (const Row& row : rows) {
    GateState gate;
    const std::vector<GateEvent> events = feed(gate, nullptr, 2, row.level, 0.0f);
    EXPECT_EQ(count_kind(events, GateEvent::Kind::ActivityStart), row.opens ? 1u : 0u) << row.level;
    EXPECT_FLOAT_EQ(gate.period.max_score, row.opens ? 1.0f : 0.0f) << row.level;
  }
}

TEST(SpeechGate, TwoSpeechFramesOpenWithTwelveFramesOfPreRollEndingWithTheCurrentFrame) {
  Script script;
  GateState gate = scripted_gate(script);
  // Frame k (1-based) carries level k / 1000, so the pre-roll's frames can be told apart.
  for (int k = 1; k <= 20; ++k) EXPECT_TRUE(feed(gate, &script, 1, 0.001f * static_cast<float>(k), 0.1f).empty());
  EXPECT_TRUE(feed(gate, &script, 1, 0.021f, 0.5f).empty());
  const std::vector<GateEvent> events = feed(gate, &script, 1, 0.022f, 0.5f);
  ASSERT_EQ(events.size(), 13u);
  EXPECT_EQ(events[0].kind, GateEvent::Kind::ActivityStart);
  for (std::size_t i = 1; i < events.size(); ++i) {
    ASSERT_EQ(events[i].kind, GateEvent::Kind::Audio);
    ASSERT_EQ(events[i].pcm.size(), 1024u);
    // Frames 11 to 22: the last twelve, oldest first.
    const auto expected = static_cast<std::int16_t>(0.001f * static_cast<float>(10 + i) * 32767.0f);
    EXPECT_EQ(first_sample(events[i]), expected) << i;
  }
  EXPECT_TRUE(gate.open);
  EXPECT_TRUE(gate.lookback.empty());
  EXPECT_EQ(gate.turn.opening_run, 2u);
  EXPECT_EQ(gate.turn.speech_frames, 2u);
  EXPECT_TRUE(gate.turn.open);
  ASSERT_TRUE(gate.pending_gate_record);
  EXPECT_EQ(gate.pending_gate_record->run_frames, 2u);
  EXPECT_FLOAT_EQ(gate.pending_gate_record->rms, 0.0215f);
  // The application was not heard: no barge-in measures.
  EXPECT_FALSE(gate.pending_echo_record);
  // While open every frame goes out as audio.
  const std::vector<GateEvent> open_events = feed(gate, &script, 3, 0.2f, 0.9f);
  EXPECT_EQ(count_kind(open_events, GateEvent::Kind::Audio), 3u);
}

TEST(SpeechGate, PcmIsClampedScaledTruncatedLittleEndian) {
  GateState gate;
  std::vector<float> samples(kGateFrameSamples, 0.3f);
  const float heads[] = {0.5f, -0.5f, 1.5f, -1.5f, 0.25f, -1.0f, 0.0f, 0.3f};
  std::copy(std::begin(heads), std::end(heads), samples.begin());
  GateBlock block;
  block.output = samples;
  block.judge = samples;
  run_gate_block(gate, block);
  const std::vector<GateEvent> events = run_gate_block(gate, block);
  ASSERT_EQ(events.size(), 3u);  // opened on the second frame: the start and both frames
  const std::vector<std::uint8_t>& pcm = events.back().pcm;
  ASSERT_EQ(pcm.size(), 1024u);
  // 16383.5 -> 16383, -16383.5 -> -16383, clamped to +-32767, 8191.75 -> 8191, -32767, 0, 9830.1 -> 9830.
  const std::uint8_t expected[] = {0xFF, 0x3F, 0x01, 0xC0, 0xFF, 0x7F, 0x01, 0x80,
                                   0xFF, 0x1F, 0x01, 0x80, 0x00, 0x00, 0x66, 0x26};
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(pcm[i], expected[i]) << i;
  // The frame before it in the pre-roll is the first block's frame, the same audio.
  EXPECT_EQ(events[events.size() - 2].pcm, pcm);
}

TEST(SpeechGate, LevelledAudioIsSentWhileTheUnlevelledOutputIsJudged) {
  GateState gate;
  std::vector<float> output(2 * kGateFrameSamples, 0.1f);
  std::vector<float> sent(2 * kGateFrameSamples, 0.4f);
  sent[kGateFrameSamples + 1] = std::nanf("");
  sent[kGateFrameSamples + 2] = -std::numeric_limits<float>::infinity();
  GateBlock block;
  block.output = output;
  block.judge = output;
  block.sent = std::span<const float>(sent);
  const std::vector<GateEvent> events = run_gate_block(gate, block);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(first_sample(events[1]), static_cast<std::int16_t>(0.4f * 32767.0f));
  // Not a number goes out as silence, an infinity as the clamped limit.
  EXPECT_EQ(std::vector<std::uint8_t>(events[2].pcm.begin() + 2, events[2].pcm.begin() + 6),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0x80}));
  EXPECT_FLOAT_EQ(gate.turn.opening_rms, 0.1f);
  // A block without levelled samples sends the output itself.
  const std::vector<GateEvent> plain = feed(gate, nullptr, 1, 0.1f, 0.0f);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(first_sample(plain[0]), static_cast<std::int16_t>(0.1f * 32767.0f));
}

TEST(SpeechGate, SamplesShortOfAFrameWaitForTheNextBlock) {
  Script script;
  GateState gate = scripted_gate(script);
  std::vector<float> samples(1000, 0.01f);
  GateBlock block;
  block.output = samples;
  block.judge = samples;
  run_gate_block(gate, block);
  EXPECT_EQ(script.frames_judged, 1u);
  EXPECT_EQ(gate.frame_index, 1u);
  EXPECT_EQ(gate.output_queue.size(), 488u);
  std::vector<float> more(24, 0.01f);
  block.output = more;
  block.judge = more;
  run_gate_block(gate, block);
  EXPECT_EQ(script.frames_judged, 2u);
  EXPECT_TRUE(gate.output_queue.empty());
}

// Opens a turn (2 speech frames), brings its speech frames to `speech`, then counts the quiet
// frames until it closes (0 when it never closes within 200).
std::uint32_t quiet_frames_to_close(std::uint8_t pause_wait, std::uint32_t speech, bool talk_key_held = false) {
  Script script;
  GateState gate = scripted_gate(script);
  GateBlock inputs;
  inputs.patience = pause_wait;
  inputs.talk_key_held = talk_key_held;
  feed(gate, &script, 2, 0.2f, 0.9f, inputs);
  if (!gate.open) return 0;
  feed(gate, &script, speech - 2, 0.2f, 0.9f, inputs);
  for (std::uint32_t quiet = 1; quiet <= 200; ++quiet) {
    const std::vector<GateEvent> events = feed(gate, &script, 1, 0.001f, 0.1f, inputs);
    if (count_kind(events, GateEvent::Kind::ActivityEnd) > 0) {
      EXPECT_EQ(events.back().kind, GateEvent::Kind::ActivityEnd);
      EXPECT_EQ(events.back().stats.end_quiet, quiet);
      EXPECT_EQ(events.back().stats.speech_frames, speech);
      EXPECT_FALSE(events.back().stats.open);
      EXPECT_FALSE(gate.open);
      return quiet;
    }
  }
  return 0;
}

TEST(SpeechGate, PatienceByPauseWaitAndSpeechSoFar) {
  struct Row {
    std::uint8_t pause_wait;
    std::uint32_t speech;
    std::uint32_t quiet;
  };
  const Row rows[] = {
      {0, 10, 19},  {0, 62, 19},  {0, 63, 42},  {0, 249, 42}, {0, 250, 52},
      {1, 10, 24},  {1, 62, 24},  {1, 63, 56},  {1, 249, 56}, {1, 250, 69},
      {2, 10, 31},  {2, 63, 72},  {2, 250, 88}, {3, 10, 31},  {7, 250, 88},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(patience_frames(row.pause_wait, row.speech), row.quiet) << int(row.pause_wait) << " " << row.speech;
    EXPECT_EQ(quiet_frames_to_close(row.pause_wait, row.speech), row.quiet)
        << int(row.pause_wait) << " " << row.speech;
  }
  // With the talk key held the turn never closes by patience.
  EXPECT_EQ(quiet_frames_to_close(1, 10, true), 0u);
}

TEST(SpeechGate, PausesOfTenFramesOrMoreAreListedWithTheSpeechBeforeThem) {
  Script script;
  GateState gate = scripted_gate(script);
  GateBlock inputs;
  inputs.patience = 2;
  feed(gate, &script, 5, 0.2f, 0.9f, inputs);  // opens at 2, then 3 speech frames: 5
  feed(gate, &script, 9, 0.001f, 0.2f, inputs);
  feed(gate, &script, 1, 0.2f, 0.9f, inputs);
  EXPECT_TRUE(gate.turn.pauses.empty());
  feed(gate, &script, 10, 0.001f, 0.34f, inputs);
  feed(gate, &script, 1, 0.2f, 0.35f, inputs);  // 0.35 is speech inside a turn
  ASSERT_EQ(gate.turn.pauses, std::vector<std::uint32_t>{10});
  EXPECT_EQ(gate.turn.speech_before_pause, std::vector<std::uint32_t>{6});
  EXPECT_EQ(gate.turn.speech_frames, 7u);
  EXPECT_EQ(gate.turn.end_quiet_frames, 0u);
  // The quiet frames of the current silence, their sum and maximum.
  feed(gate, &script, 1, 0.001f, 0.1f, inputs);
  feed(gate, &script, 1, 0.001f, 0.3f, inputs);
  EXPECT_EQ(gate.turn.end_quiet_frames, 2u);
  EXPECT_NEAR(gate.turn.quiet_probability_sum, 0.4f, 1e-6);
  EXPECT_FLOAT_EQ(gate.turn.quiet_probability_max, 0.3f);
  EXPECT_EQ(gate.turn.frames, 3u + 9 + 1 + 10 + 1 + 2);

  // At 500 pauses the list stops growing.
  gate.turn.pauses.assign(500, 12);
  gate.turn.speech_before_pause.assign(500, 1);
  feed(gate, &script, 10, 0.001f, 0.1f, inputs);
  feed(gate, &script, 1, 0.2f, 0.9f, inputs);
  EXPECT_EQ(gate.turn.pauses.size(), 500u);
  EXPECT_EQ(gate.turn.speech_before_pause.size(), 500u);
}

TEST(SpeechGate, LowestWindowMeanNeedsThirtyOneFramesOfTheTurn) {
  Script script;
  GateState gate = scripted_gate(script);
  feed(gate, &script, 2, 0.2f, 0.9f);
  feed(gate, &script, 30, 0.2f, 0.9f);
  EXPECT_FALSE(gate.turn.lowest_window_mean);
  feed(gate, &script, 1, 0.2f, 0.9f);  // the 31st frame after the opening
  ASSERT_TRUE(gate.turn.lowest_window_mean);
  EXPECT_NEAR(*gate.turn.lowest_window_mean, 0.9f, 1e-5);
  feed(gate, &script, 5, 0.2f, 0.4f);
  EXPECT_NEAR(*gate.turn.lowest_window_mean, (26 * 0.9f + 5 * 0.4f) / 31, 1e-5);
}

TEST(SpeechGate, SystemCancellerWithTheSpeakerRecentIsStricterOnALessSensitiveDevice) {
  struct Row {
    std::uint8_t sensitivity;
    float probability;
    std::size_t opens_after;  // 0: stays shut for 20 frames
  };
  const Row rows[] = {{0, 0.79f, 0}, {0, 0.8f, 5}, {1, 0.59f, 0}, {1, 0.6f, 3},
                      {2, 0.49f, 0}, {2, 0.5f, 2}, {7, 0.5f, 2}};
  for (const Row& row : rows) {
    Script script;
    GateState gate = scripted_gate(script);
    GateBlock inputs;
    inputs.speaker_recent = true;
    inputs.sensitivity = row.sensitivity;
    EXPECT_EQ(frames_to_open(gate, &script, 20, 0.2f, row.probability, inputs), row.opens_after)
        << int(row.sensitivity) << " " << row.probability;
    if (row.opens_after != 0) {
      // The barge-in measures of the plain rule: its counts stay 0.
      ASSERT_TRUE(gate.pending_echo_record);
      EXPECT_EQ(gate.pending_echo_record->onset_ms, row.opens_after * 32);
      EXPECT_FALSE(gate.pending_echo_record->speaker_rule);
      EXPECT_FLOAT_EQ(gate.pending_echo_record->onset_level, 0.2f);
      EXPECT_EQ(gate.pending_echo_record->strong_frames, 0u);
      EXPECT_EQ(gate.pending_echo_record->lead_in_speech_frames, 0u);
    }
  }
}

GateBlock echo_inputs(bool converged, std::uint8_t sensitivity, float far_level, CancellerStage stage) {
  GateBlock inputs;
  inputs.speaker_recent = true;
  inputs.echo_tail = true;
  inputs.canceller = stage;
  inputs.converged = converged;
  inputs.far_level = far_level;
  inputs.canceller_id = 7;
  inputs.sensitivity = sensitivity;
  return inputs;
}

TEST(SpeechGate, EchoAwareRuleNeedsALongerRunWhileTheCancellerConverges) {
  struct Row {
    bool converged;
    std::uint8_t sensitivity;
    std::size_t opens_after;
  };
  const Row rows[] = {{false, 2, 13}, {false, 0, 13}, {true, 0, 13}, {true, 1, 8}, {true, 2, 5}};
  for (const Row& row : rows) {
    Script script;
    GateState gate = scripted_gate(script);
    const GateBlock inputs = echo_inputs(row.converged, row.sensitivity, 0.0f, CancellerStage::Settled);
    EXPECT_EQ(frames_to_open(gate, &script, 30, 0.2f, 0.9f, inputs), row.opens_after)
        << row.converged << " " << int(row.sensitivity);
    ASSERT_TRUE(gate.pending_echo_record);
    EXPECT_TRUE(gate.pending_echo_record->speaker_rule);
    EXPECT_EQ(gate.pending_echo_record->warm_up, !row.converged);
    EXPECT_EQ(gate.pending_echo_record->onset_ms, row.opens_after * 32);
    EXPECT_FLOAT_EQ(gate.pending_echo_record->onset_level, 0.2f);
  }
}

TEST(SpeechGate, EchoAwareRuleNeverOpensWhileTheCancellerWarmsUp) {
  Script script;
  GateState gate = scripted_gate(script);
  const GateBlock inputs = echo_inputs(true, 2, 0.0f, CancellerStage::Warming);
  EXPECT_EQ(frames_to_open(gate, &script, 40, 0.4f, 1.0f, inputs), 0u);
  // The lookback is still trimmed to the pre-roll.
  EXPECT_EQ(gate.lookback.size(), 12u);
}

TEST(SpeechGate, ResidualEchoOfTheApplicationStaysShutAndTheUserBargesIn) {
  GateState gate;  // the energy gate, judging the canceller's output during the echo tail
  GateBlock inputs = echo_inputs(true, 1, 0.1f, CancellerStage::Settled);
  // The application's speech at far level 0.1 leaves a residual of 0.015 (energy says quiet)...
  EXPECT_EQ(frames_to_open(gate, nullptr, 60, 0.015f, 0.0f, inputs), 0u);
  // ... and the leak learned from it settles near the residual's share of the far level.
  EXPECT_NEAR(gate.leak, 0.15f, 0.01f);
  EXPECT_NEAR(gate.residual_average, 0.015f, 0.005f);
  EXPECT_EQ(gate.period.frames_far, 60u);
  // A louder residual that the energy gate calls speech, but not above the residual threshold
  // (2 x leak x far, about 0.03): still shut.
  EXPECT_EQ(frames_to_open(gate, nullptr, 30, 0.025f, 0.0f, inputs), 0u);
  EXPECT_EQ(frames_to_open(gate, nullptr, 5, 0.015f, 0.0f, inputs), 0u);
  // The user speaks over it.
  EXPECT_EQ(frames_to_open(gate, nullptr, 30, 0.3f, 0.0f, inputs), 8u);
  ASSERT_TRUE(gate.pending_echo_record);
  EXPECT_NEAR(gate.pending_echo_record->expected_residual_level, 0.1f * gate.leak, 1e-6);
  EXPECT_FLOAT_EQ(gate.pending_echo_record->reference_level, 0.1f);
  EXPECT_EQ(gate.pending_echo_record->strong_frames, 0u);
  EXPECT_FALSE(gate.no_echo_tail);
  ASSERT_TRUE(gate.pending_gate_record);
  EXPECT_FALSE(gate.pending_gate_record->no_echo_tail);
}

// One frame as the microphone worker measured it while the application's reply played through a
// room with no canceller of its own and came back into the microphone some 30 ms later: the
// canceller's output level, the raw microphone's level, the far level and the model's score of
// the output.
struct HeardFrame {
  float output;
  float raw;
  float far;
  float p;
};

// The gate of that room once a first reply has settled it (converged, medium sensitivity: a run
// of 8 frames opens).
struct HeardRoom {
  Script script;
  GateState gate = scripted_gate(script);
  GateBlock inputs = echo_inputs(true, 1, 0.0f, CancellerStage::Settled);

  HeardRoom() {
    // The canceller takes the first reply some 45 dB down: the leak learned from its quiet
    // frames falls to about 0.005, and the residual threshold to its floor.
    const std::vector<HeardFrame> first_reply(100, {0.0005f, 0.09f, 0.1f, 0.05f});
    EXPECT_EQ(play(first_reply), 0u);
    EXPECT_LT(gate.leak, 0.01f);
  }

  // Feeds the frames one block each; the 1-based frame that opened a turn, or 0.
  std::size_t play(std::span<const HeardFrame> frames) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      std::vector<float> output(kGateFrameSamples, frames[i].output);
      std::vector<float> raw(kGateFrameSamples, frames[i].raw);
      script.probabilities.push_back(frames[i].p);
      inputs.output = output;
      inputs.judge = output;
      inputs.raw = std::span<const float>(raw);
      inputs.far_level = frames[i].far;
      if (count_kind(run_gate_block(gate, inputs), GateEvent::Kind::ActivityStart) > 0) return i + 1;
    }
    return 0;
  }
};

TEST(SpeechGate, WhatTheCancellerLeavesOfTheAppsOwnWordsStaysShutWhileASecondVoiceOpens) {
  // The first words of the next reply: what is left of them scores 0.6 to 0.95 at 16 to 21 dB
  // below the microphone, four frames in a row above the residual threshold's floor.
  const HeardFrame reply_start[] = {
      {0.00343f, 0.01307f, 0.0762f, 0.04f}, {0.00166f, 0.02354f, 0.125f, 0.04f},  {0.00766f, 0.08309f, 0.09115f, 0.06f},
      {0.00161f, 0.09768f, 0.06645f, 0.01f}, {0.00014f, 1e-05f, 0.04844f, 0.0f},   {0.00121f, 0.00964f, 0.07525f, 0.01f},
      {0.00158f, 0.02014f, 0.2048f, 0.02f},  {0.00652f, 0.07078f, 0.1842f, 0.42f},  {0.02358f, 0.2049f, 0.1719f, 0.95f},
      {0.02577f, 0.1864f, 0.1253f, 0.87f},   {0.01053f, 0.1167f, 0.0822f, 0.72f},   {0.00743f, 0.0478f, 0.05393f, 0.63f},
      {0.0039f, 0.02531f, 0.04368f, 0.75f},  {0.00346f, 0.02195f, 0.03185f, 0.81f}, {0.00124f, 0.01301f, 0.02688f, 0.71f},
      {0.0026f, 0.01803f, 0.04897f, 0.64f},
  };
  // A word of the reply fading out: 12 to 16 dB down, one frame louder than 0.02.
  const HeardFrame word_end[] = {
      {0.00015f, 0.00882f, 0.07632f, 0.13f}, {0.00104f, 0.02338f, 0.1374f, 0.2f},  {0.00241f, 0.06218f, 0.1084f, 0.48f},
      {0.00183f, 0.122f, 0.1173f, 0.27f},    {0.02064f, 0.1178f, 0.0927f, 0.41f},  {0.01688f, 0.1118f, 0.08656f, 0.62f},
      {0.0155f, 0.0954f, 0.06311f, 0.73f},   {0.00957f, 0.07482f, 0.046f, 0.73f},  {0.00434f, 0.04392f, 0.03018f, 0.69f},
      {0.0036f, 0.02328f, 0.022f, 0.83f},    {0.00584f, 0.02493f, 0.01905f, 0.94f}, {0.00259f, 0.01064f, 0.01389f, 0.69f},
  };
  const std::pair<const char*, std::span<const HeardFrame>> echoes[] = {{"the reply's first words", reply_start},
                                                                        {"a word's end", word_end}};
  for (const auto& [name, frames] : echoes) {
    HeardRoom room;
    EXPECT_EQ(room.play(frames), 0u) << name << " opened the gate";
    EXPECT_FALSE(room.gate.open) << name;
  }

  // The reply with the user speaking over it from the fourth frame: a first burst the model
  // doubts, then her words, which the canceller leaves about as loud as the microphone heard them.
  const HeardFrame barge_in[] = {
      {0.00236f, 0.1675f, 0.09534f, 0.02f}, {0.00046f, 0.1479f, 0.0695f, 0.01f},   {0.00139f, 0.09692f, 0.05067f, 0.03f},
      {0.03264f, 0.1296f, 0.03694f, 0.07f}, {0.08224f, 0.2218f, 0.02693f, 0.23f},  {0.1197f, 0.1795f, 0.02893f, 0.51f},
      {0.08054f, 0.101f, 0.07505f, 0.44f},  {0.03203f, 0.01774f, 0.1277f, 0.31f},  {0.01482f, 0.05006f, 0.1298f, 0.18f},
      {0.00807f, 0.1055f, 0.1112f, 0.07f},  {0.00194f, 0.1266f, 0.089f, 0.02f},    {0.00089f, 0.1099f, 0.08816f, 0.01f},
      {0.0004f, 0.1039f, 0.06427f, 0.01f},  {0.00016f, 0.08524f, 0.04685f, 0.0f},  {3e-05f, 0.0508f, 0.03416f, 0.0f},
      {4e-05f, 0.02083f, 0.02241f, 0.0f},   {0.0001f, 0.03525f, 0.01975f, 0.0f},   {0.02121f, 0.08985f, 0.0144f, 0.05f},
      {0.1164f, 0.1786f, 0.0105f, 0.75f},   {0.1778f, 0.1749f, 0.00765f, 0.88f},   {0.1203f, 0.1174f, 0.00502f, 0.93f},
      {0.1031f, 0.1031f, 0.00366f, 0.91f},  {0.06838f, 0.0509f, 0.00267f, 0.93f},  {2e-05f, 0.00562f, 0.00194f, 0.09f},
      {0.01824f, 0.02112f, 0.00142f, 0.6f}, {0.06214f, 0.09254f, 0.00093f, 0.97f},
  };
  HeardRoom room;
  // It opens on the 26th frame, the eighth of the run her words make.
  EXPECT_EQ(room.play(barge_in), 26u);
  ASSERT_TRUE(room.gate.pending_echo_record);
  EXPECT_TRUE(room.gate.pending_echo_record->speaker_rule);
  EXPECT_EQ(room.gate.pending_echo_record->onset_ms, 8u * 32);
}

TEST(SpeechGate, LeadInFramesAboveTheResidualThresholdAreScaledDownToIt) {
  Script script;
  GateState gate = scripted_gate(script);
  // Far level 0.002 is too low to learn from: the residual threshold stays at its floor 0.005.
  const GateBlock inputs = echo_inputs(true, 2, 0.002f, CancellerStage::Settled);
  feed(gate, &script, 20, 0.015f, 0.1f, inputs);  // quiet echo frames, above the threshold
  const std::vector<GateEvent> events = feed(gate, &script, 5, 0.2f, 0.9f, inputs);
  ASSERT_EQ(count_kind(events, GateEvent::Kind::ActivityStart), 1u);
  ASSERT_EQ(events.size(), 1u + 12 + 5);
  const auto lead_in = static_cast<std::int16_t>(std::lround(static_cast<std::int16_t>(0.015f * 32767.0f) * (0.005 / 0.015)));
  for (std::size_t i = 1; i <= 12; ++i) EXPECT_EQ(first_sample(events[i]), lead_in) << i;
  for (std::size_t i = 13; i < events.size(); ++i)
    EXPECT_EQ(first_sample(events[i]), static_cast<std::int16_t>(0.2f * 32767.0f)) << i;
  ASSERT_TRUE(gate.pending_echo_record);
  EXPECT_EQ(gate.pending_echo_record->lead_in_ms, 12u * 32);
  EXPECT_EQ(gate.pending_echo_record->lead_in_over_residual, 12u);
  EXPECT_EQ(gate.pending_echo_record->lead_in_speech_frames, 0u);
  EXPECT_FLOAT_EQ(gate.turn.opening_rms, 0.2f);
}

TEST(SpeechGate, PreRollReachesBackToTheRawMicrophonesOnsetDuringTheEcho) {
  Script script;
  GateState gate = scripted_gate(script);
  GateBlock inputs = echo_inputs(true, 2, 0.05f, CancellerStage::Settled);
  std::vector<GateEvent> events;
  // Frame by frame: the canceller's output level, the raw microphone's level, the probability.
  auto frame = [&](float output_level, float raw_level, float p) {
    std::vector<float> output(kGateFrameSamples, output_level);
    std::vector<float> raw(kGateFrameSamples, raw_level);
    script.probabilities.push_back(p);
    inputs.output = output;
    inputs.judge = output;
    inputs.raw = std::span<const float>(raw);
    events = run_gate_block(gate, inputs);
  };
  // Frames 1-30: only the echo; the raw microphone hears it at the far level.
  for (int i = 1; i <= 30; ++i) frame(0.01f, 0.05f, 0.1f);
  EXPECT_NEAR(gate.leak, 0.2f, 0.01f);
  EXPECT_LT(gate.raw_ratio, 2.0f);
  // Frames 31-40: the user starts; only the raw microphone tells (the canceller's output stays low).
  for (int i = 31; i <= 40; ++i) frame(0.02f, 0.5f, 0.1f);
  EXPECT_EQ(gate.onset_start, 31u);
  EXPECT_EQ(gate.onset_count, 10u);
  EXPECT_EQ(gate.run, 0u);
  // Frames 41-45: speech the model hears; the fifth opens (high sensitivity, converged).
  for (int i = 41; i <= 45; ++i) {
    frame(0.3f, 0.6f, 0.9f);
    if (i < 45) {
      EXPECT_TRUE(events.empty()) << i;
    }
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].kind, GateEvent::Kind::ActivityStart);
  // The pre-roll starts 12 frames before the onset: frames 19 to 45.
  EXPECT_EQ(events.size(), 1u + 27);
  EXPECT_EQ(first_sample(events[1]), static_cast<std::int16_t>(0.01f * 32767.0f));
  EXPECT_EQ(first_sample(events[13]), static_cast<std::int16_t>(0.02f * 32767.0f));
  EXPECT_NEAR(gate.turn.opening_rms, (10 * 0.02f + 5 * 0.3f) / 15, 1e-6);
  ASSERT_TRUE(gate.pending_echo_record);
  const BargeDiag& diag = *gate.pending_echo_record;
  EXPECT_EQ(diag.raw_level_present, 1u);
  EXPECT_FLOAT_EQ(diag.raw_level, 0.6f);
  EXPECT_EQ(diag.onset_ms, 5u * 32);
  EXPECT_FLOAT_EQ(diag.onset_level, 0.3f);
  EXPECT_EQ(diag.lead_in_ms, 12u * 32);
  EXPECT_EQ(diag.lead_in_over_residual, 0u);
  EXPECT_EQ(diag.strong_frames, 0u);
  EXPECT_TRUE(diag.speaker_rule);
  EXPECT_FALSE(diag.warm_up);
  // The raw levels went into the period's list, one per frame with a raw frame.
  EXPECT_EQ(gate.period.raw_rms.size(), 45u);
}

TEST(SpeechGate, ANewCancellerIsLearnedAfresh) {
  GateState gate;
  GateBlock inputs = echo_inputs(true, 1, 0.1f, CancellerStage::Settled);
  feed(gate, nullptr, 30, 0.015f, 0.0f, inputs);
  EXPECT_LT(gate.leak, 0.2f);
  inputs.canceller_id = 8;
  feed(gate, nullptr, 1, 0.0f, 0.0f, inputs);  // far level 0.1, output 0: the leak falls by 30%
  EXPECT_EQ(gate.leak_id, 8u);
  EXPECT_NEAR(gate.leak, 0.3f * 0.7f, 1e-6);
}

TEST(SpeechGate, ModelStartsFreshWhenTheEchoTailEnds) {
  Script script;
  GateState gate = scripted_gate(script);
  GateBlock inputs = echo_inputs(true, 1, 0.1f, CancellerStage::Settled);
  feed(gate, &script, 1, 0.0f, 0.0f, inputs);
  EXPECT_EQ(script.resets, 0);
  inputs.echo_tail = false;
  feed(gate, &script, 1, 0.0f, 0.0f, inputs);
  EXPECT_EQ(script.resets, 1);
  EXPECT_TRUE(gate.no_echo_tail);
  feed(gate, &script, 1, 0.0f, 0.0f, inputs);
  EXPECT_EQ(script.resets, 1);
  // Blocks without the in-process canceller leave the flag alone.
  feed(gate, &script, 1, 0.0f, 0.0f, GateBlock{});
  EXPECT_TRUE(gate.no_echo_tail);
}

TEST(SpeechGate, ResetDropsTheTurnButKeepsWhatWasLearned) {
  Script script;
  GateState gate = scripted_gate(script);
  GateBlock inputs = echo_inputs(true, 1, 0.1f, CancellerStage::Settled);
  feed(gate, &script, 20, 0.015f, 0.0f, inputs);
  std::vector<float> part(100, 0.3f);
  inputs.output = part;
  inputs.judge = part;
  script.probabilities.assign(20, 0.9f);
  for (int i = 0; i < 60; ++i) run_gate_block(gate, inputs);
  ASSERT_TRUE(gate.open);
  const std::uint64_t frames = gate.frame_index;
  reset_speech_gate(gate);
  EXPECT_FALSE(gate.open);
  EXPECT_EQ(gate.run, 0u);
  EXPECT_TRUE(gate.output_queue.empty());
  EXPECT_TRUE(gate.judge_queue.empty());
  EXPECT_EQ(gate.turn, TurnStats{});
  EXPECT_FALSE(gate.pending_echo_record);
  EXPECT_EQ(script.resets, 1);
  EXPECT_EQ(gate.frame_index, frames);
  EXPECT_LT(gate.leak, 0.2f);
  EXPECT_TRUE(gate.pending_gate_record);
  EXPECT_GT(gate.period.frames_output, 0u);
}

TEST(SpeechGate, OpenTurnStatisticsArePublishedForWhoeverEndsItFromOutside) {
  Script script;
  GateState gate = scripted_gate(script);
  EXPECT_FALSE(gate.stats_slot->stats);
  GateBlock inputs;
  inputs.talk_key_held = true;
  feed(gate, &script, 2, 0.2f, 0.9f, inputs);
  ASSERT_TRUE(gate.stats_slot->stats);
  EXPECT_TRUE(gate.stats_slot->stats->open);
  EXPECT_TRUE(gate.stats_slot->stats->talk_key_used);
  feed(gate, &script, 3, 0.2f, 0.9f, inputs);
  EXPECT_EQ(gate.stats_slot->stats->speech_frames, 5u);
  // Quiet frames publish on 1, 8, 16, ...: frame 5 of the silence leaves frame 1's copy.
  feed(gate, &script, 5, 0.001f, 0.1f, inputs);
  EXPECT_EQ(gate.stats_slot->stats->end_quiet_frames, 1u);
  feed(gate, &script, 3, 0.001f, 0.1f, inputs);
  EXPECT_EQ(gate.stats_slot->stats->end_quiet_frames, 8u);
  // The slot is busy: the gate does not wait, and publishes again later.
  {
    std::latch held(1), done(1);
    std::thread holder([&] {
      std::lock_guard busy(gate.stats_slot->mutex);
      held.count_down();
      done.wait();
    });
    held.wait();
    feed(gate, &script, 8, 0.001f, 0.1f, inputs);
    done.count_down();
    holder.join();
  }
  EXPECT_EQ(gate.stats_slot->stats->end_quiet_frames, 8u);
  // A turn the gate closes itself leaves an empty record in the slot.
  inputs.talk_key_held = false;
  feed(gate, &script, 30, 0.001f, 0.1f, inputs);
  EXPECT_FALSE(gate.open);
  EXPECT_EQ(*gate.stats_slot->stats, TurnStats{});
}

}  // namespace
}  // namespace lumo::voice::audio
