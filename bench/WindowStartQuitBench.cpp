// The desktop program's start and quit on a real X server (Xvfb, tests/support/XDesktop), each
// beside its yardstick:
// - `lumo` from its start to its notch bar's window ("main") mapped, against a bare GTK 3 +
//   WebKitGTK program (BareWebViewWindow.cpp) from its start to its one window, showing the front
//   end's index.html from disk, mapped; aim: within 3x. Both windows are seen the same way, from
//   outside: the map of a top-level window titled "Lumo" whose _NET_WM_PID is the child's. The
//   server runs without a window manager, so every top-level window's map reaches the root.
// - `lumo` with nothing running (its set-up done, no page of the bench's own left open), from
//   SIGTERM to its exit, against `lumo --headless` doing the same; aim: within 2x.
// Each run starts in a fresh home.
#include "BridgeClient.h"
#include "Peers.h"
#include "TempDir.h"
#include "XDesktop.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace lumo;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto kStartLimit = 60s;
constexpr auto kExitLimit = 60s;

// A program started with its standard output on a pipe and its standard error in a file, and a
// pidfd to see its end by. Killed and reaped when it is dropped before its end was seen.
class Started {
 public:
  Started(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::filesystem::path& err_file)
      : m_err_file(err_file) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string err_path = err_file.string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_out = out[0];
    if (m_pid > 0) m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (m_pid > 0 && !m_ended) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
    if (m_pidfd >= 0) ::close(m_pidfd);
  }

  bool started() const { return m_pid > 0 && m_pidfd >= 0; }
  pid_t pid() const { return m_pid; }

  // The first line of its standard output; nullopt when none comes by `deadline`.
  std::optional<std::string> first_line(Steady::time_point deadline) {
    while (m_stdout.find('\n') == std::string::npos) {
      pollfd fd{m_out, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = ::read(m_out, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      m_stdout.append(buffer, static_cast<std::size_t>(n));
    }
    return m_stdout.substr(0, m_stdout.find('\n'));
  }

  // Waits for its end; the moment it was seen and its wait status, or nullopt by `deadline`.
  std::optional<std::pair<Steady::time_point, int>> wait_end(Steady::time_point deadline) {
    pollfd fd{m_pidfd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (::poll(&fd, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) return std::nullopt;
    const Steady::time_point at = Steady::now();
    int status = 0;
    if (::waitpid(m_pid, &status, 0) != m_pid) return std::nullopt;
    m_ended = true;
    return std::pair{at, status};
  }

  // Ends it with SIGTERM and waits; true when it exited with 0 in time.
  bool terminate() {
    ::kill(m_pid, SIGTERM);
    auto end = wait_end(Steady::now() + kExitLimit);
    return end && WIFEXITED(end->second) && WEXITSTATUS(end->second) == 0;
  }

  // Its standard error's last lines, for a failure's message.
  std::string err_tail() const {
    std::ifstream in(m_err_file);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
  }

 private:
  std::filesystem::path m_err_file;
  pid_t m_pid = -1;
  int m_out = -1;
  int m_pidfd = -1;
  bool m_ended = false;
  std::string m_stdout;
};

int ignore_x_error(Display*, XErrorEvent*) {
  // A window that went between its map and our look at it.
  return 0;
}

// The display's top-level maps, seen from a connection of the bench's own.
class MapWatch {
 public:
  MapWatch() {
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return;
    XSetErrorHandler(ignore_x_error);
    XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    m_pid_atom = XInternAtom(m_display, "_NET_WM_PID", False);
    m_name_atom = XInternAtom(m_display, "_NET_WM_NAME", False);
    m_utf8_atom = XInternAtom(m_display, "UTF8_STRING", False);
    XSync(m_display, False);
  }
  ~MapWatch() {
    if (m_display) XCloseDisplay(m_display);
  }
  bool ok() const { return m_display != nullptr; }

  // Drops the notices so far: a run sees only the maps after its start.
  void forget() {
    XSync(m_display, False);
    while (XPending(m_display) > 0) {
      XEvent event;
      XNextEvent(m_display, &event);
    }
  }

  // The moment a top-level window of process `pid` titled `title` was mapped; nullopt by `deadline`.
  std::optional<Steady::time_point> wait_shown(pid_t pid, const std::string& title,
                                               Steady::time_point deadline) {
    for (;;) {
      while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != MapNotify) continue;
        const Steady::time_point at = Steady::now();
        if (window_pid(event.xmap.window) == pid && window_name(event.xmap.window) == title) return at;
      }
      pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) return std::nullopt;
      ::poll(&fd, 1, static_cast<int>(left));
    }
  }

 private:
  std::optional<unsigned long> cardinal(Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success ||
        !data)
      return std::nullopt;
    std::optional<unsigned long> value;
    if (format == 32 && count == 1) value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return value;
  }

  pid_t window_pid(Window window) {
    auto value = cardinal(window, m_pid_atom);
    return value ? static_cast<pid_t>(*value) : -1;
  }

  std::string window_name(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(m_display, window, m_name_atom, 0, 256, False, m_utf8_atom, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      name.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return name;
  }

  Display* m_display = nullptr;
  Atom m_pid_atom = 0;
  Atom m_name_atom = 0;
  Atom m_utf8_atom = 0;
};

// The X server the runs share, without a window manager or a panel; it points DISPLAY here.
struct SharedServer {
  std::unique_ptr<testing::XDesktop> desktop;
  std::unique_ptr<MapWatch> maps;
  std::string error;

  static SharedServer& get() {
    static SharedServer server = [] {
      SharedServer made;
      testing::XDesktopOptions options;
      options.window_manager = false;
      options.panel = std::nullopt;
      auto desktop = testing::XDesktop::start(options);
      if (!desktop) {
        made.error = "no X server: " + desktop.error().message();
        return made;
      }
      made.desktop = std::move(*desktop);
      made.maps = std::make_unique<MapWatch>();
      if (!made.maps->ok()) made.error = "no connection to the X server";
      return made;
    }();
    return server;
  }
};

// The run's reason to stop, copied by the library.
void skip(benchmark::State& state, const std::string& why) {
  state.SkipWithError(why.c_str());
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

// The environment of a desktop program in a fresh home: the desktop tests' (software rendering,
// no accessibility bus), this process's session bus when there is one.
std::vector<std::string> desktop_env(const testing::TempDir& home) {
  const std::filesystem::path runtime = home.path() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::vector<std::string> env = {"HOME=" + home.path().string(),
                                  "XDG_RUNTIME_DIR=" + runtime.string(),
                                  "PATH=" + env_or("PATH", "/usr/bin:/bin"),
                                  "DISPLAY=" + SharedServer::get().desktop->display(),
                                  "GDK_BACKEND=x11",
                                  "LUMO_BRIDGE_PORT=0",
                                  "NO_AT_BRIDGE=1",
                                  "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                                  "WEBKIT_DISABLE_DMABUF_RENDERER=1",
                                  "LIBGL_ALWAYS_SOFTWARE=1"};
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
  return env;
}

// From the start of `argv` to its window titled "Lumo" mapped, over `state`'s iterations.
void time_to_window(benchmark::State& state, const std::vector<std::string>& argv) {
  SharedServer& screen = SharedServer::get();
  if (!screen.error.empty()) return skip(state, screen.error);
  for (auto _ : state) {
    testing::TempDir home;
    const std::vector<std::string> env = desktop_env(home);
    screen.maps->forget();
    const Steady::time_point start = Steady::now();
    Started program(argv, env, home.path() / "stderr.log");
    if (!program.started()) return skip(state, "the program did not start");
    auto shown = screen.maps->wait_shown(program.pid(), "Lumo", start + kStartLimit);
    if (!shown) return skip(state, "no window shown; stderr:\n" + program.err_tail());
    state.SetIterationTime(std::chrono::duration<double>(*shown - start).count());
    if (!program.terminate()) return skip(state, "no clean exit; stderr:\n" + program.err_tail());
  }
}

void BM_GtkStartToNotchShown(benchmark::State& state) {
  time_to_window(state, {LUMO_PROGRAM});
}
BENCHMARK(BM_GtkStartToNotchShown)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareWebViewStartToShown(benchmark::State& state) {
  time_to_window(state, {LUMO_BARE_WEBVIEW_PROGRAM, LUMO_UI_PAGE});
}
BENCHMARK(BM_BareWebViewStartToShown)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
LUMO_COMPARE("BM_GtkStartToNotchShown", "BM_BareWebViewStartToShown", lumo::bench::time_at_most(3));

// Waits until the program's set-up is over: a call of the event loop, answered only after the
// set-up (which runs on that loop) ends. The page's connection is closed again before it returns.
bool setup_over(Started& program, Steady::time_point deadline) {
  auto line = program.first_line(deadline);
  static const std::regex kAddress(R"(Lumo is running at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))");
  std::smatch match;
  if (!line || !std::regex_match(*line, match, kAddress)) return false;
  auto page = testing::BridgeSocket::open(static_cast<std::uint16_t>(std::stoi(match[1])),
                                          "/bridge?token=" + match[2].str() + "&label=hub");
  if (!page || !page->is_open()) return false;
  page->set_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()));
  if (!page->send(R"({"type":"invoke","id":1,"cmd":"plugin:app|version","args":{}})")) return false;
  while (auto frame = page->receive()) {
    const nlohmann::json parsed = nlohmann::json::parse(*frame, nullptr, false);
    if (parsed.is_object() && parsed.value("type", "") == "reply" && parsed.value("id", 0) == 1)
      return parsed.value("ok", false);
  }
  return false;
}

// From SIGTERM to the exit of `argv` started in a fresh home with nothing running: its set-up
// over and, when `window` is given, that window (the onboarding a first start opens) shown.
void time_to_exit(benchmark::State& state, const std::vector<std::string>& argv,
                  const std::optional<std::string>& window) {
  SharedServer& screen = SharedServer::get();
  if (!screen.error.empty()) return skip(state, screen.error);
  for (auto _ : state) {
    testing::TempDir home;
    screen.maps->forget();
    Started program(argv, desktop_env(home), home.path() / "stderr.log");
    if (!program.started()) return skip(state, "the program did not start");
    if (window && !screen.maps->wait_shown(program.pid(), *window, Steady::now() + kStartLimit))
      return skip(state, "no " + *window + " window; stderr:\n" + program.err_tail());
    if (!setup_over(program, Steady::now() + kStartLimit))
      return skip(state, "the set-up did not end; stderr:\n" + program.err_tail());
    const Steady::time_point asked = Steady::now();
    ::kill(program.pid(), SIGTERM);
    auto end = program.wait_end(asked + kExitLimit);
    if (!end) return skip(state, "no exit; stderr:\n" + program.err_tail());
    if (!WIFEXITED(end->second) || WEXITSTATUS(end->second) != 0)
      return skip(state, "no clean exit; stderr:\n" + program.err_tail());
    state.SetIterationTime(std::chrono::duration<double>(end->first - asked).count());
  }
}

void BM_GtkQuit(benchmark::State& state) {
  // A first start opens the onboarding: the window thread is done once it is shown.
  time_to_exit(state, {LUMO_PROGRAM}, "Welcome to Lumo");
}
BENCHMARK(BM_GtkQuit)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HeadlessQuit(benchmark::State& state) {
  time_to_exit(state, {LUMO_PROGRAM, "--headless"}, std::nullopt);
}
BENCHMARK(BM_HeadlessQuit)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
LUMO_COMPARE("BM_GtkQuit", "BM_HeadlessQuit", lumo::bench::time_at_most(2));

}  // namespace
