// The microphone's capture to the speech gate's decision, end to end on a private PulseAudio: the
// time from the phrase's first sample being written into the virtual microphone's feed to the
// activity start that reaches the voice holding the microphone, through the pipeline, worker,
// resampler, gate and route. The peer is a bare parec of the same microphone, timed from the same
// moment to its first 10 ms block above the energy gate's level. One pacat plays into the feed
// for the whole run, written in real time 10 ms at a time (silence between the phrases), so the
// start of a player is not in the figures.
#include "Peers.h"
#include "SoundMicRig.h"
#include "SoundServer.h"
#include "TestSpeech.h"
#include "ToolRun.h"
#include "base/Thread.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>

#include <fcntl.h>
#include <signal.h>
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

// One pacat playing into micfeed from a pipe, fed 10 ms of 16 kHz mono a time in real time:
// silence, or a phrase when one is asked for.
class Feeder {
 public:
  explicit Feeder(const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> argv = {"pacat", "--playback", "-d", "micfeed", "--raw", "--format=s16le", "--rate=16000",
                                     "--channels=1", "--latency-msec=10"};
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
      std::fill(chunk.begin(), chunk.end(), std::int16_t{0});
      bool first = false;
      {
        std::lock_guard lock(m_mutex);
        if (m_phrase) {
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
      if (write(m_fd, chunk.data(), chunk.size() * sizeof(std::int16_t)) < 0) break;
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
  testkit::SoundMic mic;
  mic.wire(*system);
  MicPipelineContext context = mic.context();
  std::thread pipeline = base::spawn_named("mic-pipeline", [&] { mic_pipeline_thread(context); }, mic.log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the microphone opens

  std::vector<double> delays;
  for (auto _ : state) {
    double total_ms = 0;
    for (int i = 0; i < kPhrases; ++i) {
      (void)mic.queue->try_recv_all();  // nothing left of the phrase before
      const Steady::time_point start = s.feeder->play(s.phrase);
      bool opened = false, closed = false;
      const base::MonoTime deadline = mic.clock.mono_now() + std::chrono::seconds(5);
      while (!closed) {
        std::optional<live::VoiceOutbound> message = mic.queue->recv_until(mic.clock, deadline);
        if (!message) break;
        const char kind = testkit::outbound_kind(*message);
        if (kind == 'S' && !opened) {
          opened = true;
          const double delay = ms_since(start);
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
    }
    state.SetIterationTime(total_ms / 1000.0);
  }
  mic.stop.store(true);
  wake_mic_thread(mic.wake);
  pipeline.join();
  if (state.error_occurred()) return;
  bench::report_figure("BM_CaptureToGate", "median from the phrase's start to the turn's start", median_of(delays),
                       "ms", bench::at_most(kCaptureToGateAimMs),
                       bench::FigurePeer{"BM_ParecFirstLoudBlock", "median from the phrase's start to a loud block"});
}
BENCHMARK(BM_CaptureToGate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
      {"parec", "-d", "vmic", "--raw", "--format=float32le", "--rate=16000", "--channels=1", "--latency-msec=10"},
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
