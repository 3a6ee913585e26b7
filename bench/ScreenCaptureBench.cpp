// A screenshot of a 1920x1080 display on Xvfb (no window manager, a black root with a window of
// noise on it), against xwd -root of the same display written to a file, the plain way to dump
// the screen:
// - capture_displays of the first display, its pixels in memory; aim: at most 2 times xwd's time;
// - capture_displays_png, the same encoded as the PNG a screenshot is saved as, shown beside xwd
//   without an aim (the PNG's compression is work xwd does not do).
#include "PeerProgram.h"
#include "Peers.h"
#include "TempDir.h"
#include "XDesktop.h"
#include "platform/ScreenCapture.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace lumo::platform {

namespace {

// One desktop for every benchmark of the run: Xvfb takes a moment to start.
testing::XDesktop* desktop() {
  static std::unique_ptr<testing::XDesktop> shared = [] {
    testing::XDesktopOptions options{1920, 1080, false, std::nullopt, true};
    auto started = testing::XDesktop::start(options);
    if (!started) return std::unique_ptr<testing::XDesktop>();
    testing::TestWindow busy{{200, 150, 1200, 700}, "busy", "LumoBusy"};
    busy.noise = true;
    if (!(*started)->open_window(busy)) return std::unique_ptr<testing::XDesktop>();
    return std::move(*started);
  }();
  return shared.get();
}

// Runs `xwd -root -silent -out <file>` against the desktop and waits for it; false when it
// could not run or failed.
bool run_xwd(const std::string& file) {
  return bench::run_peer_program({"xwd", "-root", "-silent", "-out", file}) == 0;
}

}  // namespace

static void BM_CaptureDisplay1080p(benchmark::State& state) {
  if (!desktop()) return state.SkipWithError("no X desktop (Xvfb) to capture");
  for (auto _ : state) {
    auto images = capture_displays(false);
    if (!images || images->size() != 1 || images->front().second.width != 1920)
      return state.SkipWithError("the capture failed");
    benchmark::DoNotOptimize(images->front().second.pixels.data());
  }
}
BENCHMARK(BM_CaptureDisplay1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_CaptureDisplayPng1080p(benchmark::State& state) {
  if (!desktop()) return state.SkipWithError("no X desktop (Xvfb) to capture");
  for (auto _ : state) {
    auto pngs = capture_displays_png(false);
    if (!pngs || pngs->size() != 1) return state.SkipWithError("the capture failed");
    benchmark::DoNotOptimize(pngs->front().second.data());
  }
}
BENCHMARK(BM_CaptureDisplayPng1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_PlainXwdRoot1080p(benchmark::State& state) {
  if (!desktop()) return state.SkipWithError("no X desktop (Xvfb) to capture");
  testing::TempDir folder;
  const std::string file = (folder / "root.xwd").string();
  for (auto _ : state)
    if (!run_xwd(file)) return state.SkipWithError("xwd did not run (scripts/setup installs x11-apps)");
}
BENCHMARK(BM_PlainXwdRoot1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

LUMO_COMPARE("BM_CaptureDisplay1080p", "BM_PlainXwdRoot1080p", lumo::bench::time_at_most(2));
LUMO_COMPARE("BM_CaptureDisplayPng1080p", "BM_PlainXwdRoot1080p");

}  // namespace lumo::platform
