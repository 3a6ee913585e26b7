// The taskbar watch on a real X11 desktop (Xvfb, openbox, a tint2 panel that does not move),
// each figure beside a bare Xlib loop on the same display that selects the same root events
// (property, structure and substructure changes, RandR notices, XInput2 raw motion and buttons)
// and does nothing with them:
// - the CPU the watch's thread spends over a window of quiet desktop (a minute; 10 s with
//   LUMO_BENCH_QUICK=1), per minute, against the bare loop's thread over the same window; aim:
//   at most 2 times the bare loop's, each counted as at least 0.05 ms per minute, since a loop
//   asleep in poll() costs nothing the thread clock can tell apart;
//   the same with the pointer resting on the bar, shown without an aim (the watch then wakes
//   only as the areas' time would run out);
// - a hover's answer: an XTEST pointer move onto the bar's hover area until the watch sends
//   "notch://hover", against the time the same move's raw motion event takes to reach the bare
//   loop; aim: p99 under 16 ms.
#include "Peers.h"
#include "XDesktop.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/Desktop.h"
#include "surfaces/Bubble.h"
#include "surfaces/NotchPlace.h"
#include "surfaces/NotchShape.h"
#include "surfaces/NotchShared.h"
#include "surfaces/NotchState.h"
#include "surfaces/NotchWatch.h"
#include "surfaces/SurfaceEvents.h"
#include "surfaces/WatchValues.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumo::surfaces {

namespace {

using Steady = std::chrono::steady_clock;

// The thread clock counts a sleeping loop's few wake-ups only; below this a figure is noise.
constexpr double kCpuFloorMsPerMinute = 0.05;

double thread_cpu_ms(pthread_t thread) {
  clockid_t id{};
  if (pthread_getcpuclockid(thread, &id) != 0) return 0;
  timespec now{};
  ::clock_gettime(id, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

std::chrono::seconds quiet_window() {
  const char* quick = std::getenv("LUMO_BENCH_QUICK");
  return quick && std::string(quick) == "1" ? std::chrono::seconds(10) : std::chrono::seconds(60);
}

// The events the watch sends, with the time "notch://hover" true was last sent.
class TimedEvents final : public SurfaceEvents {
 public:
  void emit_to(std::string_view, std::string_view event, std::string payload) override {
    if (event != "notch://hover") return;
    std::lock_guard guard(m_mutex);
    m_hover = payload == "true";
    if (m_hover) m_hover_at = Steady::now();
  }
  bool hover() {
    std::lock_guard guard(m_mutex);
    return m_hover;
  }
  std::optional<Steady::time_point> hover_at() {
    std::lock_guard guard(m_mutex);
    return m_hover ? std::optional(m_hover_at) : std::nullopt;
  }

 private:
  std::mutex m_mutex;
  bool m_hover = false;
  Steady::time_point m_hover_at;
};

// The peer: a plain XNextEvent loop over the root events the watch's desktop selects; it notes
// when a raw motion event arrives. A write to its eventfd ends it.
class BareLoop {
 public:
  bool start() {
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return false;
    const Window root = DefaultRootWindow(m_display);
    XSelectInput(m_display, root, PropertyChangeMask | SubstructureNotifyMask | StructureNotifyMask);
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(m_display, &event_base, &error_base))
      XRRSelectInput(m_display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    int first_event = 0, first_error = 0;
    if (XQueryExtension(m_display, "XInputExtension", &m_xi_opcode, &first_event, &first_error)) {
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(bits, XI_RawMotion);
      XISetMask(bits, XI_RawButtonPress);
      XISetMask(bits, XI_RawButtonRelease);
      XIEventMask mask{XIAllMasterDevices, int(sizeof(bits)), bits};
      XISelectEvents(m_display, root, &mask, 1);
    }
    XFlush(m_display);
    m_stop = eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { loop(); });
    return true;
  }
  void stop() {
    if (!m_thread.joinable()) return;
    std::uint64_t one = 1;
    (void)!::write(m_stop, &one, sizeof one);
    m_thread.join();
    ::close(m_stop);
    XCloseDisplay(m_display);
  }
  ~BareLoop() { stop(); }
  pthread_t handle() { return m_thread.native_handle(); }
  std::optional<Steady::time_point> motion_after(Steady::time_point t) {
    std::lock_guard guard(m_mutex);
    if (m_motion_at < t) return std::nullopt;
    return m_motion_at;
  }

 private:
  void loop() {
    const int fd = ConnectionNumber(m_display);
    for (;;) {
      while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == GenericEvent && event.xcookie.extension == m_xi_opcode &&
            event.xcookie.evtype == XI_RawMotion) {
          std::lock_guard guard(m_mutex);
          m_motion_at = Steady::now();
        }
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) return;
    }
  }

  Display* m_display = nullptr;
  int m_xi_opcode = -1;
  int m_stop = -1;
  std::thread m_thread;
  std::mutex m_mutex;
  Steady::time_point m_motion_at{};
};

// The desktop, the bar's window and the watch over it, made once for the program.
struct Rig {
  static Rig* get() {
    static std::unique_ptr<Rig> rig = make();
    return rig.get();
  }

  static std::unique_ptr<Rig> make() {
    auto x = testing::XDesktop::start();
    if (!x) {
      std::fprintf(stderr, "no X11 desktop: %s\n", x.error().message().c_str());
      return nullptr;
    }
    auto rig = std::make_unique<Rig>();
    rig->x = std::move(*x);
    testing::TestWindow bar;
    bar.rect = {0, 0, 10, 10};
    bar.title = "notch";
    bar.override_redirect = true;
    auto window = rig->x->open_window(bar);
    if (!window) return nullptr;
    rig->shared.notch_window.store(platform::NativeWindow{*window});
    records::Want want;
    want.edge = records::Edge::Bottom;
    want.pos = 0.5;
    want.w = 400;
    want.h = 40;
    rig->state.remember_notch_want(want);
    (void)rig->state.replace_areas({{0, 0, 400, 40}}, {}, {});
    rig->loop = std::thread([r = rig.get()] { r->watch.run(); });
    // The areas stay current: the front end's sign of life, as the bar's page sends it.
    rig->alive = std::thread([r = rig.get()] {
      while (!r->done.load()) {
        (void)r->state.note_alive();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    });
    if (!rig->x->wait_until([&] { return rig->state.placed().has_value(); })) return nullptr;
    return rig;
  }

  ~Rig() {
    done.store(true);
    if (alive.joinable()) alive.join();
    watch.stop();
    if (loop.joinable()) loop.join();
  }

  // Moves the pointer through XTEST, as a real device would.
  void move_pointer(int x_at, int y_at) {
    if (!xtest) xtest = XOpenDisplay(nullptr);
    XTestFakeMotionEvent(xtest, -1, x_at, y_at, CurrentTime);
    XFlush(xtest);
  }

  std::unique_ptr<testing::XDesktop> x;
  base::Clock& clock = base::Clock::system();
  NotchClock notch_clock{clock};
  NotchState state{notch_clock};
  NotchShared shared;
  WatchValues values;
  TimedEvents events;
  NoBubbleFollow bubble;
  NoNotchShapeFollow shape;
  NotchPlaceParts parts{state, shared, bubble, events, shape};
  NotchWatch watch{{parts, values, [] { return platform::create_x11_desktop(); }, base::Logger::standard()}};
  std::thread loop;
  std::thread alive;
  std::atomic<bool> done{false};
  Display* xtest = nullptr;
};

// The CPU of the watch and of the bare loop over the quiet window, with the pointer resting at
// (x, y).
void quiet_cpu(benchmark::State& state, const char* benchmark, int x_at, int y_at, bool aimed) {
  Rig* rig = Rig::get();
  if (!rig) return state.SkipWithError("no X11 desktop");
  BareLoop bare;
  if (!bare.start()) return state.SkipWithError("no display for the bare loop");
  rig->move_pointer(x_at, y_at);
  // Both settle: the move answered, the watch asleep again.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto window = quiet_window();
  for (auto _ : state) {
    const double watch_before = thread_cpu_ms(rig->loop.native_handle());
    const double bare_before = thread_cpu_ms(bare.handle());
    const auto started = Steady::now();
    std::this_thread::sleep_for(window);
    const double minutes = std::chrono::duration<double>(Steady::now() - started).count() / 60.0;
    const double watch_ms = (thread_cpu_ms(rig->loop.native_handle()) - watch_before) / minutes;
    const double bare_ms = (thread_cpu_ms(bare.handle()) - bare_before) / minutes;
    state.SetIterationTime(minutes * 60.0);
    bench::report_figure(benchmark, "CPU of the watch per minute", watch_ms * 1000, "us", std::nullopt,
                         bench::FigurePeer{benchmark, "CPU of the bare XNextEvent loop per minute"});
    bench::report_figure(benchmark, "CPU of the bare XNextEvent loop per minute", bare_ms * 1000, "us");
    bench::report_figure(benchmark, "watch's CPU over the bare loop's",
                         std::max(watch_ms, kCpuFloorMsPerMinute) / std::max(bare_ms, kCpuFloorMsPerMinute), "x",
                         aimed ? std::optional(bench::at_most(2.0)) : std::nullopt);
  }
  bare.stop();
}

// The pointer away from the bar.
void BM_WatchCpuQuietDesktop(benchmark::State& state) {
  quiet_cpu(state, "BM_WatchCpuQuietDesktop", 100, 100, true);
}
BENCHMARK(BM_WatchCpuQuietDesktop)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The pointer resting on the bar's hover area (the bar's page keeping its areas current): the
// watch wakes only when the areas' time would run out, about every 2 s, so no aim against a loop
// that never wakes; the pace the watch replaces made a pass every 15 ms here.
void BM_WatchCpuPointerOnBar(benchmark::State& state) {
  Rig* rig = Rig::get();
  if (!rig) return state.SkipWithError("no X11 desktop");
  const NotchPlacement placed = *rig->state.placed();
  quiet_cpu(state, "BM_WatchCpuPointerOnBar", placed.x + 100, placed.y + 20, false);
}
BENCHMARK(BM_WatchCpuPointerOnBar)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

double hover_percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size() - 1) + 0.5));
  return values[at];
}

void BM_HoverAnswer(benchmark::State& state) {
  Rig* rig = Rig::get();
  if (!rig) return state.SkipWithError("no X11 desktop");
  BareLoop bare;
  if (!bare.start()) return state.SkipWithError("no display for the bare loop");
  const NotchPlacement placed = *rig->state.placed();
  const int on_x = placed.x + 200;
  const int on_y = placed.y + 20;
  constexpr int kSamples = 200;
  for (auto _ : state) {
    std::vector<double> watch_ms;
    std::vector<double> bare_ms;
    const double watch_cpu_before = thread_cpu_ms(rig->loop.native_handle());
    const double bare_cpu_before = thread_cpu_ms(bare.handle());
    for (int i = 0; i < kSamples; ++i) {
      // Far from the bar first, until the watch has said the hover ended and sleeps again.
      rig->move_pointer(100 + i % 7, 100);
      for (int wait = 0; wait < 2000 && (rig->events.hover() || rig->values.near()); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + i % 20));
      const auto moved = Steady::now();
      rig->move_pointer(on_x + i % 5, on_y);
      std::optional<Steady::time_point> hovered;
      std::optional<Steady::time_point> seen;
      const auto limit = moved + std::chrono::seconds(1);
      while ((!hovered || !seen) && Steady::now() < limit) {
        if (!hovered) hovered = rig->events.hover_at();
        if (!seen) seen = bare.motion_after(moved);
        if (!hovered || !seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      if (hovered) watch_ms.push_back(std::chrono::duration<double, std::milli>(*hovered - moved).count());
      if (seen) bare_ms.push_back(std::chrono::duration<double, std::milli>(*seen - moved).count());
    }
    state.SetIterationTime(0.001 * hover_percentile(watch_ms, 0.5));
    // The same thread clocks while the pointer moves: the quiet figures' zeros are no blind spot.
    bench::report_figure("BM_HoverAnswer", "CPU of the watch over the 400 moves",
                         thread_cpu_ms(rig->loop.native_handle()) - watch_cpu_before, "ms");
    bench::report_figure("BM_HoverAnswer", "CPU of the bare loop over the 400 moves",
                         thread_cpu_ms(bare.handle()) - bare_cpu_before, "ms");
    bench::report_figure("BM_HoverAnswer", "answered moves", double(watch_ms.size()), "of 200");
    bench::report_figure("BM_HoverAnswer", "p50 of a hover's answer", hover_percentile(watch_ms, 0.5), "ms");
    bench::report_figure("BM_HoverAnswer", "p99 of a hover's answer", hover_percentile(watch_ms, 0.99), "ms",
                         bench::at_most(16.0), bench::FigurePeer{"BM_HoverAnswer", "p99 of the bare loop's motion"});
    bench::report_figure("BM_HoverAnswer", "p50 of the bare loop's motion", hover_percentile(bare_ms, 0.5), "ms");
    bench::report_figure("BM_HoverAnswer", "p99 of the bare loop's motion", hover_percentile(bare_ms, 0.99), "ms");
  }
  bare.stop();
}
BENCHMARK(BM_HoverAnswer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace lumo::surfaces
