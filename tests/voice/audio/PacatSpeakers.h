// For the speaker's tests on a real sound server before the audio layer's own sound-server body is
// here: a private PulseAudio (its own runtime folder, the virtual speaker "spk"), and an
// AudioSystem whose playback streams pull buffers from the data callback on a thread of their own
// and write them into `pacat`, which plays them on the sink. Devices are listed with `pactl`.
#pragma once

#include "platform/AudioDevices.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumo::voice::audio::testkit {

// A child process; killed and reaped when destroyed.
class Child {
 public:
  Child() = default;
  // The child ends with the thread that started it (so a test that aborts leaves nothing behind).
  Child(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      if (stdin_fd >= 0) dup2(stdin_fd, 0);
      if (stdout_fd >= 0) dup2(stdout_fd, 1);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      signal(SIGPIPE, SIG_DFL);
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  Child(Child&& other) noexcept : m_pid(other.m_pid) { other.m_pid = -1; }
  Child& operator=(Child&& other) noexcept {
    stop();
    m_pid = other.m_pid;
    other.m_pid = -1;
    return *this;
  }
  ~Child() { stop(); }
  void stop(int signal = SIGTERM) {
    if (m_pid <= 0) return;
    kill(m_pid, signal);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  bool running() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

// Runs a command to its end and returns its standard output.
inline std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// A private PulseAudio with the virtual speaker "spk" (48 kHz stereo), for this test program only.
class PrivateSoundServer {
 public:
  PrivateSoundServer() {
    signal(SIGPIPE, SIG_IGN);  // a sink that goes away ends pacat: its pipe's writes fail instead
    char dir[] = "/tmp/lumo-speaker-sound.XXXXXX";
    if (!mkdtemp(dir)) return;
    m_dir = dir;
    setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + m_dir + "/pulse/native").c_str(), 1);
    const std::string config = m_dir + "/devices.pa";
    std::ofstream(config) << "load-module module-native-protocol-unix auth-anonymous=1\n"
                             "load-module module-null-sink sink_name=spk rate=48000 channels=2 "
                             "sink_properties=\"device.description=TestSpeaker device.bus=pci "
                             "device.form_factor=internal\"\n"
                             "set-default-sink spk\n";
    m_daemon = Child({"pulseaudio", "-n", "-F", config, "--daemonize=no", "--exit-idle-time=-1",
                      "--log-target=file:" + m_dir + "/pulse.log"},
                     -1, -1);
    for (int i = 0; i < 200 && !answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    m_ready = answers() && keep_running("spk");
  }
  ~PrivateSoundServer() {
    m_feeders.clear();
    m_daemon.stop();
    std::error_code ignored;  // best effort: the folder is in /tmp
    std::filesystem::remove_all(m_dir, ignored);
  }
  bool ready() const { return m_ready; }
  const std::string& dir() const { return m_dir; }

  // A null sink left idle stops rendering: a silence feeder keeps it running (40 ms buffers cost
  // about 5% of a core). Then waits until it really delivers.
  bool keep_running(const std::string& sink) {
    m_feeders.emplace_back(std::vector<std::string>{"pacat", "--playback", "-d", sink, "--latency-msec=40", "--raw",
                                                    "--format=s16le", "--rate=48000", "--channels=2", "/dev/zero"},
                           -1, -1);
    return warm(sink);
  }

  // A new null sink renders a 2 s block before its first sample: waits until its monitor delivers.
  static bool warm(const std::string& sink) {
    for (int i = 0; i < 10; ++i) {
      const std::string got = run_output("timeout 5 parec -d " + sink +
                                         ".monitor --raw --latency-msec=10 2>/dev/null | head -c 3840 | wc -c");
      if (std::atoi(got.c_str()) == 3840) return true;
    }
    return false;
  }

 private:
  static bool answers() { return std::system("pactl info >/dev/null 2>&1") == 0; }
  std::string m_dir;
  Child m_daemon;
  std::vector<Child> m_feeders;
  bool m_ready = false;
};

// Playback through pacat. The stream thread writes one period at a time; pacat's pipe blocks when
// the server's buffer is full, which paces the callbacks like a device's clock.
class PacatStream final : public platform::AudioStream {
 public:
  PacatStream(std::string sink, platform::StreamConfig config, platform::PlaybackCallback data,
              platform::StreamErrorCallback error)
      : m_sink(std::move(sink)), m_config(config), m_data(std::move(data)), m_error(std::move(error)) {
    if (m_config.period_frames == 0) m_config.period_frames = m_config.rate / 100;
  }
  ~PacatStream() override {
    m_stop.store(true);
    if (m_watch.joinable()) m_watch.join();
    m_child.stop();  // a write blocked on the pipe returns now
    if (m_thread.joinable()) m_thread.join();
    if (m_pipe >= 0) close(m_pipe);
  }
  Result<void> play() override {
    int fds[2];
    if (pipe(fds) != 0) return base::Error("pipe failed");
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    m_child = Child({"pacat", "--playback", "-d", m_sink, "--raw", "--format=" + format_name(m_config.format),
                     "--rate=" + std::to_string(m_config.rate), "--channels=" + std::to_string(m_config.channels),
                     "--latency-msec=100"},
                    fds[0], -1);
    close(fds[0]);
    m_pipe = fds[1];
    m_thread = std::thread([this] { run(); });
    m_watch = std::thread([this] { watch(); });
    return {};
  }
  Result<void> pause() override { return {}; }
  platform::StreamConfig config() const override { return m_config; }
  std::uint64_t latency_ns() const override { return 100'000'000; }

  static std::string format_name(platform::SampleFormat format) {
    switch (format) {
      case platform::SampleFormat::I16:
        return "s16le";
      case platform::SampleFormat::I32:
        return "s32le";
      case platform::SampleFormat::I24In32:
        return "s24-32le";
      default:
        return "float32le";
    }
  }

 private:
  // The sound server moves a stream whose sink goes away to another sink; a device's stream ends
  // instead. The sink is looked for every 50 ms.
  void watch() {
    while (!m_stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::string sinks = run_output("pactl list short sinks 2>/dev/null");
      if (sinks.find("\t" + m_sink + "\t") == std::string::npos && !m_stop.exchange(true)) {
        m_error({platform::StreamErrorKind::DeviceLost, "the sink " + m_sink + " is gone"});
        return;
      }
    }
  }

  void run() {
    const std::size_t samples = std::size_t{m_config.period_frames} * m_config.channels;
    std::vector<std::uint8_t> bytes(samples * 4);
    while (!m_stop.load()) {
      platform::AudioBuffer buffer{bytes.data(), samples, m_config.format};
      const auto now = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count());
      m_data(buffer, {.callback_ns = now, .buffer_ns = now + 100'000'000});
      const std::size_t size = samples * (m_config.format == platform::SampleFormat::I16 ? 2 : 4);
      std::size_t done = 0;
      while (done < size) {
        const ssize_t n = write(m_pipe, bytes.data() + done, size - done);
        if (n <= 0) {
          if (!m_stop.load()) m_error({platform::StreamErrorKind::DeviceLost, "the sink " + m_sink + " is gone"});
          return;
        }
        done += static_cast<std::size_t>(n);
      }
    }
  }

  std::string m_sink;
  platform::StreamConfig m_config;
  platform::PlaybackCallback m_data;
  platform::StreamErrorCallback m_error;
  std::atomic<bool> m_stop{false};
  Child m_child;
  int m_pipe = -1;
  std::thread m_thread;
  std::thread m_watch;
};

class PacatSpeakers final : public platform::AudioSystem {
 public:
  platform::SampleFormat format = platform::SampleFormat::F32;

  std::string_view short_name() const override { return "pacat"; }
  Result<std::vector<platform::AudioDevice>> devices(platform::AudioDirection) override {
    std::vector<platform::AudioDevice> sinks;
    std::istringstream lines(run_output("pactl list short sinks 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string index, name;
      fields >> index >> name;
      if (!name.empty()) sinks.push_back({name, name, name, platform::AudioDirection::Playback});
    }
    return sinks;
  }
  std::optional<platform::AudioDevice> default_device(platform::AudioDirection direction) override {
    auto sinks = devices(direction);
    std::string name = run_output("pactl get-default-sink 2>/dev/null");
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    for (const auto& sink : *sinks) {
      if (sink.name == name) return sink;
    }
    return std::nullopt;
  }
  Result<platform::StreamConfig> default_config(const platform::AudioDevice& device) override {
    const auto sinks = devices(platform::AudioDirection::Playback);
    for (const auto& sink : *sinks) {
      if (sink.id == device.id) return platform::StreamConfig{48000, 2, format, 480};
    }
    return base::Error("the sink " + device.id + " is not there", base::ErrorKind::NotFound);
  }
  std::optional<platform::AudioEndpointProps> endpoint_properties(std::string_view) override { return std::nullopt; }
  std::optional<float> endpoint_volume(std::string_view) override { return std::nullopt; }
  bool is_system_echo_canceller(std::string_view) override { return false; }
  Result<std::unique_ptr<platform::AudioStream>> open_capture(const platform::AudioDevice&, const platform::StreamConfig&,
                                                              platform::CaptureCallback,
                                                              platform::StreamErrorCallback) override {
    return base::Error("no capture here");
  }
  Result<std::unique_ptr<platform::AudioStream>> open_playback(const platform::AudioDevice& device,
                                                               const platform::StreamConfig& config,
                                                               platform::PlaybackCallback data,
                                                               platform::StreamErrorCallback error) override {
    opens.fetch_add(1);
    return std::unique_ptr<platform::AudioStream>(
        std::make_unique<PacatStream>(device.id, config, std::move(data), std::move(error)));
  }
  Result<std::unique_ptr<platform::AudioDeviceWatch>> watch_devices(platform::AudioNoticeCallback) override {
    return base::Error("no notices here");
  }
  std::atomic<int> opens{0};
};

}  // namespace lumo::voice::audio::testkit
