// The microphone's capture to the speech gate's decision, end to end on a private PulseAudio: the
// time from the phrase's first sample being written into the virtual microphone's feed to the
// activity start that reaches the voice holding the microphone, through the pipeline, worker,
// resampler, gate and route. The peer is a bare parec of the same microphone, timed from the same
// moment to its first 10 ms block above the energy gate's level. One pacat plays into the feed
// for the whole run, written in real time 10 ms at a time (silence between the phrases), so the
// start of a player is not in the figures.
//
// Beside the end-to-end figure: where the time goes. The device layer is wrapped to stamp the
// arrival of every captured block, so the run also reports the capture path (the phrase's start to
// the first loud block our capture stream delivers, against parec's), the pipeline's own part (the
// arrival of the block that completed the deciding frame to the activity start at the route), and,
// without any sound server, the audio the gate needs of this phrase before it opens (the model
// over the phrase fed as the capture feeds it, at every alignment of the phrase to the 32 ms
// frames). LUMO_BENCH_CAPTURE_MS asks the capture stream for buffers of that many ms (the layer's
// default otherwise) and LUMO_BENCH_FEED_MS sets the feeder's latency (10 ms), to try others;
// LUMO_BENCH_PHRASES=1 prints each phrase's figures.
#include "Peers.h"
#include "ProcStat.h"
#include "SoundMicRig.h"
#include "SoundServer.h"
#include "TestSpeech.h"
#include "ToolRun.h"
#include "base/Thread.h"
#include "voice/audio/SpeechGate.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#include <thread>

namespace lumo::voice::audio {

namespace {

constexpr int kPhrases = 8;
constexpr double kCaptureToGateAimMs = 80.0;
constexpr float kLoudRms = 0.02f;  // the energy gate's level

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double gap_ms(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A whole number of ms from the environment, or `fallback`.
std::uint32_t env_ms(const char* name, std::uint32_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// CPU seconds used so far by this process, and by the process whose pid file is `pid_file` (the
// sound server's), or none when it can't be read.
double own_cpu_s() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
std::optional<double> cpu_s_of(const std::filesystem::path& pid_file) {
  std::ifstream pid_in(pid_file);
  long pid = 0;
  if (!(pid_in >> pid) || pid <= 0) return std::nullopt;
  const std::optional<testing::ProcStat> stat = testing::read_proc_stat(static_cast<pid_t>(pid));
  if (!stat) return std::nullopt;
  return stat->cpu_s;
}

// One captured block as it reached the capture callback.
struct Arrival {
  Steady::time_point at;
  float rms = 0;
};

// The sound server's device layer with every capture block's arrival stamped (and, when asked,
// another capture buffer size); everything else passes through.
class StampedAudio final : public platform::AudioSystem {
 public:
  StampedAudio(std::shared_ptr<platform::AudioSystem> inner, std::uint32_t capture_ms)
      : m_inner(std::move(inner)), m_capture_ms(capture_ms) {}

  std::string_view short_name() const override { return m_inner->short_name(); }
  Result<std::vector<platform::AudioDevice>> devices(platform::AudioDirection direction) override {
    return m_inner->devices(direction);
  }
  std::optional<platform::AudioDevice> default_device(platform::AudioDirection direction) override {
    return m_inner->default_device(direction);
  }
  Result<platform::StreamConfig> default_config(const platform::AudioDevice& device) override {
    return m_inner->default_config(device);
  }
  std::optional<platform::AudioEndpointProps> endpoint_properties(std::string_view id) override {
    return m_inner->endpoint_properties(id);
  }
  std::optional<float> endpoint_volume(std::string_view id) override { return m_inner->endpoint_volume(id); }
  bool is_system_echo_canceller(std::string_view id) override { return m_inner->is_system_echo_canceller(id); }
  Result<std::unique_ptr<platform::AudioStream>> open_capture(const platform::AudioDevice& device,
                                                              const platform::StreamConfig& config,
                                                              platform::CaptureCallback data,
                                                              platform::StreamErrorCallback error) override {
    platform::StreamConfig asked = config;
    if (m_capture_ms) asked.period_frames = asked.rate * m_capture_ms / 1000;
    auto stamped = [this, data = std::move(data)](const platform::AudioBuffer& buffer, const platform::StreamTime& time) {
      const Steady::time_point at = Steady::now();
      data(buffer, time);
      record(buffer, at);
    };
    Result<std::unique_ptr<platform::AudioStream>> stream =
        m_inner->open_capture(device, asked, std::move(stamped), std::move(error));
    if (stream && *stream) {
      std::lock_guard lock(m_mutex);
      m_period_frames = (*stream)->config().period_frames;
      m_rate = (*stream)->config().rate;
    }
    return stream;
  }
  Result<std::unique_ptr<platform::AudioStream>> open_playback(const platform::AudioDevice& device,
                                                               const platform::StreamConfig& config,
                                                               platform::PlaybackCallback data,
                                                               platform::StreamErrorCallback error) override {
    return m_inner->open_playback(device, config, std::move(data), std::move(error));
  }
  Result<std::unique_ptr<platform::AudioDeviceWatch>> watch_devices(platform::AudioNoticeCallback notice) override {
    return m_inner->watch_devices(std::move(notice));
  }

  std::vector<Arrival> arrivals() {
    std::lock_guard lock(m_mutex);
    return m_arrivals;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_arrivals.clear();
  }
  double period_ms() {
    std::lock_guard lock(m_mutex);
    return m_rate ? m_period_frames * 1000.0 / m_rate : 0.0;
  }

 private:
  void record(const platform::AudioBuffer& buffer, Steady::time_point at) {
    double squares = 0;
    for (std::size_t i = 0; i < buffer.samples; ++i) {
      double x = 0;
      if (buffer.format == platform::SampleFormat::F32) x = static_cast<const float*>(buffer.data)[i];
      else if (buffer.format == platform::SampleFormat::I16) x = static_cast<const std::int16_t*>(buffer.data)[i] / 32768.0;
      squares += x * x;
    }
    const auto rms = static_cast<float>(buffer.samples ? std::sqrt(squares / static_cast<double>(buffer.samples)) : 0.0);
    std::lock_guard lock(m_mutex);
    if (m_arrivals.size() < 100'000) m_arrivals.push_back(Arrival{at, rms});
  }

  std::shared_ptr<platform::AudioSystem> m_inner;
  std::uint32_t m_capture_ms;
  std::mutex m_mutex;
  std::vector<Arrival> m_arrivals;
  std::uint32_t m_period_frames = 0, m_rate = 0;
};

// One pacat playing into micfeed from a pipe, fed 10 ms of 16 kHz mono a time in real time:
// silence, or a phrase when one is asked for.
class Feeder {
 public:
  explicit Feeder(const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> argv = {"pacat", "--playback", "-d", "micfeed", "--raw", "--format=s16le", "--rate=16000",
                                     "--channels=1", "--latency-msec=" + std::to_string(env_ms("LUMO_BENCH_FEED_MS", 10))};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_texts(env);
    for (char** e = environ; *e; ++e) env_texts.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const int spawned = posix_spawnp(&m_pid, "pacat", &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (spawned != 0) {
      close(fds[1]);
      m_pid = -1;
      return;
    }
    m_fd = fds[1];
    m_thread = std::thread([this] { run(); });
  }
  ~Feeder() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  bool running() const { return m_fd >= 0; }
  // Starts the phrase with the next 10 ms chunk; returns the moment its first sample was written.
  Steady::time_point play(const std::vector<std::int16_t>& phrase) {
    std::unique_lock lock(m_mutex);
    m_phrase = &phrase;
    m_at = 0;
    m_started.reset();
    m_cv.wait(lock, [&] { return m_started.has_value(); });
    return *m_started;
  }
  std::uint64_t skipped() {
    std::lock_guard lock(m_mutex);
    return m_skipped;
  }
  // Waits until the phrase has been written out.
  void wait_done() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_phrase == nullptr; });
  }

 private:
  void run() {
    constexpr std::size_t kChunk = 160;
    std::vector<std::int16_t> chunk(kChunk);
    Steady::time_point next = Steady::now();
    while (!m_stop.load()) {
      // After a late wake-up (a busy machine) the chunks written to catch up wait in the pipe, and
      // would delay every later phrase by as much; silence is skipped, and a phrase held back,
      // until pacat has taken them, so that each phrase starts on an empty pipe.
      int pending = 0;
      const bool backlog = ioctl(m_fd, FIONREAD, &pending) == 0 && pending >= static_cast<int>(kChunk * sizeof(std::int16_t));
      std::fill(chunk.begin(), chunk.end(), std::int16_t{0});
      bool first = false, skip = false;
      {
        std::lock_guard lock(m_mutex);
        skip = backlog && (!m_phrase || m_at == 0);
        if (skip) m_skipped += 1;
        if (m_phrase && !skip) {
          first = m_at == 0;
          const std::size_t n = std::min(kChunk, m_phrase->size() - m_at);
          std::copy_n(m_phrase->begin() + static_cast<std::ptrdiff_t>(m_at), n, chunk.begin());
          m_at += n;
        }
      }
      if (first) {
        std::lock_guard lock(m_mutex);
        m_started = Steady::now();
        m_cv.notify_all();
      }
      if (!skip && write(m_fd, chunk.data(), chunk.size() * sizeof(std::int16_t)) < 0) break;
      {
        std::lock_guard lock(m_mutex);
        if (m_phrase && m_at >= m_phrase->size()) {
          m_phrase = nullptr;
          m_cv.notify_all();
        }
      }
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  }

  pid_t m_pid = -1;
  int m_fd = -1;
  std::uint64_t m_skipped = 0;  // 10 ms chunks of silence skipped for a backlog
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  const std::vector<std::int16_t>* m_phrase = nullptr;
  std::size_t m_at = 0;
  std::optional<Steady::time_point> m_started;
};

// The sound server, the feed and the phrase (16 kHz, its leading silence cut), made once for both
// benchmarks.
struct Stage {
  std::unique_ptr<lumo::testing::SoundServer> server;
  lumo::testing::TestSpeech speech;
  std::vector<std::int16_t> phrase;
  std::unique_ptr<Feeder> feeder;
  std::string error;

  Stage() {
    Result<std::unique_ptr<lumo::testing::SoundServer>> started = lumo::testing::SoundServer::start();
    if (!started) {
      error = started.error().message();
      return;
    }
    server = std::move(*started);
    Result<std::filesystem::path> wav = speech.speech("Hello Lumo.", 16000);
    if (!wav) {
      error = wav.error().message();
      return;
    }
    Result<lumo::testing::TestAudio> audio = lumo::testing::read_wav(*wav);
    if (!audio) {
      error = audio.error().message();
      return;
    }
    std::size_t first = 0;
    while (first < audio->samples.size() && std::fabs(audio->samples[first]) < 0.01f) ++first;
    for (std::size_t i = first; i < audio->samples.size(); ++i)
      phrase.push_back(static_cast<std::int16_t>(std::clamp(audio->samples[i], -1.0f, 1.0f) * 32767.0f));
    feeder = std::make_unique<Feeder>(server->environment());
    if (!feeder->running()) error = "pacat did not start";
  }
};

Stage& stage() {
  static Stage s;
  return s;
}

double median_of(std::vector<double> values) { return bench::median(std::move(values)); }

void BM_CaptureToGate(benchmark::State& state) {
  Stage& s = stage();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  Result<std::shared_ptr<platform::AudioSystem>> system = platform::connect_sound_server();
  if (!system) {
    state.SkipWithError(system.error().message().c_str());
    return;
  }
  auto stamped = std::make_shared<StampedAudio>(std::move(*system), env_ms("LUMO_BENCH_CAPTURE_MS", 0));
  testkit::SoundMic mic;
  mic.wire(stamped);
  MicPipelineContext context = mic.context();
  std::thread pipeline = base::spawn_named("mic-pipeline", [&] { mic_pipeline_thread(context); }, mic.log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the microphone opens

  std::vector<double> delays, loud_blocks, pipeline_parts;
  const std::filesystem::path server_pid = s.server->runtime_folder() / "pulse" / "pid";
  const Steady::time_point run_start = Steady::now();
  const double own_start = own_cpu_s();
  const std::optional<double> server_start = cpu_s_of(server_pid);
  for (auto _ : state) {
    double total_ms = 0;
    for (int i = 0; i < kPhrases; ++i) {
      (void)mic.queue->try_recv_all();  // nothing left of the phrase before
      stamped->clear();
      const Steady::time_point start = s.feeder->play(s.phrase);
      bool opened = false, closed = false;
      Steady::time_point opened_at;
      const base::MonoTime deadline = mic.clock.mono_now() + std::chrono::seconds(5);
      while (!closed) {
        std::optional<live::VoiceOutbound> message = mic.queue->recv_until(mic.clock, deadline);
        if (!message) break;
        const char kind = testkit::outbound_kind(*message);
        if (kind == 'S' && !opened) {
          opened_at = Steady::now();
          opened = true;
          const double delay = gap_ms(start, opened_at);
          delays.push_back(delay);
          total_ms += delay;
        }
        closed = kind == 'E';
      }
      s.feeder->wait_done();
      if (!opened || !closed) {
        state.SkipWithError("a phrase did not open and close a turn");
        break;
      }
      // The first loud block since the phrase began, and the last block that arrived before the
      // activity start: the worker handles each block as it comes, so that block completed the
      // frame that opened the gate.
      std::optional<Steady::time_point> loud, deciding;
      for (const Arrival& a : stamped->arrivals()) {
        if (a.at < start) continue;
        if (!loud && a.rms > kLoudRms) loud = a.at;
        if (a.at <= opened_at) deciding = a.at;
      }
      if (loud) loud_blocks.push_back(gap_ms(start, *loud));
      if (deciding) pipeline_parts.push_back(gap_ms(*deciding, opened_at));
      if (std::getenv("LUMO_BENCH_PHRASES"))
        std::fprintf(stderr, "capture-to-gate phrase: loud block %.1f ms, deciding block %.1f ms, start %.1f ms\n",
                     loud ? gap_ms(start, *loud) : -1.0, deciding ? gap_ms(start, *deciding) : -1.0,
                     gap_ms(start, opened_at));
    }
    state.SetIterationTime(total_ms / 1000.0);
  }
  const double run_s = ms_since(run_start) / 1000.0;
  const double own_cpu = own_cpu_s() - own_start;
  const std::optional<double> server_end = cpu_s_of(server_pid);
  mic.stop.store(true);
  wake_mic_thread(mic.wake);
  pipeline.join();
  if (state.error_occurred()) return;
  bench::report_figure("BM_CaptureToGate", "CPU of this process while it listens", 100.0 * own_cpu / run_s, "% of a core");
  if (server_start && server_end)
    bench::report_figure("BM_CaptureToGate", "CPU of the sound server while it listens",
                         100.0 * (*server_end - *server_start) / run_s, "% of a core");
  bench::report_figure("BM_CaptureToGate", "median from the phrase's start to the turn's start", median_of(delays),
                       "ms", bench::at_most(kCaptureToGateAimMs),
                       bench::FigurePeer{"BM_ParecFirstLoudBlock", "median from the phrase's start to a loud block"});
  bench::report_figure("BM_CaptureToGate", "median from the phrase's start to our first loud block",
                       median_of(loud_blocks), "ms", std::nullopt,
                       bench::FigurePeer{"BM_ParecFirstLoudBlock", "median from the phrase's start to a loud block"});
  bench::report_figure("BM_CaptureToGate", "median from the deciding block's arrival to the turn's start",
                       median_of(pipeline_parts), "ms");
  bench::report_figure("BM_CaptureToGate", "capture buffer granted", stamped->period_ms(), "ms");
  bench::report_figure("BM_CaptureToGate", "feeder's 10 ms chunks held back for a backlog so far",
                       static_cast<double>(s.feeder->skipped()), "chunks");
}
BENCHMARK(BM_CaptureToGate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The audio of the phrase the gate takes before it opens, without a sound server: the phrase after
// a second of silence, fed in 10 ms blocks straight to a fresh gate with the program's model, once
// for each of 16 alignments of the phrase to the 32 ms frames. The figure is the phrase's audio up
// to the end of the frame that opened the gate: no capture path can get under it.
void BM_GateNeedsOfPhrase(benchmark::State& state) {
  Stage& s = stage();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  lumo::testing::CaptureLogger log;
  std::unique_ptr<SileroModel> model = SileroModel::for_program(log);
  constexpr std::size_t kBlock = 160, kLead = 16000;
  std::vector<double> needs;
  for (auto _ : state) {
    for (std::size_t shift = 0; shift < 512; shift += 32) {
      std::vector<float> audio(kLead + shift, 0.0f);
      for (std::int16_t x : s.phrase) audio.push_back(static_cast<float>(x) / 32768.0f);
      GateState gate = choose_speech_detector(*model);
      std::optional<std::size_t> fed_at_open;
      for (std::size_t at = 0; at < audio.size() && !fed_at_open; at += kBlock) {
        const std::size_t n = std::min(kBlock, audio.size() - at);
        GateBlock block;
        block.output = std::span<const float>(audio.data() + at, n);
        block.judge = block.output;
        for (const GateEvent& e : run_gate_block(gate, block))
          if (e.kind == GateEvent::Kind::ActivityStart) fed_at_open = at + n;
      }
      if (!fed_at_open) {
        state.SkipWithError("the gate did not open on the phrase");
        return;
      }
      // The frames are cut from the start of the feed: the deciding frame ends on a multiple of 512.
      const std::size_t frame_end = *fed_at_open / 512 * 512;
      needs.push_back(static_cast<double>(frame_end - (kLead + shift)) / 16.0);
    }
  }
  // Beside the plainest gate's need: the phrase's first loud block (below).
  bench::report_figure("BM_GateNeedsOfPhrase", "median of the phrase's audio up to the deciding frame's end",
                       median_of(needs), "ms", std::nullopt,
                       bench::FigurePeer{"BM_GateNeedsOfPhrase", "the phrase's audio up to its first loud 10 ms block's end"});
  bench::report_figure("BM_GateNeedsOfPhrase", "least of the phrase's audio up to the deciding frame's end",
                       *std::min_element(needs.begin(), needs.end()), "ms");
  // Where the phrase's first 10 ms block above the energy gate's level ends, in the phrase itself:
  // what the loud-block figures of the two capture benchmarks hold beside the sound server's path.
  std::size_t loud_end = 0;
  for (std::size_t at = 0; at + 160 <= s.phrase.size() && !loud_end; at += 160) {
    double squares = 0;
    for (std::size_t k = 0; k < 160; ++k) squares += std::pow(s.phrase[at + k] / 32768.0, 2);
    if (std::sqrt(squares / 160) > kLoudRms) loud_end = at + 160;
  }
  bench::report_figure("BM_GateNeedsOfPhrase", "the phrase's audio up to its first loud 10 ms block's end",
                       static_cast<double>(loud_end) / 16.0, "ms");
}
BENCHMARK(BM_GateNeedsOfPhrase)->Iterations(1)->Unit(benchmark::kMillisecond);

// The samples recorded so far past `offset` bytes of parec's raw file, as floats.
std::vector<float> read_from(const std::filesystem::path& raw, std::size_t offset) {
  std::ifstream in(raw, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

void BM_ParecFirstLoudBlock(benchmark::State& state) {
  Stage& s = stage();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const std::filesystem::path raw = s.server->runtime_folder() / "peer.raw";
  std::unique_ptr<lumo::testing::BackgroundTool> parec = lumo::testing::BackgroundTool::start(
      {"parec", "-d", "vmic", "--raw", "--format=float32le", "--rate=16000", "--channels=1",
       "--latency-msec=" + std::to_string(env_ms("LUMO_BENCH_CAPTURE_MS", 10))},
      s.server->environment(), raw);
  if (!parec) {
    state.SkipWithError("parec did not start");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  constexpr std::size_t kBlock = 160;  // 10 ms at 16 kHz
  std::vector<double> delays;
  for (auto _ : state) {
    double total_ms = 0;
    for (int i = 0; i < kPhrases; ++i) {
      std::error_code ignored;  // an empty file so far reads as size 0
      const std::size_t offset = static_cast<std::size_t>(std::filesystem::file_size(raw, ignored)) / (kBlock * 4) *
                                 (kBlock * 4);
      const Steady::time_point start = s.feeder->play(s.phrase);
      bool loud = false;
      std::size_t checked = 0;
      while (!loud && ms_since(start) < 5000) {
        const std::vector<float> samples = read_from(raw, offset);
        for (; !loud && checked + kBlock <= samples.size(); checked += kBlock) {
          float energy = 0;
          for (std::size_t k = 0; k < kBlock; ++k) energy += samples[checked + k] * samples[checked + k];
          loud = std::sqrt(energy / kBlock) > kLoudRms;
        }
        if (!loud) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const double delay = ms_since(start);
      s.feeder->wait_done();
      if (!loud) {
        state.SkipWithError("the phrase never reached parec");
        break;
      }
      delays.push_back(delay);
      total_ms += delay;
      if (std::getenv("LUMO_BENCH_PHRASES")) std::fprintf(stderr, "parec phrase: loud block %.1f ms\n", delay);
      std::this_thread::sleep_for(std::chrono::milliseconds(900));  // as long as the gate's turn takes to close
    }
    state.SetIterationTime(total_ms / 1000.0);
  }
  parec->stop();
  if (state.error_occurred()) return;
  bench::report_figure("BM_ParecFirstLoudBlock", "median from the phrase's start to a loud block", median_of(delays),
                       "ms");
}
BENCHMARK(BM_ParecFirstLoudBlock)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

LUMO_COMPARE("BM_CaptureToGate", "BM_ParecFirstLoudBlock");

}  // namespace

}  // namespace lumo::voice::audio
