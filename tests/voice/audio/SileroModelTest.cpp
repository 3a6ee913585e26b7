#include "voice/audio/SileroModel.h"

#include "CaptureLogger.h"
#include "Matchers.h"
#include "TempDir.h"
#include "platform/EnvVars.h"
#include "voice/audio/detail/SileroModelData.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <latch>
#include <thread>

namespace lumo::voice::audio {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::TempDir;
using ::testing::HasSubstr;

std::filesystem::path silero_fixture(std::string_view name) {
  return std::filesystem::path(std::string(detail::fetched_folder())) / name;
}

std::vector<std::filesystem::path> silero_runtime() {
  return onnxruntime_candidates(platform::EnvVars::process());
}

std::vector<std::byte> bytes_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

// Runs a shell line of the test's own making (paths in a temporary folder, fixed words).
void run_sound_tool(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The samples of a 16-bit mono WAV as sox writes it (a 44-byte header).
std::vector<float> wav16_samples(const std::filesystem::path& path) {
  std::vector<std::byte> bytes = bytes_of_file(path);
  std::vector<float> samples;
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
    auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at]) |
                                           (static_cast<std::uint16_t>(bytes[at + 1]) << 8));
    samples.push_back(static_cast<float>(value) / 32768.0F);
  }
  return samples;
}

struct JudgedFrame {
  float probability;
  float rms;
};

std::vector<JudgedFrame> judge_all_frames(SileroDetector& detector, const std::vector<float>& samples) {
  std::vector<JudgedFrame> frames;
  for (std::size_t at = 0; at + kSileroFrame <= samples.size(); at += kSileroFrame) {
    std::span<const float> frame(samples.data() + at, kSileroFrame);
    frames.push_back({silero_speech_probability(detector, frame), frame_rms(frame)});
  }
  return frames;
}

std::size_t log_lines_with(const CaptureLogger& log, std::string_view text) {
  auto lines = log.lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

class SpeechDetectorTest : public ::testing::Test {
 protected:
  CaptureLogger log;
  TempDir dir;
};

// The real model on ONNX Runtime, through every C API entry the detector calls: speech made by
// espeak-ng scores high, silence and quiet pink noise low.
TEST_F(SpeechDetectorTest, TheModelHearsSpeechAndNotSilenceOrNoise) {
  ASSERT_FALSE(embedded_silero_model().empty()) << "scripts/setup fetches the model the build embeds";
  ASSERT_EQ(embedded_silero_model().size(), kSileroModelBytes);
  const auto wav = [&](std::string_view name) { return (dir / name).string(); };
  run_sound_tool(fmt::format("espeak-ng -v en-us -s 160 -w {} 'Hello Lumo, please open the project and run the tests.'",
                       wav("raw.wav")));
  run_sound_tool(fmt::format("sox {} -r 16000 -c 1 -b 16 {} pad 1.0 1.5", wav("raw.wav"), wav("speech.wav")));
  run_sound_tool(fmt::format("sox -n -r 16000 -c 1 -b 16 {} trim 0 2", wav("silence.wav")));
  // The same noise every run (-R): random noise now and then peaked past the bound.
  run_sound_tool(fmt::format("sox -R -n -r 16000 -c 1 -b 16 {} synth 3 pinknoise gain -30", wav("noise.wav")));

  SileroModel model(embedded_silero_model(), silero_runtime(), log);
  ASSIGN_OR_FAIL(SileroDetector detector, silero_model(model));
  EXPECT_EQ(log_lines_with(log, "[gemini] Silero VAD ready (ONNX Runtime 1.31"), 1U) << fmt::format("{}", log.lines());

  std::vector<JudgedFrame> speech = judge_all_frames(detector, wav16_samples(dir / "speech.wav"));
  ASSERT_GT(speech.size(), 150U);
  std::size_t loud = 0;
  std::size_t heard = 0;
  for (const JudgedFrame& frame : speech) {
    if (frame.rms < 0.05F) continue;
    ++loud;
    if (frame.probability > 0.5F) ++heard;
  }
  ASSERT_GT(loud, 40U);
  EXPECT_GE(heard * 10, loud * 9) << heard << " of " << loud << " loud frames heard as speech";
  // The second of silence before the phrase.
  for (std::size_t i = 0; i < 31; ++i) EXPECT_LT(speech[i].probability, 0.1F) << "frame " << i;

  for (std::string_view quiet : {"silence.wav", "noise.wav"}) {
    reset_silero_state(detector);
    std::vector<JudgedFrame> frames = judge_all_frames(detector, wav16_samples(dir / quiet));
    ASSERT_FALSE(frames.empty());
    float highest = 0;
    for (const JudgedFrame& frame : frames) highest = std::max(highest, frame.probability);
    EXPECT_LT(highest, 0.1F) << quiet;
  }
  EXPECT_EQ(log_lines_with(log, "Silero failed"), 0U);
}

// A detector reset starts over: its first frame sees a zero context and a zero state, as a new
// detector's does, and a short frame is padded with zeros.
TEST_F(SpeechDetectorTest, AResetDetectorScoresLikeANewOne) {
  SileroModel model(embedded_silero_model(), silero_runtime(), log);
  ASSIGN_OR_FAIL(SileroDetector used, silero_model(model));
  ASSIGN_OR_FAIL(SileroDetector fresh, silero_model(model));
  std::vector<float> tone(kSileroFrame * 6);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3F * std::sin(static_cast<float>(i) * 0.07F);
  judge_all_frames(used, tone);
  EXPECT_NE(used.state, fresh.state);
  reset_silero_state(used);
  EXPECT_EQ(used.state, fresh.state);
  EXPECT_EQ(used.context, fresh.context);
  EXPECT_EQ(used.context_len, kSileroContext);

  std::span<const float> frame(tone.data() + kSileroFrame, kSileroFrame);
  EXPECT_FLOAT_EQ(silero_speech_probability(used, frame), silero_speech_probability(fresh, frame));
  // 100 samples, then zeros: the same as the whole frame with its tail zeroed.
  std::vector<float> padded(frame.begin(), frame.begin() + 100);
  padded.resize(kSileroFrame, 0.0F);
  reset_silero_state(used);
  reset_silero_state(fresh);
  EXPECT_FLOAT_EQ(silero_speech_probability(used, frame.first(100)), silero_speech_probability(fresh, padded));
  EXPECT_TRUE(std::equal(used.context.begin(), used.context.end(), padded.end() - kSileroContext));
}

// Without a usable runtime or model every gate gets the energy gate, and the reason is logged at
// each choice; the model is never tried again.
TEST_F(SpeechDetectorTest, AModelThatCannotLoadLeavesTheEnergyGate) {
  const std::vector<std::byte> model = bytes_of_file(silero_fixture("silero/silero_vad_v5.onnx"));
  std::vector<std::byte> corrupt(model.begin(), model.begin() + 100'000);
  std::vector<std::byte> garbage(4096, std::byte{0x5a});
  const std::vector<std::filesystem::path> no_runtime{dir / "libonnxruntime.so.1"};
  std::ofstream(dir / "libonnxruntime.so.1") << "not a library";
  struct Row {
    std::string_view what;
    std::span<const std::byte> bytes;
    std::vector<std::filesystem::path> libraries;
    std::string_view reason;
  };
  const Row rows[] = {
      {"no runtime at the path", model, {dir / "missing" / "libonnxruntime.so.1"}, "could not be loaded"},
      {"a runtime that is no library", model, no_runtime, "could not be loaded"},
      {"no place to look", model, {}, "no place to look for ONNX Runtime"},
      {"no model built in", {}, silero_runtime(), "no voice activity model was built into this program"},
      {"a cut model", corrupt, silero_runtime(), "Silero VAD unavailable ("},
      {"bytes that are no model", garbage, silero_runtime(), "Silero VAD unavailable ("},
  };
  for (const Row& row : rows) {
    CaptureLogger rows_log;
    SileroModel silero(row.bytes, row.libraries, rows_log);
    EXPECT_EQ(choose_speech_detector(silero).detector, nullptr) << row.what;
    EXPECT_EQ(choose_speech_detector(silero).detector, nullptr) << row.what;
    auto lines = rows_log.lines();
    ASSERT_EQ(lines.size(), 2U) << row.what;
    EXPECT_EQ(lines[0], lines[1]) << row.what;
    EXPECT_THAT(lines[0], HasSubstr("[gemini] Silero VAD unavailable (")) << row.what;
    EXPECT_THAT(lines[0], HasSubstr(row.reason)) << row.what;
    EXPECT_THAT(lines[0], HasSubstr("); using energy gate")) << row.what;
    EXPECT_FALSE(silero_model(silero).has_value()) << row.what;
  }
}

// A session that opens but fails on every frame (the older model takes other inputs): each frame
// is scored by its level over all 512 positions, strictly above 0.02, and each detector logs its
// first failure only.
TEST_F(SpeechDetectorTest, AFailingModelScoresByLevelAndLogsOncePerDetector) {
  const std::vector<std::byte> legacy = bytes_of_file(silero_fixture("silero/silero_vad_legacy.onnx"));
  ASSERT_FALSE(legacy.empty()) << "scripts/setup fetches the older model for this test";
  SileroModel model(legacy, silero_runtime(), log);
  ASSIGN_OR_FAIL(SileroDetector first, silero_model(model));
  ASSIGN_OR_FAIL(SileroDetector second, silero_model(model));
  struct Row {
    float level;
    std::size_t samples;
    float score;
  };
  const Row rows[] = {
      {0.03F, 512, 1.0F},
      {0.01F, 512, 0.0F},
      {0.021F, 512, 1.0F},
      // 100 samples of 0.03 over 512 positions: a level of 0.0133.
      {0.03F, 100, 0.0F},
      {0.05F, 100, 1.0F},
      {0.0F, 0, 0.0F},
  };
  for (const Row& row : rows) {
    std::vector<float> frame(row.samples, row.level);
    EXPECT_EQ(silero_speech_probability(first, frame), row.score) << row.level << " x " << row.samples;
  }
  EXPECT_EQ(first.state, (std::array<float, kSileroState>{}));
  EXPECT_EQ(first.context, (std::array<float, kSileroContext>{}));
  std::vector<float> loud(kSileroFrame, 0.5F);
  EXPECT_EQ(silero_speech_probability(second, loud), 1.0F);
  EXPECT_EQ(silero_speech_probability(second, loud), 1.0F);
  EXPECT_TRUE(first.failure_logged);
  EXPECT_EQ(log_lines_with(log, "[gemini] Silero failed on a frame ("), 2U) << fmt::format("{}", log.lines());
  EXPECT_EQ(log_lines_with(log, "); scoring by level"), 2U);
}

// Concurrent first uses make one session, which every detector shares.
TEST_F(SpeechDetectorTest, ConcurrentFirstUsesMakeOneSession) {
  SileroModel model(embedded_silero_model(), silero_runtime(), log);
  std::latch go(4);
  std::vector<std::thread> threads;
  std::vector<float> scores(4, -1.0F);
  std::vector<float> frame(kSileroFrame, 0.0F);
  for (std::size_t i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      GateState gate = choose_speech_detector(model);
      if (gate.detector) scores[i] = gate.detector->speech_probability(frame);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(log_lines_with(log, "Silero VAD ready"), 1U);
  for (float score : scores) EXPECT_EQ(score, scores[0]);
  EXPECT_GE(scores[0], 0.0F);
  EXPECT_LT(scores[0], 0.1F);
}

// The runtime named by LUMO_ONNXRUNTIME is the only one tried; without it the program's folder
// comes first, then the one scripts/setup fetched it into.
TEST_F(SpeechDetectorTest, TheRuntimeIsLookedForWhereTheVariableSaysOrBesideTheProgram) {
  auto named = onnxruntime_candidates(platform::EnvVars::of({{"LUMO_ONNXRUNTIME", "/opt/ort/libonnxruntime.so.1"}}));
  EXPECT_EQ(named, std::vector<std::filesystem::path>{"/opt/ort/libonnxruntime.so.1"});
  auto usual = onnxruntime_candidates(platform::EnvVars::of({{"LUMO_ONNXRUNTIME", "  "}}));
  ASSERT_EQ(usual.size(), 2U);
  EXPECT_EQ(usual[0].filename(), "libonnxruntime.so.1");
  EXPECT_EQ(usual[1], silero_fixture("onnxruntime/libonnxruntime.so.1"));
}

}  // namespace
}  // namespace lumo::voice::audio
