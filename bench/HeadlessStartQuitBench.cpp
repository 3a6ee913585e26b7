// `lumo --headless` as a program of its own: how long it takes to print its address against
// `lumo-helper --help`, and how long it takes with a recent project of 500, 5,000 and 50,000 chats
// against an empty data folder's start, and, over the same projects, its quit and its memory per
// chat after a hub's load, against an empty data folder's quit and the plainest process holding
// the same records.
#include "BenchRepo.h"
#include "BridgeClient.h"
#include "HubPageSizes.h"
#include "Peers.h"
#include "PlainWatches.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace lumo;

// A child started with its standard output on a pipe (standard error to /dev/null).
struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args, envp;
  for (auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  child.out = pipe_fds[0];
  return child;
}

// Reads the child's output up to its first line end (or its end); false when nothing came.
bool first_line(const Child& child) {
  char c;
  bool any = false;
  while (::read(child.out, &c, 1) == 1) {
    any = true;
    if (c == '\n') return true;
  }
  return any;
}

int finish(Child& child, bool terminate) {
  if (terminate) ::kill(child.pid, SIGTERM);
  char buffer[4096];
  while (::read(child.out, buffer, sizeof buffer) > 0) {
  }
  ::close(child.out);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return status;
}

// `lumo --headless` from its start to its printed address, against `lumo-helper --help` from its
// start to its end, taken in turns in the same run. Aim: the headless start within 2x of the
// helper's (neither loads GTK or WebKit). Beside them, `lumo --version`: the same program with
// nothing to do, whose libraries and statics alone take about three times the helper's whole run.
void BM_HeadlessStartAgainstHelperHelp(benchmark::State& state) {
  testing::TempDir home;
  std::vector<std::string> env = {
      "HOME=" + home.path().string(), "LUMO_BRIDGE_PORT=0",
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
  std::vector<double> headless_ms, helper_ms, version_ms;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Child lumo = spawn({LUMO_PROGRAM, "--headless"}, env);
    bool announced = lumo.pid > 0 && first_line(lumo);
    auto announced_at = std::chrono::steady_clock::now();
    state.PauseTiming();
    finish(lumo, true);
    state.ResumeTiming();
    if (!announced) return state.SkipWithError("lumo --headless printed no address");

    auto helper_start = std::chrono::steady_clock::now();
    Child helper = spawn({LUMO_HELPER_PROGRAM, "--help"}, env);
    if (helper.pid <= 0) return state.SkipWithError("lumo-helper did not start");
    finish(helper, false);
    auto helper_end = std::chrono::steady_clock::now();

    auto version_start = std::chrono::steady_clock::now();
    Child version = spawn({LUMO_PROGRAM, "--version"}, env);
    if (version.pid <= 0) return state.SkipWithError("lumo --version did not start");
    finish(version, false);
    version_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - version_start).count());

    headless_ms.push_back(std::chrono::duration<double, std::milli>(announced_at - start).count());
    helper_ms.push_back(std::chrono::duration<double, std::milli>(helper_end - helper_start).count());
  }
  double headless = bench::median(headless_ms), helper = bench::median(helper_ms);
  state.counters["headless_ms"] = headless;
  state.counters["helper_help_ms"] = helper;
  state.counters["ratio"] = headless / helper;
  bench::report_figure("BM_HeadlessStartAgainstHelperHelp", "the helper's --help", helper, "ms");
  bench::report_figure("BM_HeadlessStartAgainstHelperHelp", "headless start", headless, "ms", std::nullopt,
                       bench::FigurePeer{"BM_HeadlessStartAgainstHelperHelp", "the helper's --help"});
  bench::report_figure("BM_HeadlessStartAgainstHelperHelp", "headless start over the helper's --help",
                       headless / helper, "x", bench::at_most(2.0));
  // The program's own start with nothing to do: its libraries loaded and its statics made, which the
  // headless start can't go below.
  const double version = bench::median(version_ms);
  bench::report_figure("BM_HeadlessStartAgainstHelperHelp", "lumo --version", version, "ms");
  bench::report_figure("BM_HeadlessStartAgainstHelperHelp", "lumo --version over the helper's --help",
                       version / helper, "x");
  bench::report_figure("BM_HeadlessStartAgainstHelperHelp", "headless start over lumo --version",
                       headless / version, "x");
}
BENCHMARK(BM_HeadlessStartAgainstHelperHelp)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// A home whose one recent project holds `count` chats, one of them cut off by a quit (its record
// still says "running"); none at all for 0: an empty home. Made once per count, removed at exit.
const testing::TempDir& home_with_chats(int count) {
  static std::map<int, std::unique_ptr<testing::TempDir>> homes;
  auto& slot = homes[count];
  if (slot) return *slot;
  slot = std::make_unique<testing::TempDir>();
  if (count == 0) return *slot;
  platform::DataFolder data(slot->path(), base::Clock::system(), bench::quiet_log());
  const std::filesystem::path project = slot->path() / "project";
  std::filesystem::create_directories(project);
  for (int i = 0; i < count; ++i) {
    records::Session chat;
    chat.id = fmt::format("2f0c6a3e-9b1d-4c52-8f6e-{:012}", i);
    chat.folder = project.string();
    chat.harness = i % 2 ? "claude" : "codex";
    chat.title = fmt::format("Fix the flaky test in the parser module, number {}", i);
    chat.model = "sonnet";
    chat.harness_session_id = fmt::format("a1b2c3d4-{}", i);
    chat.status = i == count / 2 ? "running" : "idle";
    chat.created = 1700000000000 + static_cast<std::uint64_t>(i);
    chat.updated = chat.created + 500000;
    chat.last_sent = chat.updated;
    store::save_session(data, chat.folder, chat);
  }
  nlohmann::ordered_json recent = nlohmann::ordered_json::array();
  recent.push_back({{"folder", project.string()}, {"name", "project"}, {"last_used", 1}});
  // Without the setting the start lists no chats: the benchmark then measures the empty start.
  (void)data.write_config_value("recent_projects", recent);
  return *slot;
}

// `lumo --headless` from its start to its printed address, over the home of `range(0)` chats.
void BM_HeadlessStart(benchmark::State& state) {
  const testing::TempDir& home = home_with_chats(static_cast<int>(state.range(0)));
  std::vector<std::string> env = {
      "HOME=" + home.path().string(), "LUMO_BRIDGE_PORT=0",
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Child lumo = spawn({LUMO_PROGRAM, "--headless"}, env);
    bool announced = lumo.pid > 0 && first_line(lumo);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    finish(lumo, true);
    if (!announced) return state.SkipWithError("lumo --headless printed no address");
  }
}
BENCHMARK(BM_HeadlessStart)
    ->Arg(0)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The printed address's port and token, read from the child's first line; none when it printed
// no address.
struct Address {
  std::uint16_t port = 0;
  std::string token;
};

std::optional<Address> read_address(const Child& child) {
  std::string line;
  char c;
  while (::read(child.out, &c, 1) == 1 && c != '\n')
    line += c;
  const auto host = line.find("127.0.0.1:");
  const auto token = line.find("token=");
  if (host == std::string::npos || token == std::string::npos) return std::nullopt;
  Address address;
  address.port = static_cast<std::uint16_t>(std::strtoul(line.c_str() + host + 10, nullptr, 10));
  address.token = line.substr(token + 6);
  if (address.port == 0 || address.token.empty()) return std::nullopt;
  return address;
}

// The process's user and system time so far, in clock ticks; -1 when it can't be read.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state (3) ... utime (14), stime (15).
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return -1;
}

// Waits until the process has used no more than 2 ticks of CPU for a second (at most 3 minutes);
// the CPU seconds it had used by then.
double settle(pid_t pid) {
  const long hz = ::sysconf(_SC_CLK_TCK);
  std::deque<long> last;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < limit) {
    last.push_back(cpu_ticks(pid));
    if (last.size() > 10) last.pop_front();
    if (last.size() == 10 && last.back() - last.front() <= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return static_cast<double>(last.empty() ? 0 : last.back()) / static_cast<double>(hz);
}

using bench::kHubFirstPage;
using bench::kHubRestPage;

// What a new hub page asks for, over its bridge, in its order (ui/src/lib/hub/ProjectTrees and
// HubState), the rest of a list that came as a first page included: false when a call failed or
// got no answer. `first_list_bytes`: the size of the chat list's first answer.
bool hub_load(testing::BridgeSocket& page, const std::string& folder,
              std::size_t* first_list_bytes = nullptr) {
  std::uint64_t id = 0;
  nlohmann::json value;
  std::size_t bytes = 0;
  auto call = [&](const std::string& command, const nlohmann::json& args) -> bool {
    page.send(nlohmann::json{{"type", "invoke"}, {"id", ++id}, {"cmd", command}, {"args", args}}.dump());
    while (auto text = page.receive()) {
      if (text->find("\"type\":\"reply\"") == std::string::npos) continue;
      auto frame = nlohmann::json::parse(*text, nullptr, false);
      if (!frame.is_object() || frame["id"] != id) continue;
      bytes = text->size();
      value = std::move(frame["value"]);
      return frame["ok"] == true;
    }
    return false;
  };
  for (const char* command : {"lumo_active", "session_active", "projects_recent"})
    if (!call(command, nlohmann::json::object())) return false;
  if (!call("attention_list", {{"folders", {folder}}}) || !call("workspaces_list", {{"folder", folder}}))
    return false;
  if (!call("sessions_changes", {{"folder", folder}, {"gen", 0}, {"since", 0}, {"limit", kHubFirstPage}}))
    return false;
  if (first_list_bytes) *first_list_bytes = bytes;
  nlohmann::json list = std::move(value);
  if (!call("project_vcs", {{"folder", folder}})) return false;
  while (list.is_object() && list.contains("more") && list["more"].is_string()) {
    if (!call("sessions_changes", {{"folder", folder},
                                   {"gen", list["gen"]},
                                   {"since", list["version"]},
                                   {"after", list["more"]},
                                   {"limit", kHubRestPage}}))
      return false;
    list = std::move(value);
  }
  return true;
}

// One run of `lumo --headless` over a home: started, a hub loaded, settled, then quit by SIGTERM.
struct HubRun {
  double quit_ms = 0;
  double cpu_s = 0;
  long rss_kib = 0;
  std::size_t chat_list_bytes = 0;
};

std::optional<HubRun> run_hub_and_quit(const testing::TempDir& home, std::string& failed) {
  std::vector<std::string> env = {
      "HOME=" + home.path().string(), "LUMO_BRIDGE_PORT=0",
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
  Child lumo = spawn({LUMO_PROGRAM, "--headless"}, env);
  if (lumo.pid <= 0) {
    failed = "lumo --headless did not start";
    return std::nullopt;
  }
  auto address = read_address(lumo);
  HubRun run;
  bool loaded = false;
  if (address) {
    auto page = testing::BridgeSocket::open(address->port, "/bridge?token=" + address->token + "&label=hub");
    if (page && page->is_open()) {
      page->set_timeout(std::chrono::seconds(300));
      loaded = hub_load(*page, (home.path() / "project").string(), &run.chat_list_bytes);
      if (loaded) {
        run.cpu_s = settle(lumo.pid);
        run.rss_kib = resident_kib(lumo.pid);
      }
    }
  }
  const auto quit = std::chrono::steady_clock::now();
  finish(lumo, true);
  run.quit_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - quit).count();
  if (!address) failed = "lumo --headless printed no address";
  if (address && !loaded) failed = "the hub's load failed";
  if (!address || !loaded) return std::nullopt;
  return run;
}

// The plain holder's memory per chat over the project's chats folder; none when it failed.
std::optional<double> plain_bytes_per_chat(const testing::TempDir& home, int count) {
  const auto chats =
      *store::sessions_dir(platform::DataFolder(home.path(), base::Clock::system(), base::Logger::standard()),
                           (home.path() / "project").string());
  Child holder = spawn({LUMO_PLAIN_CHAT_HOLDER, chats.string()}, {});
  if (holder.pid <= 0) return std::nullopt;
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(holder.out, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  finish(holder, false);
  long held = 0, before = 0, after = 0;
  if (std::sscanf(text.c_str(), "%ld %ld %ld", &held, &before, &after) != 3 || held != count)
    return std::nullopt;
  return static_cast<double>(after - before) * 1024.0 / count;
}

// `lumo --headless` over a recent project of `range(0)` chats: a hub's load (the commands a new hub
// page sends), then, once its CPU use has settled, its memory and its quit (SIGTERM to exit). The
// time reported is the quit; aim: within 2x of an empty data folder's, measured alike in the same
// run (the /0 rows). Its memory per chat (its resident memory over the empty folder's, both after
// the same load, taken in turns) beside the plain holder of the same records parsed; aim: within
// 1.5x. The bytes of the new page's chat list beside the whole list's, and the CPU used until the
// start and the load settled.
void BM_HeadlessQuitAfterHubLoad(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const testing::TempDir& home = home_with_chats(count);
  const testing::TempDir& empty = home_with_chats(0);
  std::vector<double> per_chat, plain_per_chat, cpu, watch_release_ms, quit_ms;
  std::size_t chat_list_bytes = 0, watches = 0;
  std::string failed;
  for (auto _ : state) {
    auto run = run_hub_and_quit(home, failed);
    if (!run) return state.SkipWithError(failed.c_str());
    state.SetIterationTime(run->quit_ms / 1e3);
    cpu.push_back(run->cpu_s);
    chat_list_bytes = run->chat_list_bytes;
    if (count == 0) continue;
    auto baseline = run_hub_and_quit(empty, failed);
    if (!baseline) return state.SkipWithError(failed.c_str());
    per_chat.push_back(static_cast<double>(run->rss_kib - baseline->rss_kib) * 1024.0 / count);
    auto plain = plain_bytes_per_chat(home, count);
    if (!plain) return state.SkipWithError("the plain holder did not read every record");
    plain_per_chat.push_back(*plain);
    const auto projects = platform::DataFolder(home.path(), base::Clock::system(), base::Logger::standard())
                              .subfolder("projects");
    auto released = projects ? bench::plain_watch_release(*projects) : std::nullopt;
    if (!released) return state.SkipWithError("the plain watches of the store could not be placed");
    watch_release_ms.push_back(released->close_ms);
    quit_ms.push_back(run->quit_ms);
    watches = released->watches;
  }
  const std::string name = fmt::format("BM_HeadlessQuitAfterHubLoad/{}", count);
  state.counters["cpu_until_settled_s"] = bench::median(cpu);
  state.counters["chat_list_bytes"] = static_cast<double>(chat_list_bytes);
  bench::report_figure(name, "CPU until the start and the load settled", bench::median(cpu), "s");
  if (count == 0) return;
  const double ours = bench::median(per_chat), plain = bench::median(plain_per_chat);
  state.counters["B_per_chat"] = ours;
  state.counters["plain_B_per_chat"] = plain;
  bench::report_figure(name, "memory per chat", ours, "B");
  bench::report_figure(name, "the plain holder's memory per chat", plain, "B");
  bench::report_figure(name, "memory per chat over the plain holder's", ours / plain, "x",
                       bench::at_most(1.5));
  bench::report_figure(name, "a new page's chat list", static_cast<double>(chat_list_bytes) / 1024, "KiB");
  // The system's release of the store's watches bounds the quit from below: it is done before the
  // process can end.
  const double release = bench::median(watch_release_ms);
  bench::report_figure(name, fmt::format("the plain release of the store's {} watches", watches), release,
                       "ms");
  bench::report_figure(name, "the quit over the plain release of the store's watches",
                       bench::median(quit_ms) / release, "x");
}
BENCHMARK(BM_HeadlessQuitAfterHubLoad)
    ->Arg(0)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

LUMO_COMPARE("BM_HeadlessQuitAfterHubLoad/500", "BM_HeadlessQuitAfterHubLoad/0",
             lumo::bench::time_at_most(2));
LUMO_COMPARE("BM_HeadlessQuitAfterHubLoad/5000", "BM_HeadlessQuitAfterHubLoad/0",
             lumo::bench::time_at_most(2));
LUMO_COMPARE("BM_HeadlessQuitAfterHubLoad/50000", "BM_HeadlessQuitAfterHubLoad/0",
             lumo::bench::time_at_most(2));
LUMO_COMPARE("BM_HeadlessStart/500", "BM_HeadlessStart/0", lumo::bench::time_at_most(1.5));
LUMO_COMPARE("BM_HeadlessStart/5000", "BM_HeadlessStart/0", lumo::bench::time_at_most(1.5));
LUMO_COMPARE("BM_HeadlessStart/50000", "BM_HeadlessStart/0", lumo::bench::time_at_most(1.5));
