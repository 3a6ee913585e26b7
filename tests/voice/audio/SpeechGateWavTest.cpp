// The speech gate on spoken phrases, silence and noise made with espeak-ng and sox at 16 kHz.
#include "voice/audio/SpeechGate.h"

#include "CaptureLogger.h"
#include "TempDir.h"
#include "platform/ProcessCommand.h"
#include "voice/audio/SileroModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace lumo::voice::audio {
namespace {

using platform::ProcCommand;

constexpr double kRate = 16000.0;

// sox in its repeatable mode: its noise and its dither come from the same random numbers on
// every run, so the gate hears the same sounds each time.
ProcCommand sox_command() {
  ProcCommand command("sox");
  command.arg("-R");
  return command;
}

// Runs a tool to its end; the test fails when it does not succeed.
void run_tool(std::string program, std::initializer_list<std::string_view> args) {
  ProcCommand command = program == "sox" ? sox_command() : ProcCommand(std::move(program));
  command.args(args);
  auto output = platform::command_output(command);
  ASSERT_TRUE(output.has_value()) << output.error().message();
  ASSERT_TRUE(output->status.success()) << command.program() << ": " << output->err;
}

// The samples of a sound file as 32-bit floats at 16 kHz mono, read through sox.
std::vector<float> read_samples(const std::filesystem::path& wav) {
  ProcCommand command = sox_command();
  command.args({wav.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-r", "16000", "-c", "1", "-"});
  auto output = platform::command_output(command);
  EXPECT_TRUE(output.has_value() && output->status.success());
  if (!output) return {};
  std::vector<float> samples(output->out.size() / sizeof(float));
  std::memcpy(samples.data(), output->out.data(), samples.size() * sizeof(float));
  return samples;
}

double seconds(const std::filesystem::path& wav) {
  return static_cast<double>(read_samples(wav).size()) / kRate;
}

// The test's sounds: phrases spoken by espeak-ng, trimmed to their speech, and silences.
class Sounds {
 public:
  // A phrase at 16 kHz mono 16-bit, with espeak-ng's leading and trailing silence cut off by sox.
  std::filesystem::path phrase(std::string_view name, std::string_view text, std::string_view voice = "en-us") {
    const std::filesystem::path spoken = m_dir / (std::string(name) + "-spoken.wav");
    const std::filesystem::path out = m_dir / (std::string(name) + ".wav");
    run_tool("espeak-ng", {"-v", voice, "-s", "160", "-w", spoken.string(), text});
    run_tool("sox", {spoken.string(), "-r", "16000", "-c", "1", "-b", "16", out.string(), "silence", "1", "0.01",
                     "1%", "reverse", "silence", "1", "0.01", "1%", "reverse"});
    return out;
  }
  // The sound made quieter by `db` decibels.
  std::filesystem::path quieter(const std::filesystem::path& sound, int db) {
    const std::filesystem::path out = m_dir / ("quieter-" + std::to_string(m_count++) + ".wav");
    run_tool("sox", {sound.string(), out.string(), "gain", std::to_string(-db)});
    return out;
  }
  std::filesystem::path silence(double length) {
    const std::filesystem::path out = m_dir / ("silence-" + std::to_string(m_count++) + ".wav");
    run_tool("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", out.string(), "trim", "0", std::to_string(length)});
    return out;
  }
  std::filesystem::path noise(double length) {
    const std::filesystem::path out = m_dir / ("noise-" + std::to_string(m_count++) + ".wav");
    run_tool("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", out.string(), "synth", std::to_string(length),
                     "pinknoise", "gain", "-30"});
    return out;
  }
  // The parts one after another.
  std::filesystem::path join(const std::vector<std::filesystem::path>& parts) {
    const std::filesystem::path out = m_dir / ("joined-" + std::to_string(m_count++) + ".wav");
    ProcCommand command = sox_command();
    for (const auto& part : parts) command.arg(part.string());
    command.arg(out.string());
    auto output = platform::command_output(command);
    EXPECT_TRUE(output.has_value() && output->status.success());
    return out;
  }
  // Two sounds played together (the shorter one ends early).
  std::filesystem::path mix(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::filesystem::path out = m_dir / ("mixed-" + std::to_string(m_count++) + ".wav");
    run_tool("sox", {"-m", "-v", "1", a.string(), "-v", "1", b.string(), out.string()});
    return out;
  }

 private:
  testing::TempDir m_tmp;
  std::filesystem::path m_dir = m_tmp.path();
  int m_count = 0;
};

struct Turn {
  std::uint64_t open_frame = 0;   // the frame whose judgement opened the turn (1-based)
  std::uint64_t close_frame = 0;  // the frame that closed it, 0 when still open at the end
  std::size_t preroll_frames = 0;
  std::uint32_t speech_frames = 0;
};

// Feeds the samples in 20 ms blocks, as the microphone worker hands them over. A block of 320
// samples completes at most one frame, so a block's events all belong to the frame just judged.
std::vector<Turn> run_gate(GateState& gate, const std::vector<float>& samples, std::uint8_t patience) {
  std::vector<Turn> turns;
  constexpr std::size_t kBlock = 320;
  for (std::size_t at = 0; at < samples.size(); at += kBlock) {
    const std::span<const float> block(samples.data() + at, std::min(kBlock, samples.size() - at));
    GateBlock inputs;
    inputs.output = block;
    inputs.judge = block;
    inputs.patience = patience;
    for (GateEvent& event : run_gate_block(gate, inputs)) {
      if (event.kind == GateEvent::Kind::ActivityStart) {
        turns.push_back({gate.frame_index, 0, 0, 0});
      } else if (event.kind == GateEvent::Kind::ActivityEnd) {
        turns.back().close_frame = gate.frame_index;
        turns.back().speech_frames = event.stats.speech_frames;
      } else if (!turns.empty() && turns.back().open_frame == gate.frame_index) {
        EXPECT_EQ(event.pcm.size(), 1024u);
        turns.back().preroll_frames += 1;
      }
    }
  }
  return turns;
}

// The two ways a gate judges frames: by their energy, and with the voice activity model the
// program carries (scripts/setup fetches it and the runtime; without them these tests fail).
struct Judge {
  const char* name;
  bool model;
};
constexpr Judge kJudges[] = {{"energy gate", false}, {"voice activity model", true}};

class Gates {
 public:
  GateState make(const Judge& judge) {
    if (!judge.model) return GateState();
    GateState gate = choose_speech_detector(*m_model);
    EXPECT_NE(gate.detector, nullptr) << (m_log.lines().empty() ? "" : m_log.lines().back());
    return gate;
  }

 private:
  testing::CaptureLogger m_log;
  std::unique_ptr<SileroModel> m_model = SileroModel::for_program(m_log);
};

std::uint64_t first_frame_of(double second) { return static_cast<std::uint64_t>(std::floor(second * kRate / 512.0)) + 1; }
std::uint64_t last_frame_of(double second) { return static_cast<std::uint64_t>(std::ceil(second * kRate / 512.0)); }

// Tolerances of the table, in 32 ms frames. The gate opens on the second speech frame of a
// phrase: within 2 frames (64 ms) of that, since a frame that holds only the first milliseconds of
// a phrase may or may not pass. It closes the patience after the phrase's last speech frame:
// within 4 frames (128 ms) of that, since a soft final consonant can fall under the energy gate a
// frame early, and the model's score can stay above the quiet mark a few frames past the end of a
// quiet phrase (seen: opening 0 to +1 frames off, closing -1 to +4).
constexpr std::int64_t kOpenTolerance = 2;
constexpr std::int64_t kCloseTolerance = 4;

TEST(SpeechGateWav, OpensOnSpeechAndStaysShutOnSilenceAndNoise) {
  Sounds sounds;
  const auto a = sounds.phrase("a", "Open the file.");
  const auto b = sounds.phrase("b", "And run the tests.");
  const auto quiet_a = sounds.quieter(a, 25);
  const double a_len = seconds(a);
  const double b_len = seconds(b);
  ASSERT_GT(a_len, 0.5);
  ASSERT_GT(b_len, 0.5);

  // A sound is laid out from phrases ('a', 'b') and silences; each turn spans phrases.
  struct Piece {
    char phrase;  // 'q' for phrase a 25 dB down, 0 for a silence
    double silence = 0.0;
  };
  struct Case {
    std::string name;
    std::vector<Piece> pieces;
    bool noise;
    std::uint8_t patience;
    // Per expected turn: the indices of its first and last phrase piece.
    std::vector<std::pair<std::size_t, std::size_t>> turns;
    // The energy gate hears none of the turns.
    bool model_only = false;
  };
  const Case cases[] = {
      {"speech", {{'a'}, {0, 2.0}}, false, 1, {{0, 0}}},
      {"speech padded with silence", {{0, 1.0}, {'a'}, {0, 3.0}}, false, 1, {{1, 1}}},
      {"pause shorter than the patience", {{0, 0.5}, {'a'}, {0, 0.4}, {'b'}, {0, 3.0}}, false, 1, {{1, 3}}},
      {"pause longer than the patience", {{0, 0.5}, {'a'}, {0, 1.5}, {'b'}, {0, 3.0}}, false, 1, {{1, 1}, {3, 3}}},
      {"0.85 s pause, quick", {{0, 0.5}, {'a'}, {0, 0.85}, {'b'}, {0, 3.0}}, false, 0, {{1, 1}, {3, 3}}},
      {"0.85 s pause, patient", {{0, 0.5}, {'a'}, {0, 0.85}, {'b'}, {0, 3.0}}, false, 2, {{1, 3}}},
      {"silence", {{0, 3.0}}, false, 1, {}},
      {"pink noise at -30 dB", {{0, 3.0}}, true, 1, {}},
      {"speech under pink noise", {{0, 1.0}, {'a'}, {0, 3.0}}, true, 1, {{1, 1}}},
      // Speech 25 dB down lies under the energy gate's level; the model still hears it.
      {"speech at -25 dB", {{0, 1.0}, {'q'}, {0, 3.0}}, false, 1, {{1, 1}}, true},
  };
  Gates gates;
  for (const Judge& judge : kJudges)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(judge.name) + ": " + c.name);
    std::vector<std::filesystem::path> parts;
    std::vector<std::pair<double, double>> spans;  // start and end of each piece in seconds
    double at = 0.0;
    for (const Piece& piece : c.pieces) {
      const double length = piece.phrase == 'a' || piece.phrase == 'q' ? a_len
                            : piece.phrase == 'b'                       ? b_len
                                                                        : piece.silence;
      parts.push_back(piece.phrase == 'a'   ? a
                      : piece.phrase == 'q' ? quiet_a
                      : piece.phrase == 'b' ? b
                                            : sounds.silence(piece.silence));
      spans.emplace_back(at, at + length);
      at += length;
    }
    std::filesystem::path sound = parts.size() == 1 ? parts[0] : sounds.join(parts);
    if (c.noise) sound = sounds.mix(sound, sounds.noise(at));
    const std::vector<float> samples = read_samples(sound);
    ASSERT_NEAR(static_cast<double>(samples.size()) / kRate, at, 0.01);

    GateState gate = gates.make(judge);
    const std::vector<Turn> turns = run_gate(gate, samples, c.patience);
    if (c.model_only && !judge.model) {
      EXPECT_TRUE(turns.empty());
      continue;
    }
    ASSERT_EQ(turns.size(), c.turns.size());
    for (std::size_t i = 0; i < turns.size(); ++i) {
      const Turn& turn = turns[i];
      const std::uint64_t open = first_frame_of(spans[c.turns[i].first].first) + 1;
      const std::uint64_t close =
          last_frame_of(spans[c.turns[i].second].second) + patience_frames(c.patience, turn.speech_frames);
      EXPECT_LE(std::abs(static_cast<std::int64_t>(turn.open_frame - open)), kOpenTolerance)
          << "turn " << i << " opened at frame " << turn.open_frame << ", expected " << open;
      EXPECT_LE(std::abs(static_cast<std::int64_t>(turn.close_frame - close)), kCloseTolerance)
          << "turn " << i << " closed at frame " << turn.close_frame << ", expected " << close;
      // The pre-roll: the twelve frames up to the opening, or all there were since the last turn
      // closed.
      const std::uint64_t since = turn.open_frame - (i == 0 ? 0 : turns[i - 1].close_frame);
      EXPECT_EQ(turn.preroll_frames, std::min<std::uint64_t>(12, since));
    }
  }
}

// The application's own speech comes back through the canceller as a residual 20 dB down; the
// gate judges it with the echo-aware rule and stays shut until the user speaks over it.
TEST(SpeechGateWav, ResidualOfTheApplicationsSpeechStaysShutUntilTheUserSpeaks) {
  Sounds sounds;
  const std::vector<float> reply =
      read_samples(sounds.phrase("reply", "Here is what I found in the project. The tests pass and the build is green."));
  const std::vector<float> user = read_samples(sounds.phrase("user", "Stop, open the other file.", "en-gb+f3"));
  ASSERT_GT(reply.size(), 3 * 16000u);
  const std::size_t user_at = 2 * 16000;  // the user barges in 2 s into the reply
  std::vector<float> output(reply.size() + 16000, 0.0f);
  for (std::size_t i = 0; i < reply.size(); ++i) output[i] += 0.1f * reply[i];
  for (std::size_t i = 0; i < user.size() && user_at + i < output.size(); ++i) output[user_at + i] += user[i];

  Gates gates;
  for (const Judge& judge : kJudges)
  for (const bool with_user : {false, true}) {
    SCOPED_TRACE(std::string(judge.name) + (with_user ? ": the user speaks" : ": only the residual"));
    GateState gate = gates.make(judge);
    float far_level = 0.0f;
    std::vector<Turn> turns;
    constexpr std::size_t kBlock = 160;  // 10 ms: the far level is a peak-hold per 10 ms
    for (std::size_t at = 0; at < output.size(); at += kBlock) {
      const std::size_t n = std::min(kBlock, output.size() - at);
      const std::size_t ref_n = at < reply.size() ? std::min(n, reply.size() - at) : 0;
      far_level = std::max(frame_rms(std::span<const float>(reply.data() + at, ref_n)), far_level * 0.9f);
      std::vector<float> block(n);
      for (std::size_t i = 0; i < n; ++i)
        block[i] = with_user ? output[at + i] : (at + i < reply.size() ? 0.1f * reply[at + i] : 0.0f);
      GateBlock inputs;
      inputs.output = block;
      inputs.judge = block;
      inputs.speaker_recent = true;
      inputs.echo_tail = true;
      inputs.canceller = CancellerStage::Settled;
      inputs.converged = true;
      inputs.far_level = far_level;
      inputs.canceller_id = 1;
      inputs.sensitivity = 1;
      const std::vector<GateEvent> events = run_gate_block(gate, inputs);
      for (const GateEvent& event : events)
        if (event.kind == GateEvent::Kind::ActivityStart) turns.push_back({gate.frame_index, 0, 0, 0});
    }
    if (!with_user) {
      EXPECT_TRUE(turns.empty()) << "opened at frame " << turns.front().open_frame;
      continue;
    }
    ASSERT_EQ(turns.size(), 1u);
    // The echo-aware rule at medium sensitivity needs a run of 8 frames, half of them standing out
    // from the residual: never before the user's first word, and within its first second (31
    // frames). The run may begin on residual frames the model still scores as speech, so the
    // opening can come fewer than 8 frames into the user's speech; and a first word as short as
    // "stop" may not hold enough frames that stand out, so it can also come on the next word.
    const std::uint64_t onset = first_frame_of(static_cast<double>(user_at) / kRate);
    EXPECT_GE(turns[0].open_frame, onset);
    EXPECT_LE(turns[0].open_frame, onset + 31);
    ASSERT_TRUE(gate.pending_echo_record);
    EXPECT_TRUE(gate.pending_echo_record->speaker_rule);
  }
}

}  // namespace
}  // namespace lumo::voice::audio
