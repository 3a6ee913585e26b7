/*
 * Runs a private PulseAudio daemon with virtual devices, so tests can play into a microphone and
 * record a speaker without sound hardware. start() makes a temporary folder, launches the daemon
 * and its helper clients, waits until the microphone delivers, and only then points this process's
 * PULSE_SERVER at the daemon. Sound played into micfeed comes out of vmic. A recording is a raw
 * float file in that folder which a parec process keeps extending, so waiting for audio means
 * watching a file grow. The destructor removes the folder, so recordings must be read before the
 * server goes.
 */
#include "SoundServer.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace lumo::testing {

namespace {

using namespace std::chrono_literals;

// The devices every audio test hears: the speaker on a PCI bus, the microphone a USB headset, and
// micfeed (no bus) the sink the tests play into.
constexpr const char* k_virtual_devices = R"(load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=spk rate=48000 channels=2 sink_properties="device.description=TestSpeaker device.bus=pci device.form_factor=internal"
load-module module-null-sink sink_name=micfeed rate=16000 channels=1 format=s16le sink_properties=device.description=MicFeed
load-module module-remap-source master=micfeed.monitor source_name=vmic source_properties="device.description=VirtualMic device.bus=usb device.form_factor=headset"
set-default-sink spk
set-default-source vmic
)";

std::uintmax_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  // A file that does not exist yet counts as empty, so callers can poll before the recorder has
  // created it.
  return ec ? 0 : size;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

SoundRecording::SoundRecording(std::unique_ptr<BackgroundTool> tool, std::filesystem::path raw_path,
                               std::uint32_t rate, std::uint16_t channels)
    : m_tool(std::move(tool)), m_raw_path(std::move(raw_path)), m_rate(rate), m_channels(channels) {}

TestAudio SoundRecording::samples() const {
  std::string bytes = read_file(m_raw_path);
  std::size_t frame_bytes = sizeof(float) * m_channels;
  // The recorder may be in the middle of a write, so a trailing part of a frame is cut off. In
  // stereo a frame is 8 bytes: 1003 bytes become 1000, which is 125 frames or 250 floats.
  bytes.resize(bytes.size() / frame_bytes * frame_bytes);
  TestAudio audio{m_rate, m_channels, std::vector<float>(bytes.size() / sizeof(float))};
  std::memcpy(audio.samples.data(), bytes.data(), bytes.size());
  return audio;
}

bool SoundRecording::wait_for_frames(std::size_t frames, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The wait compares bytes, not frames: 48000 stereo frames are 384000 bytes.
  std::uintmax_t wanted = frames * sizeof(float) * m_channels;
  while (file_size_or_zero(m_raw_path) < wanted) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);  // waits for the recorder's next write, not for time itself
  }
  return true;
}

// The recorder is stopped before the file is read, so the result holds what it wrote up to its
// end. A second call finds no tool and reads the same file again.
TestAudio SoundRecording::stop() {
  if (m_tool) m_tool->stop();
  m_tool.reset();
  return samples();
}

Result<std::unique_ptr<SoundServer>> SoundServer::start() {
  if (!find_program("pulseaudio") || !find_program("pactl") || !find_program("parec") || !find_program("pacat"))
    return Error(
        "The audio tests need a private PulseAudio, but the pulseaudio programs are not installed "
        "(apt-get install pulseaudio pulseaudio-utils; scripts/setup installs them).");
  std::unique_ptr<SoundServer> server(new SoundServer());
  std::string pattern = (std::filesystem::temp_directory_path() / "lumo-sound.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return Error("Can't make the sound server's runtime folder in /tmp.");
  // mkdtemp has replaced the X's in place, so `pattern` now names the folder it made.
  server->m_folder = pattern;
  ::chmod(server->m_folder.c_str(), 0700);
  // This is where PulseAudio puts its native socket when XDG_RUNTIME_DIR is this folder, so it has
  // to agree with environment().
  server->m_address = "unix:" + (server->m_folder / "pulse" / "native").string();
  // Saved before the launch, because a failed launch destroys the server, and its destructor puts
  // this value back.
  if (const char* previous = std::getenv("PULSE_SERVER")) server->m_previous_server = previous;
  TRY(server->launch());
  ::setenv("PULSE_SERVER", server->m_address.c_str(), 1);
  return server;
}

// Given explicitly to the daemon and to each tool started here: launch() runs them before this
// process's own PULSE_SERVER is changed. HOME is the private folder too, which keeps the user's
// own PulseAudio settings out.
std::vector<std::string> SoundServer::environment() const {
  return {"XDG_RUNTIME_DIR=" + m_folder.string(), "PULSE_SERVER=" + m_address, "HOME=" + m_folder.string()};
}

std::string SoundServer::log_tail() const {
  std::string log = read_file(m_folder / "pulse.log");
  // Only the last 2000 bytes, so that an error message stays readable.
  if (log.size() > 2000) log = log.substr(log.size() - 2000);
  return log.empty() ? "(the daemon wrote no log)" : log;
}

Result<void> SoundServer::launch() {
  std::filesystem::path script = m_folder / "virtual-devices.pa";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the daemon reads it.
  std::ofstream(script) << k_virtual_devices;
  // Kept off the session bus: every daemon there claims the one name org.PulseAudio1, so a second
  // test process's daemon (ctest -j under a session bus) would exit at once.
  std::vector<std::string> daemon_env = environment();
  // Nothing listens at this path, so the daemon's attempt to reach a session bus fails.
  daemon_env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (m_folder / "no-session-bus").string());
  m_daemon = BackgroundTool::start({"pulseaudio", "-n", "-F", script.string(), "--daemonize=no", "--exit-idle-time=-1",
                                    "--log-target=file:" + (m_folder / "pulse.log").string()},
                                   daemon_env);
  if (!m_daemon) return Error("Can't start the pulseaudio program.");
  bool answered = false;
  for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
    // A daemon that has exited will never answer, so the loop ends at once and the error below
    // shows its log.
    if (!m_daemon->running()) break;
    answered = run_tool({"pactl", "info"}, environment(), 5s).ok();
    if (!answered) std::this_thread::sleep_for(50ms);  // the daemon is still loading its modules
  }
  if (!answered) return Error("The private PulseAudio did not answer within 5 s; its log ends:\n" + log_tail());
  // Silence feeders keep both null sinks running; the keep-alive reader keeps the microphone's
  // source from suspending.
  std::vector<std::vector<std::string>> helpers = {
      {"pacat", "--playback", "-d", "micfeed", "--latency-msec=40", "--raw", "--format=s16le", "--rate=16000",
       "--channels=1", "/dev/zero"},
      {"pacat", "--playback", "-d", "spk", "--latency-msec=40", "--raw", "--format=s16le", "--rate=48000",
       "--channels=2", "/dev/zero"},
      {"parec", "-d", "vmic", "--latency-msec=40", "--raw"},
  };
  for (const auto& argv : helpers) {
    auto helper = BackgroundTool::start(argv, environment());
    if (!helper) return Error("Can't start " + argv[0] + " against the private PulseAudio.");
    // Kept for the server's lifetime, as the devices stay awake only while these clients are
    // connected.
    m_helpers.push_back(std::move(helper));
  }
  return wait_until_microphone_delivers();
}

// A new null sink renders a 2 s block before its first sample: a test that played its phrase
// before then would lose it.
Result<void> SoundServer::wait_until_microphone_delivers() {
  std::filesystem::path probe = m_folder / "probe.raw";
  // Each attempt uses a new reader for up to 5 s, 20 s in all. A reader that exits early ends its
  // attempt, and the next one starts straight away.
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto reader = BackgroundTool::start({"parec", "-d", "vmic", "--raw", "--latency-msec=10"}, environment(), probe);
    if (!reader) return Error("Can't start parec against the private PulseAudio.");
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline && reader->running()) {
      if (file_size_or_zero(probe) >= 320) return {};
      std::this_thread::sleep_for(10ms);  // waits for the microphone's first samples
    }
  }
  return Error("The private PulseAudio's microphone delivered nothing within 20 s; its log ends:\n" + log_tail());
}

SoundServer::~SoundServer() {
  // The helpers are clients of the daemon, so they are let go before it is stopped; the folder is
  // removed last, since the daemon's socket and log are in it.
  m_helpers.clear();
  if (m_daemon) m_daemon->stop();
  if (m_previous_server)
    ::setenv("PULSE_SERVER", m_previous_server->c_str(), 1);
  else
    ::unsetenv("PULSE_SERVER");
  std::error_code ec;
  std::filesystem::remove_all(m_folder, ec);  // best effort: a folder left in /tmp harms nothing
}

Result<void> SoundServer::play_into_mic(const std::filesystem::path& wav) {
  // run_tool waits for paplay to end, so the file has been played on return.
  // start_playing_into_mic runs the same command in the background, for a test that must act while
  // the sound plays.
  ToolOutput played = run_tool({"paplay", "-d", "micfeed", wav.string()}, environment());
  if (!played.ok()) return Error("paplay of " + wav.string() + " failed: " + trimmed(played.err));
  return {};
}

std::unique_ptr<BackgroundTool> SoundServer::start_playing_into_mic(const std::filesystem::path& wav) {
  return BackgroundTool::start({"paplay", "-d", "micfeed", wav.string()}, environment());
}

Result<std::unique_ptr<SoundRecording>> SoundServer::start_recording(const std::string& source, std::uint32_t rate,
                                                                     std::uint16_t channels) {
  // The counter gives each recording a file of its own (recording-1.raw, recording-2.raw, ...), so
  // several can run at once.
  std::filesystem::path raw = m_folder / ("recording-" + std::to_string(++m_recordings) + ".raw");
  auto tool = BackgroundTool::start({"parec", "-d", source, "--raw", "--format=float32le",
                                     "--rate=" + std::to_string(rate), "--channels=" + std::to_string(channels),
                                     "--latency-msec=10"},
                                    environment(), raw);
  if (!tool) return Error("Can't start parec on " + source + ".");
  return std::make_unique<SoundRecording>(std::move(tool), raw, rate, channels);
}

Result<TestAudio> SoundServer::record_speaker(double seconds) {
  auto recording = TRY(start_recording());
  // Counted at 48000 frames per second, the rate of the spk sink. For 0.5 s that is 24000 frames,
  // and the wait below may take 500 + 10000 ms, which leaves time for the recorder to start.
  auto frames = static_cast<std::size_t>(seconds * 48000);
  if (!recording->wait_for_frames(frames, std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 10000)))
    return Error("The speaker's monitor delivered less than " + std::to_string(seconds) + " s of audio.");
  TestAudio audio = recording->stop();
  // The recorder usually writes past the wanted length before it is stopped, so the surplus is cut
  // and the caller gets exactly `frames` frames.
  audio.samples.resize(frames * audio.channels);
  return audio;
}

Result<std::string> SoundServer::pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ToolOutput output = run_tool(argv, environment(), 10s);
  // `args` must start with the pactl subcommand: the message names it through at(0), which throws
  // on an empty list.
  if (!output.ok()) return Error("pactl " + args.at(0) + " failed: " + trimmed(output.err));
  return trimmed(output.out);
}

Result<std::uint32_t> SoundServer::load_module(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> pactl_args{"load-module", name};
  pactl_args.insert(pactl_args.end(), args.begin(), args.end());
  std::string index = TRY(pactl(pactl_args));
  char* end = nullptr;
  unsigned long value = std::strtoul(index.c_str(), &end, 10);
  // pactl prints the new module's index and nothing else. The whole text has to be a number, so
  // "23" is accepted, while an empty text or "23x" is an error.
  if (index.empty() || *end != '\0') return Error("pactl load-module " + name + " printed no index: " + index);
  return static_cast<std::uint32_t>(value);
}

// `index` is the number load_module returned. pactl's output is dropped, and only a failure is
// passed on.
Result<void> SoundServer::unload_module(std::uint32_t index) {
  TRY(pactl({"unload-module", std::to_string(index)}));
  return {};
}

}  // namespace lumo::testing
