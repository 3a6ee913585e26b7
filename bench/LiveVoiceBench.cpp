// The live voice's outbound side, each beside its peer.
//
// The writer's latency: 20 ms blocks of 16 kHz audio, one every millisecond (twenty times the
// capture's own pace), each encoded and queued as the microphone side does it, taken by the
// voice's writer on its own thread and written as its text frame into a local stream socket,
// where a reader stamps each frame's arrival. The figure is the p99 from a block's capture to its
// frame arriving; the peer writes the same frames straight into the same socket from the
// capturing thread.
//
// The history set-up: the conversation so far of 3,000 turns (8.5 MB of JSON, every 20th turn
// with a screenshot) fitted into the budgets of the first level (8 MiB, screenshots kept) and of
// the last (256 KiB, without screenshots), beside writing the same message once as compact JSON.
#include "Peers.h"
#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "voice/live/HistoryFit.h"
#include "voice/live/LiveSocket.h"
#include "voice/audio/MicRoute.h"
#include "voice/live/OutboundMessages.h"
#include "voice/live/VoiceWriter.h"
#include "voice/audio/MicState.h"
#include "voice/audio/ReplyAudio.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace lumo::voice::live {

namespace {

using Steady = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr int kBlocks = 2000;
constexpr double kWriterAimMs = 20.0;

// A stream socket pair: frames are written into one end, one a line, and read from the other.
class SocketSink final : public LiveSocketWriter {
 public:
  SocketSink() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds) != 0) m_fds[0] = m_fds[1] = -1;
  }
  ~SocketSink() override {
    if (m_fds[0] >= 0) ::close(m_fds[0]);
    if (m_fds[1] >= 0) ::close(m_fds[1]);
  }
  bool ok() const { return m_fds[0] >= 0; }
  Result<void> send_text(std::string frame) override {
    frame += '\n';
    std::size_t done = 0;
    while (done < frame.size()) {
      const ssize_t n = ::write(m_fds[0], frame.data() + done, frame.size() - done);
      if (n <= 0) return base::Error("the socket closed");
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
  void finish_writing() { ::shutdown(m_fds[0], SHUT_WR); }
  // Reads until the writing end is shut, stamping each frame's last byte.
  std::vector<Steady::time_point> read_all() {
    std::vector<Steady::time_point> arrivals;
    arrivals.reserve(kBlocks);
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(m_fds[1], buffer, sizeof buffer);
      if (n <= 0) break;
      const Steady::time_point at = Steady::now();
      for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] == '\n') arrivals.push_back(at);
    }
    return arrivals;
  }

 private:
  int m_fds[2] = {-1, -1};
};

// 20 ms of 16 kHz 16-bit mono, a tone.
std::vector<std::uint8_t> captured_block() {
  std::vector<std::uint8_t> pcm(640);
  for (std::size_t i = 0; i < 320; ++i) {
    const auto sample = static_cast<std::int16_t>(8000.0 * std::sin(static_cast<double>(i) * 0.2));
    pcm[2 * i] = static_cast<std::uint8_t>(sample & 0xff);
    pcm[2 * i + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xff);
  }
  return pcm;
}

double writer_delay_percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void report_delays(benchmark::State& state, const char* name, const std::vector<Steady::time_point>& captured,
                   const std::vector<Steady::time_point>& arrived, bool ours) {
  if (arrived.size() != captured.size()) {
    state.SkipWithError("not every frame arrived");
    return;
  }
  std::vector<double> delays;
  delays.reserve(captured.size());
  for (std::size_t i = 0; i < captured.size(); ++i)
    delays.push_back(std::chrono::duration<double, std::milli>(arrived[i] - captured[i]).count());
  const double p50 = writer_delay_percentile(delays, 0.50);
  const double p99 = writer_delay_percentile(delays, 0.99);
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
  auto peer = [&](std::string figure) -> std::optional<bench::FigurePeer> {
    if (!ours) return std::nullopt;
    return bench::FigurePeer{"BM_VoiceFramesWrittenDirectly", std::move(figure)};
  };
  bench::report_figure(name, "p50 from a captured block to its frame on the socket", p50, "ms", std::nullopt,
                       peer("p50 from a captured block to its frame on the socket"));
  bench::report_figure(name, "p99 from a captured block to its frame on the socket", p99, "ms",
                       ours ? std::optional(bench::at_most(kWriterAimMs)) : std::nullopt,
                       peer("p99 from a captured block to its frame on the socket"));
}

void BM_VoiceWriterLatency(benchmark::State& state) {
  audio::ReplyAudio replies;
  VoiceActivityFlags flags;
  MicRoute route{flags, [](audio::TurnStats, std::string_view, std::uint8_t) {}};
  const std::vector<std::uint8_t> block = captured_block();
  std::vector<Steady::time_point> captured(kBlocks);
  std::vector<Steady::time_point> arrived;
  for (auto _ : state) {
    SocketSink sink;
    if (!sink.ok()) {
      state.SkipWithError("no socket pair");
      break;
    }
    VoiceContext context{"s1", "/p", "Puck", std::string("s1"),
                         std::make_shared<VoiceCells>(replies, route, std::make_shared<std::atomic<std::uint64_t>>(0),
                                                      std::make_shared<std::atomic<bool>>(false))};
    auto queue = std::make_shared<OutboundQueue>();
    auto deadline = std::make_shared<std::atomic<std::uint64_t>>(0);
    const VoiceWriterParts parts{base::Clock::system(), base::Logger::standard()};
    std::thread reader([&] { arrived = sink.read_all(); });
    std::thread writer([&] { voice_writer_task(parts, context, sink, queue, deadline); });
    Steady::time_point next = Steady::now();
    for (int i = 0; i < kBlocks; ++i) {
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(1);
      captured[i] = Steady::now();
      (void)queue->try_send(VoiceOutbound::audio(encode_voice_audio(block)));  // the queue is open
    }
    queue->close();
    writer.join();
    sink.finish_writing();
    reader.join();
  }
  report_delays(state, "BM_VoiceWriterLatency", captured, arrived, true);
}
BENCHMARK(BM_VoiceWriterLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same frames made and written on the capturing thread itself.
void BM_VoiceFramesWrittenDirectly(benchmark::State& state) {
  const std::vector<std::uint8_t> block = captured_block();
  std::vector<Steady::time_point> captured(kBlocks);
  std::vector<Steady::time_point> arrived;
  for (auto _ : state) {
    SocketSink sink;
    if (!sink.ok()) {
      state.SkipWithError("no socket pair");
      break;
    }
    std::thread reader([&] { arrived = sink.read_all(); });
    Steady::time_point next = Steady::now();
    for (int i = 0; i < kBlocks; ++i) {
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(1);
      captured[i] = Steady::now();
      (void)sink.send_text(realtime_input_message(VoiceOutbound::audio(encode_voice_audio(block))));  // the socket pair stays open while we write
    }
    sink.finish_writing();
    reader.join();
  }
  report_delays(state, "BM_VoiceFramesWrittenDirectly", captured, arrived, false);
}
BENCHMARK(BM_VoiceFramesWrittenDirectly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 3,000 turns: text turns of about 2.2 kB, every 20th with a 12 kB screenshot.
const Json& long_conversation() {
  static const Json message = [] {
    Json turns = Json::array();
    for (int i = 0; i < 3000; ++i) {
      Json turn = Json::object();
      turn["role"] = "user";
      Json parts = Json::array();
      Json text = Json::object();
      text["text"] = "(Lumo: the conversation so far, as text.)\n" + std::string(2150, static_cast<char>('a' + i % 26));
      parts.push_back(std::move(text));
      if (i % 20 == 10) {
        Json data = Json::object();
        data["mimeType"] = "image/jpeg";
        data["data"] = std::string(12000, 'Q');
        Json image = Json::object();
        image["inlineData"] = std::move(data);
        parts.push_back(std::move(image));
      }
      turn["parts"] = std::move(parts);
      turns.push_back(std::move(turn));
    }
    Json content = Json::object();
    content["turns"] = std::move(turns);
    content["turnComplete"] = false;
    Json whole = Json::object();
    whole["clientContent"] = std::move(content);
    return whole;
  }();
  return message;
}

void fit_history(benchmark::State& state, std::size_t budget, bool keep_images) {
  const Json& message = long_conversation();
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Json copy = message;
    state.ResumeTiming();
    auto fitted = history_as_client_content(std::move(copy), budget, keep_images);
    kept = fitted ? fitted->turns : 0;
    state.PauseTiming();
    fitted.reset();  // the message's release is not part of the fit
    state.ResumeTiming();
  }
  state.counters["turns_kept"] = static_cast<double>(kept);
  state.counters["message_mb"] = static_cast<double>(base::compact_json(message).size()) / 1e6;
}

void BM_HistoryFitFirstLevel(benchmark::State& state) { fit_history(state, 8388608, true); }
BENCHMARK(BM_HistoryFitFirstLevel)->Unit(benchmark::kMillisecond);

void BM_HistoryFitLastLevel(benchmark::State& state) { fit_history(state, 262144, false); }
BENCHMARK(BM_HistoryFitLastLevel)->Unit(benchmark::kMillisecond);

// The peer: the same message written once as compact JSON.
void BM_HistorySerialisedOnce(benchmark::State& state) {
  const Json& message = long_conversation();
  for (auto _ : state) benchmark::DoNotOptimize(base::compact_json(message));
}
BENCHMARK(BM_HistorySerialisedOnce)->Unit(benchmark::kMillisecond);

LUMO_COMPARE("BM_HistoryFitFirstLevel", "BM_HistorySerialisedOnce", bench::time_at_most(2));
LUMO_COMPARE("BM_HistoryFitLastLevel", "BM_HistorySerialisedOnce", bench::time_at_most(2));

}  // namespace
}  // namespace lumo::voice::live
