// The voice while it listens and nobody speaks: this build's `lumo --headless`, signed in against
// the fake of Lumo's server (tests/fakes/backend) as the voice's end-to-end tests start it, its
// voice on for a chat with the microphone and the speaker open on a private PulseAudio, measured
// by its CPU time (/proc utime + stime) over a window. The peer is a bare parec and pacat holding
// the same two streams (the microphone in its own format with 10 ms fragments, the speaker in its
// own format with an 80 ms queue refilled 10 ms at a time) over a window of the same length, in
// the same run. The canceller's and the gate's own cost is measured here too, in this process:
// the same length of silence through a fresh canceller and the program's gate, a 10 ms block every
// 10 ms as the worker gets them, by this thread's CPU time less that of the same pacing with no
// work (and, for comparison, the same blocks back to back, where the model and the canceller stay
// in the caches and cost a third as much). The aim: the idle voice within 1.5x of the two bare
// streams plus that cost.
//
// Run it pinned (taskset -c <core>): every program it starts keeps the pinning. LUMO_BENCH_IDLE_S
// sets the window (30 s unless set).
#include "BridgeClient.h"
#include "CaptureLogger.h"
#include "GroupProgram.h"
#include "Peers.h"
#include "ProcStat.h"
#include "SoundServer.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "voice/audio/EchoCanceller.h"
#include "voice/audio/SileroModel.h"
#include "voice/audio/SpeechGate.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace lumo::voice::audio::idle_voice_bench {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Steady = std::chrono::steady_clock;

constexpr double kIdleAim = 1.5;
constexpr const char* kRefreshToken = "rt-idle-voice-0001";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double window_s() {
  const char* set = std::getenv("LUMO_BENCH_IDLE_S");
  const double seconds = set ? std::atof(set) : 30.0;
  return seconds > 0 ? seconds : 30.0;
}

// utime + stime of a process, in seconds; none when it has gone.
std::optional<double> process_cpu_s(pid_t pid) {
  const std::optional<testing::ProcStat> stat = testing::read_proc_stat(pid);
  if (!stat) return std::nullopt;
  return stat->cpu_s;
}

double thread_cpu_s() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The share of a core the processes take over `seconds`, or none when one of them ends.
std::optional<double> core_share(const std::vector<pid_t>& pids, double seconds) {
  double before = 0, after = 0;
  for (pid_t pid : pids) {
    std::optional<double> cpu = process_cpu_s(pid);
    if (!cpu) return std::nullopt;
    before += *cpu;
  }
  const Steady::time_point start = Steady::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));  // the window measured
  for (pid_t pid : pids) {
    std::optional<double> cpu = process_cpu_s(pid);
    if (!cpu) return std::nullopt;
    after += *cpu;
  }
  return 100.0 * (after - before) / std::chrono::duration<double>(Steady::now() - start).count();
}

// Waits (in real time, for another program) until `done` holds; false after `limit`.
template <class Done>
bool wait_for(Done done, std::chrono::milliseconds limit) {
  const Steady::time_point give_up = Steady::now() + limit;
  while (!done()) {
    if (Steady::now() >= give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The pid of the process named `name` in process group `group`; none when there is none.
std::optional<pid_t> process_in_group(pid_t group, const std::string& name) {
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_all(entry.path() / "stat");
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (pgrp == group && stat.substr(open + 1, close - open - 1) == name) return std::stoi(id);
  }
  return std::nullopt;
}

// One command over the bridge; its reply, or null when none comes.
Json invoke(testing::BridgeSocket& page, int id, const std::string& cmd, Json args) {
  if (!page.send(Json{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump())) return Json();
  while (std::optional<std::string> frame = page.receive()) {
    Json message = Json::parse(*frame, nullptr, false);
    if (message.is_object() && message.value("type", "") == "reply" && message.value("id", 0) == id) return message;
  }
  return Json();
}

struct StreamFormat {
  std::string rate, channels, format;
};

// The sample spec of a device as the sound server lists it ("s16le 2ch 48000Hz").
std::optional<StreamFormat> device_format(testing::SoundServer& server, const std::string& kind,
                                          const std::string& device) {
  Result<std::string> listed = server.pactl({"list", "short", kind});
  if (!listed) return std::nullopt;
  std::istringstream lines(*listed);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, name, module, format, channels, rate;
    fields >> index >> name >> module >> format >> channels >> rate;
    if (name != device) continue;
    if (channels.ends_with("ch")) channels.resize(channels.size() - 2);
    if (rate.ends_with("Hz")) rate.resize(rate.size() - 2);
    return StreamFormat{rate, channels, format};
  }
  return std::nullopt;
}

// The canceller's and the gate's own cost while nobody speaks: `seconds` of silence through a
// fresh canceller (with a silent far end) and the program's gate in 10 ms blocks, one every 10 ms
// when `paced`, else back to back; the share of a core it takes over the audio's length. Without
// `work` the blocks only pass, paced, so that the cost of waking for each can be taken off.
std::optional<double> canceller_and_gate_share(double seconds, bool paced, std::string& error, bool work = true) {
  Result<EchoCanceller> built = EchoCanceller::create(false, 1);
  if (!built) {
    error = built.error().message();
    return std::nullopt;
  }
  EchoCanceller& canceller = *built;
  testing::CaptureLogger log;
  std::unique_ptr<SileroModel> model = SileroModel::for_program(log);
  if (!model) {
    error = "the program's speech model did not load";
    return std::nullopt;
  }
  GateState gate = choose_speech_detector(*model);
  const std::vector<float> silence(kCancellerFrame, 0.0f);
  std::vector<float> raw, out;
  const auto blocks = static_cast<std::size_t>(seconds * 100.0);
  const double start = thread_cpu_s();
  const Steady::time_point begun = Steady::now();
  for (std::size_t i = 0; i < blocks; ++i) {
    // At the microphone's pace, as the worker gets its blocks: run back to back, the model and the
    // canceller would stay in the caches and cost less than they do between two blocks.
    if (paced) std::this_thread::sleep_until(begun + std::chrono::milliseconds(10 * i));
    if (!work) continue;
    raw.clear();
    out.clear();
    canceller.feed_far_frame(std::span<const float, kCancellerFrame>(silence.data(), kCancellerFrame));
    canceller.cancel_near_frame(std::span<const float, kCancellerFrame>(silence.data(), kCancellerFrame), raw, out);
    GateBlock block;
    block.output = out;
    block.judge = out;
    benchmark::DoNotOptimize(run_gate_block(gate, block));
  }
  return 100.0 * (thread_cpu_s() - start) / seconds;  // of the audio's own length, paced or not
}

void BM_IdleVoice(benchmark::State& state) {
  const double seconds = window_s();
  Result<std::unique_ptr<testing::SoundServer>> started = testing::SoundServer::start();
  if (!started) return state.SkipWithError(started.error().message().c_str());
  testing::SoundServer& server = **started;
  const std::optional<StreamFormat> mic = device_format(server, "sources", "vmic");
  const std::optional<StreamFormat> speaker = device_format(server, "sinks", "spk");
  if (!mic || !speaker) return state.SkipWithError("the sound server did not list vmic and spk");

  testing::TempDir root_dir;
  const fs::path root = root_dir.path();
  const fs::path home = root / "home", tmp = root / "tmp", run = root / "run", project = home / "proj";
  for (const fs::path& folder : {home / ".lumo", tmp, run, project}) fs::create_directories(folder);
  fs::permissions(run, fs::perms::owner_all);
  // The project is a git repository with one commit, as a user's is.
  std::ofstream(project / "README.md") << "hello\n";
  for (const std::vector<std::string>& git :
       {std::vector<std::string>{"init", "-q", "-b", "main"}, {"add", "README.md"},
        {"-c", "user.email=t@example.com", "-c", "user.name=T", "commit", "-qm", "start"}}) {
    std::vector<std::string> argv = {"git", "-C", project.string()};
    argv.insert(argv.end(), git.begin(), git.end());
    if (testing::run_tool(argv).status != 0) return state.SkipWithError("git could not make the project");
  }
  const Json account = {{"email", "ada@example.com"}, {"provider", "github"}, {"id", "u-1"}};
  std::ofstream(home / ".lumo" / "config.json") << Json{{"lumo_account", account}}.dump();
  const auto refresh = [&](const char* token) {
    return Json{{"json",
                 {{"refresh_token", kRefreshToken}, {"access_token", token}, {"expires_in", 3600}, {"user", account}}}};
  };
  const Json routes = {{"POST /v1/auth/refresh", Json::array({refresh("at-idle-1"), refresh("at-idle-2")})},
                       {"GET /v1/me", Json::array({{{"json", {{"email", "ada@example.com"}}}}})}};
  std::ofstream(root / "scenario.json") << Json{{"routes", routes}, {"live", Json::object()}}.dump(2);

  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  const fs::path fakes = LUMO_FAKES_DIR;
  testing::GroupProgram fake({"python3", (fakes / "backend/fake_backend.py").string(), (root / "scenario.json").string()},
                  {"PATH=" + path}, root / "fake-out.log", root / "fake-err.log");
  std::string fake_port;
  wait_for([&] {
    const std::string out = read_all(root / "fake-out.log");
    if (out.starts_with("port ") && out.find('\n') != std::string::npos) fake_port = out.substr(5, out.find('\n') - 5);
    return !fake_port.empty() || !fake.running();
  }, 30s);
  if (fake_port.empty()) return state.SkipWithError("the fake of Lumo's server did not say its port");

  std::vector<std::string> env = {"HOME=" + home.string(), "TMPDIR=" + tmp.string(), "XDG_RUNTIME_DIR=" + run.string(),
                                  "LUMO_BRIDGE_PORT=0", "LUMO_API_BASE=http://127.0.0.1:" + fake_port, "DISPLAY=",
                                  "WAYLAND_DISPLAY=", "PATH=" + path};
  for (const std::string& entry : server.environment())
    if (entry.starts_with("PULSE_SERVER=")) env.push_back(entry);
  const fs::path source = fakes.parent_path().parent_path();
  testing::GroupProgram app({"dbus-run-session", "--", (source / "scripts/lib/in-test-session").string(),
                  (fakes / "backend/signed_in_keyring.py").string(), kRefreshToken, LUMO_PROGRAM, "--headless"},
                 env, root / "lumo-out.log", root / "lumo-err.log");
  constexpr std::string_view kReady = "Lumo is running at http://127.0.0.1:";
  std::string line;
  wait_for([&] {
    std::istringstream out(read_all(root / "lumo-out.log"));
    for (std::string next; std::getline(out, next);)
      if (next.starts_with(kReady) && !out.eof()) line = next;
    return !line.empty() || !app.running();
  }, 90s);
  const std::size_t token_at = line.find("/?token=");
  if (token_at == std::string::npos) return state.SkipWithError("lumo --headless printed no address");
  const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(kReady.size(), token_at - kReady.size())));
  // The chat is made and opened from the hub's page, the voice started from the notch bar's.
  const std::string token = line.substr(token_at + 8);
  std::unique_ptr<testing::BridgeSocket> page = testing::BridgeSocket::open(port, "/bridge?token=" + token + "&label=main");
  std::unique_ptr<testing::BridgeSocket> hub = testing::BridgeSocket::open(port, "/bridge?token=" + token + "&label=hub");
  if (!page || !page->is_open() || !hub || !hub->is_open()) return state.SkipWithError("the bridge did not open");

  int id = 0;
  invoke(*page, ++id, "lumo_set_active", {{"folder", project.string()}});
  const Json chat = invoke(*hub, ++id, "session_create",
                           {{"folder", project.string()}, {"harness", "claude"}, {"workspace", "main"},
                            {"title", "Idle voice"}, {"prompt", ""}, {"paths", Json::array()}});
  const std::string sid = chat.value("value", Json::object()).value("id", "");
  if (sid.empty()) return state.SkipWithError(("no chat was made: " + chat.dump()).c_str());
  invoke(*hub, ++id, "session_open", {{"folder", project.string()}, {"sid", sid}});
  const Json voice = invoke(*page, ++id, "gemini_start", {{"folder", project.string()}});
  if (!voice.value("ok", false)) return state.SkipWithError(("the voice did not start: " + voice.dump()).c_str());
  const bool open = wait_for([&] {
    const std::string err = read_all(root / "lumo-err.log");
    return err.find("[voice] mic open (PulseAudio) in ") != std::string::npos &&
           err.find("[voice] speaker ") != std::string::npos;
  }, 60s);
  if (!open) return state.SkipWithError("the voice's microphone and speaker did not open");
  const std::optional<pid_t> lumo = process_in_group(app.pid(), "lumo");
  if (!lumo) return state.SkipWithError("no lumo process in the app's group");
  std::this_thread::sleep_for(3s);  // past the streams' start, which is not idle

  std::vector<double> ours, peers, own_costs, waking_costs, hot_costs;
  for (auto _ : state) {
    const std::optional<double> idle = core_share({*lumo}, seconds);
    if (!idle) return state.SkipWithError("lumo ended while it was measured");
    ours.push_back(*idle);

    testing::GroupProgram parec({"parec", "-d", "vmic", "--raw", "--format=" + mic->format, "--rate=" + mic->rate,
                      "--channels=" + mic->channels, "--latency-msec=10"},
                     server.environment(), "/dev/null", root / "parec-err.log");
    testing::GroupProgram pacat({"pacat", "--playback", "-d", "spk", "--raw", "--format=" + speaker->format,
                      "--rate=" + speaker->rate, "--channels=" + speaker->channels, "--latency-msec=80",
                      "--process-time-msec=10", "/dev/zero"},
                     server.environment(), root / "pacat-out.log", root / "pacat-err.log");
    std::this_thread::sleep_for(3s);  // past the peer's streams' start, as for lumo's
    const std::optional<double> peer = core_share({parec.pid(), pacat.pid()}, seconds);
    if (!peer) return state.SkipWithError("parec or pacat ended while they were measured");
    peers.push_back(*peer);

    std::string error;
    const std::optional<double> own = canceller_and_gate_share(seconds, true, error);
    const std::optional<double> waking = canceller_and_gate_share(seconds, true, error, false);
    const std::optional<double> hot = canceller_and_gate_share(seconds, false, error);
    if (!own || !waking || !hot) return state.SkipWithError(error.c_str());
    // The thread's waking for each block is not theirs: the peer's streams wake as often.
    own_costs.push_back(std::max(0.0, *own - *waking));
    waking_costs.push_back(*waking);
    hot_costs.push_back(*hot);
  }
  const double our = bench::median(ours), peer = bench::median(peers), own = bench::median(own_costs);
  bench::report_figure("BM_IdleVoice", "CPU of parec + pacat holding the same two streams", peer, "% of a core");
  bench::report_figure("BM_IdleVoice", "CPU of the canceller and the gate over silence", own, "% of a core");
  bench::report_figure("BM_IdleVoice", "CPU of a thread woken every 10 ms for nothing", bench::median(waking_costs),
                       "% of a core");
  bench::report_figure("BM_IdleVoice", "CPU of the canceller and the gate over silence, back to back",
                       bench::median(hot_costs), "% of a core");
  bench::report_figure("BM_IdleVoice", "CPU of the idle voice", our, "% of a core",
                       bench::at_most(kIdleAim * (peer + own)));
  bench::report_figure("BM_IdleVoice", "the idle voice over the bare streams plus the canceller and the gate",
                       our / (peer + own), "x", bench::at_most(kIdleAim));
}
BENCHMARK(BM_IdleVoice)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

}  // namespace lumo::voice::audio::idle_voice_bench
