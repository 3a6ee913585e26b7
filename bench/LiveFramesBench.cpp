// Reading the live voice relay's server messages: a ten-minute conversation recorded as the
// relay's frames (the user's words as input transcriptions, the voice's replies as inline 24 kHz
// PCM in chunks of 40 to 160 ms with their output transcriptions, tool calls, interruptions, the
// end of each generation and turn with its usage report, and a resumption handle per turn), read
// whole by the voice's reader with its reply audio going into the speaker's ring. The peer is
// simdjson parsing the same frames and nothing else; the aim is at most three times its time.
#include "LiveReadHome.h"
#include "Peers.h"
#include "base/Base64.h"
#include "voice/live/ServerMessages.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

constexpr double kConversationSeconds = 600.0;
constexpr int kReplyRate = 24000;

// Speech-like PCM: a few voiced harmonics under a syllable envelope, with some noise.
std::string speech_pcm(std::mt19937& random, std::size_t samples, double& phase) {
  std::normal_distribution<double> noise(0.0, 0.01);
  std::string bytes(samples * 2, '\0');
  for (std::size_t i = 0; i < samples; ++i, phase += 1.0 / kReplyRate) {
    const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4.0 * phase);
    const double voiced = 0.3 * std::sin(2 * std::numbers::pi * 140 * phase) +
                          0.15 * std::sin(2 * std::numbers::pi * 280 * phase) +
                          0.08 * std::sin(2 * std::numbers::pi * 1200 * phase);
    const auto value = static_cast<std::int16_t>(std::clamp(envelope * voiced + noise(random), -1.0, 0.999) * 32767);
    bytes[2 * i] = static_cast<char>(value & 0xFF);
    bytes[2 * i + 1] = static_cast<char>((value >> 8) & 0xFF);
  }
  return bytes;
}

std::string words(std::mt19937& random, int count) {
  static const char* const kWords[] = {"the", "tests", "fix", "build", "branch", "deploy", "failing", "check",
                                       "please", "and", "then", "run", "it", "again", "on", "main", "what", "changed"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(" ") + kWords[pick(random)];
  return text;
}

Json content(Json member) { return Json{{"serverContent", std::move(member)}}; }

// The frames of the whole conversation, in the order the relay sends them.
const std::vector<std::string>& conversation() {
  static const std::vector<std::string> frames = [] {
    std::vector<std::string> out;
    std::mt19937 random(37);
    std::uniform_real_distribution<double> user_seconds(2.0, 8.0), reply_seconds(3.0, 15.0);
    std::uniform_int_distribution<int> chunk_ms(40, 160), word_count(1, 4);
    double phase = 0;
    double elapsed = 0;
    int turn = 0;
    while (elapsed < kConversationSeconds) {
      ++turn;
      const double user = user_seconds(random);
      for (double t = 0; t < user; t += 0.6)
        out.push_back(content({{"inputTranscription", {{"text", words(random, word_count(random))}}}}).dump());
      if (turn % 4 == 0) {
        out.push_back(Json{{"toolCall",
                            {{"functionCalls",
                              Json::array({Json{{"id", "function-call-" + std::to_string(turn)},
                                                {"name", "send_claude"},
                                                {"args", {{"task", words(random, 12)}, {"target", "api"}}}}})}}}}
                          .dump());
      }
      const double reply = reply_seconds(random);
      const bool cut = turn % 7 == 0;
      double said = 0;
      double next_words = 0;
      while (said < (cut ? reply / 2 : reply)) {
        const int ms = chunk_ms(random);
        const std::string pcm = speech_pcm(random, static_cast<std::size_t>(ms) * kReplyRate / 1000, phase);
        out.push_back(content({{"modelTurn",
                                {{"parts", Json::array({Json{{"inlineData",
                                                              {{"mimeType", "audio/pcm;rate=24000"},
                                                               {"data", base::base64_encode(pcm)}}}}})}}}})
                          .dump());
        said += ms / 1000.0;
        if (said >= next_words) {
          out.push_back(content({{"outputTranscription", {{"text", words(random, word_count(random))}}}}).dump());
          next_words += 0.5;
        }
      }
      if (cut) out.push_back(content({{"interrupted", true}}).dump());
      out.push_back(content({{"generationComplete", true}}).dump());
      out.push_back(Json{{"serverContent", {{"turnComplete", true}}},
                         {"usageMetadata",
                          {{"promptTokenCount", 1200 + turn * 40},
                           {"responseTokenCount", 300},
                           {"totalTokenCount", 1500 + turn * 40},
                           {"responseTokensDetails", Json::array({Json{{"modality", "AUDIO"}, {"tokenCount", 280}}})}}}}
                        .dump());
      out.push_back(Json{{"sessionResumptionUpdate",
                          {{"newHandle", "Cj" + std::to_string(random()) + "resume" + std::to_string(turn)},
                           {"resumable", true}}}}
                        .dump());
      elapsed += user + reply;
    }
    return out;
  }();
  return frames;
}

std::size_t conversation_bytes() {
  std::size_t bytes = 0;
  for (const std::string& frame : conversation()) bytes += frame.size();
  return bytes;
}

void BM_LiveServerFrames(benchmark::State& state) {
  const auto& frames = conversation();
  testing::LiveReadHome home;
  std::size_t events = 0;
  for (auto _ : state) {
    // Each run is a fresh conversation: its tool calls are new to the voice.
    state.PauseTiming();
    home.context.cells->tool_calls.value.clear();
    state.ResumeTiming();
    for (const std::string& frame : frames) {
      LiveEvents read = parse_live_server_message(home.parts, home.context, frame, home.user_words, home.reply_words);
      events += read.size();
      // The speaker drains the ring as it plays.
      std::lock_guard lock(home.replies.lock);
      if (home.replies.samples.size() > kReplyRate) home.replies.samples.drop_front(home.replies.samples.size());
    }
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * conversation_bytes()));
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["reply_s"] = static_cast<double>(home.context.cells->usage.reply_samples.load()) /
                              static_cast<double>(state.iterations()) / kReplyRate;
}
BENCHMARK(BM_LiveServerFrames)->Unit(benchmark::kMillisecond);

void BM_SimdjsonServerFrames(benchmark::State& state) {
  const auto& frames = conversation();
  simdjson::dom::parser parser;
  std::size_t ok = 0;
  for (auto _ : state) {
    for (const std::string& frame : frames) {
      auto doc = parser.parse(frame.data(), frame.size());
      ok += doc.error() == simdjson::SUCCESS;
    }
  }
  benchmark::DoNotOptimize(ok);
  if (ok != state.iterations() * frames.size()) state.SkipWithError("simdjson refused a frame");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * conversation_bytes()));
}
BENCHMARK(BM_SimdjsonServerFrames)->Unit(benchmark::kMillisecond);

LUMO_COMPARE("BM_LiveServerFrames", "BM_SimdjsonServerFrames", bench::time_at_most(3));

}  // namespace
}  // namespace lumo::voice::live
