// The talk key on a real X11 desktop (Xvfb, openbox): a Right Ctrl tap injected through XTEST,
// timed from the injection to the talk slot's change (Idle to Pressed on the press, back on the
// release), through the key watch, the talk key's hooks, its event channel and its gesture thread;
// beside the time the same injected key's raw event takes to reach a bare XInput 2 loop on the
// same display that selects the same raw events. Aim: p99 at most 2 ms beyond the bare loop's.
// The microphone is muted, so each press opens a pre-roll; the taps are 350 ms apart, past the
// double tap's 300 ms, so that none unmutes it. The watch takes XTEST input as typed.
#include "Peers.h"
#include "StubVoiceAudio.h"
#include "TempDir.h"
#include "XDesktop.h"
#include "backend/AnalyticsQueue.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "platform/Analytics.h"
#include "platform/KeyInput.h"
#include "store/EventSink.h"
#include "voice/AudioDiagnostics.h"
#include "voice/VoiceAudio.h"
#include "voice/VoiceDevices.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/AudioReports.h"
#include "voice/talkkey/TalkKey.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumo::voice {

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kTaps = 100;
constexpr double kBeyondBareAimMs = 2.0;

// The talk key's log lines (one per tap) are not the figures.
class TalkBenchLog final : public base::Logger {
 public:
  void line(std::string_view) override {}
};

class TalkBenchEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view, std::string) override {}
};

// The peer: a plain XNextEvent loop over the raw key events of every master device on the root;
// it notes when each press and release arrives. A write to its eventfd ends it.
class BareKeyLoop {
 public:
  bool start() {
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return false;
    int first_event = 0, first_error = 0;
    if (!XQueryExtension(m_display, "XInputExtension", &m_opcode, &first_event, &first_error)) return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof(bits)), bits};
    XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
    XSync(m_display, False);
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
  ~BareKeyLoop() { stop(); }
  // When the last raw press (or release) arrived, if after `t`.
  std::optional<Steady::time_point> key_after(bool press, Steady::time_point t) {
    std::lock_guard guard(m_mutex);
    const Steady::time_point at = press ? m_press_at : m_release_at;
    if (at < t) return std::nullopt;
    return at;
  }

 private:
  void loop() {
    const int fd = ConnectionNumber(m_display);
    for (;;) {
      while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != GenericEvent || event.xcookie.extension != m_opcode) continue;
        if (event.xcookie.evtype == XI_RawKeyPress || event.xcookie.evtype == XI_RawKeyRelease) {
          std::lock_guard guard(m_mutex);
          (event.xcookie.evtype == XI_RawKeyPress ? m_press_at : m_release_at) = Steady::now();
        }
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) return;
    }
  }

  Display* m_display = nullptr;
  int m_opcode = -1;
  int m_stop = -1;
  std::thread m_thread;
  std::mutex m_mutex;
  Steady::time_point m_press_at{};
  Steady::time_point m_release_at{};
};

// The desktop and the program's talk key over its real microphone side (stub audio devices),
// armed with Right Ctrl from the settings of a temporary home; made once for the program.
struct TalkKeyBenchRig {
  static TalkKeyBenchRig* get() {
    static std::unique_ptr<TalkKeyBenchRig> rig = make();
    return rig.get();
  }

  static std::unique_ptr<TalkKeyBenchRig> make() {
    auto x = testing::XDesktop::start({.panel = std::nullopt});
    if (!x) {
      std::fprintf(stderr, "no X11 desktop: %s\n", x.error().message().c_str());
      return nullptr;
    }
    auto rig = std::make_unique<TalkKeyBenchRig>();
    rig->x = std::move(*x);
    std::filesystem::create_directories(rig->home.path() / ".lumo");
    std::ofstream(rig->home.path() / ".lumo/config.json") << R"({"fn_key": true, "talk_key": "rctrl"})";
    rig->devices.set_mic_muted(true);
    rig->facts = platform::make_input_facts({});
    rig->talk_key.emplace(TalkKeyParts{.data = rig->data,
                                       .slot = rig->voice_audio.talk_slot(),
                                       .devices = rig->devices,
                                       .release_ms = rig->voice_audio.talk_release_ms(),
                                       .input = *rig->facts,
                                       .clock = rig->clock,
                                       .log = rig->log},
                          platform::KeyInputOptions{.synthetic_input_is_real = true});
    rig->talk_key->apply();
    if (!rig->talk_key->armed()) {
      std::fprintf(stderr, "the talk key did not arm\n");
      return nullptr;
    }
    rig->xtest = XOpenDisplay(nullptr);
    if (!rig->xtest) return nullptr;
    rig->right_ctrl = XKeysymToKeycode(rig->xtest, XK_Control_R);
    return rig;
  }

  ~TalkKeyBenchRig() {
    talk_key.reset();
    if (xtest) XCloseDisplay(xtest);
  }

  // Presses or releases Right Ctrl through XTEST, as a remote desktop or xdotool would.
  Steady::time_point key(bool down) {
    XTestFakeKeyEvent(xtest, right_ctrl, down ? True : False, CurrentTime);
    const auto at = Steady::now();
    XFlush(xtest);
    return at;
  }
  TalkSlotState slot_state() { return voice_audio.talk_slot().state(); }

  std::unique_ptr<testing::XDesktop> x;
  testing::TempDir home;
  base::Clock& clock = base::Clock::system();
  TalkBenchLog log;
  platform::DataFolder data{home.path(), clock, log};
  TalkBenchEvents events;
  testing::StubVoiceAudio audio{data, events, clock, log};
  VoiceDevices& devices = audio.devices;
  VoiceAudio& voice_audio = audio.voice_audio;
  std::unique_ptr<platform::InputFacts> facts;
  std::optional<TalkKey> talk_key;
  Display* xtest = nullptr;
  unsigned right_ctrl = 0;
};

double talk_percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at =
      std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size() - 1) + 0.5));
  return values[at];
}

double talk_ms_between(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Waits, spinning briefly, for the slot to be `want` and the bare loop to have the key; each
// delay is pushed when it came within a second.
void time_one(TalkKeyBenchRig& rig, BareKeyLoop& bare, bool press, std::vector<double>& ours,
              std::vector<double>& peer) {
  const TalkSlotState want = press ? TalkSlotState::Pressed : TalkSlotState::Idle;
  const auto sent = rig.key(press);
  std::optional<Steady::time_point> changed;
  std::optional<Steady::time_point> seen;
  const auto limit = sent + std::chrono::seconds(1);
  while ((!changed || !seen) && Steady::now() < limit) {
    if (!changed && rig.slot_state() == want) changed = Steady::now();
    if (!seen) seen = bare.key_after(press, sent);
    if (!changed || !seen) std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  if (changed) ours.push_back(talk_ms_between(sent, *changed));
  if (seen) peer.push_back(talk_ms_between(sent, *seen));
}

void BM_TalkKeyInjectedTap(benchmark::State& state) {
  TalkKeyBenchRig* rig = TalkKeyBenchRig::get();
  if (!rig) return state.SkipWithError("no X11 desktop or no talk key");
  BareKeyLoop bare;
  if (!bare.start()) return state.SkipWithError("no display for the bare loop");
  for (auto _ : state) {
    std::vector<double> ours;
    std::vector<double> peer;
    for (int i = 0; i < kTaps; ++i) {
      time_one(*rig, bare, true, ours, peer);
      // Held a little, then released: a short tap, which leaves the microphone muted.
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + i % 10));
      time_one(*rig, bare, false, ours, peer);
      std::this_thread::sleep_for(std::chrono::milliseconds(350 + i % 13));
    }
    state.SetIterationTime(0.001 * talk_percentile(ours, 0.5));
    const double ours_p99 = talk_percentile(ours, 0.99);
    const double peer_p99 = talk_percentile(peer, 0.99);
    bench::report_figure("BM_TalkKeyInjectedTap", "slot changes seen", double(ours.size()), "of 200");
    bench::report_figure("BM_TalkKeyInjectedTap", "p50 of the talk slot's change", talk_percentile(ours, 0.5),
                         "ms");
    bench::report_figure("BM_TalkKeyInjectedTap", "p99 of the talk slot's change", ours_p99, "ms",
                         std::nullopt,
                         bench::FigurePeer{"BM_TalkKeyInjectedTap", "p99 of the bare loop's raw key"});
    bench::report_figure("BM_TalkKeyInjectedTap", "p50 of the bare loop's raw key", talk_percentile(peer, 0.5),
                         "ms");
    bench::report_figure("BM_TalkKeyInjectedTap", "p99 of the bare loop's raw key", peer_p99, "ms");
    bench::report_figure("BM_TalkKeyInjectedTap", "p99 beyond the bare loop's", ours_p99 - peer_p99, "ms",
                         bench::at_most(kBeyondBareAimMs));
    bench::report_figure("BM_TalkKeyInjectedTap", "microphone still muted",
                         rig->devices.mute().muted() ? 1 : 0, "(1 = yes)", bench::at_least(1));
  }
  bare.stop();
}
BENCHMARK(BM_TalkKeyInjectedTap)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace lumo::voice
