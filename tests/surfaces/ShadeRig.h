// The notch records the shade's sampler reads (a fake clock, the notch state with the bar placed,
// the shade record, the watch and shared values) and the tones it announces, for the shade's
// tests over painted and real screens.
#pragma once

#include "surfaces/NotchShade.h"
#include "surfaces/NotchShared.h"
#include "surfaces/NotchState.h"
#include "surfaces/WatchValues.h"

#include "CaptureLogger.h"
#include "FakeClock.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumo::testing {

struct ShadeRig {
  explicit ShadeRig(const surfaces::NotchPlacement& placement) {
    notch_clock.now_stamp();  // the process clock starts here
    state.record_placement(placement);
  }

  // notch_win_shade as the command calls it.
  void rest(std::optional<surfaces::NotchArea> area) { surfaces::notch_win_shade(shade, shared.shade_wake, area); }

  // The sampler's parts over the rig's state, or over `on` for parts_over, announcing into `sent`;
  // the sampler's thread reads the screen that `open` gives (none without it).
  using ScreenOpener = std::function<std::unique_ptr<platform::ScreenAreaReader>()>;
  surfaces::ShadeParts parts(ScreenOpener open = {}) { return parts_over(state, std::move(open)); }
  surfaces::ShadeParts parts_over(surfaces::NotchState& on, ScreenOpener open = {}) {
    screen.open = std::move(open);
    return surfaces::ShadeParts{
        .shade = shade, .state = on, .watch = watch, .shared = shared, .clock = clock, .log = log, .screen = screen};
  }

  struct Screen final : surfaces::ShadeScreen {
    ShadeRig& rig;
    explicit Screen(ShadeRig& owner) : rig(owner) {}
    std::unique_ptr<platform::ScreenAreaReader> open_screen() override { return open ? open() : nullptr; }
    void announce(surfaces::ShadeTone tone) override {
      std::lock_guard lock(rig.sent_mutex);
      rig.sent.emplace_back(surfaces::shade_tone_text(tone));
    }
    ScreenOpener open;
  };

  FakeClock clock;
  surfaces::NotchClock notch_clock{clock};
  surfaces::NotchState state{notch_clock};
  surfaces::NotchShade shade{notch_clock};
  surfaces::WatchValues watch;
  surfaces::NotchShared shared;
  CaptureLogger log;
  // The tones announced, as sent; `sent_mutex` guards it while a sampler thread runs.
  std::mutex sent_mutex;
  std::vector<std::string> sent;
  Screen screen{*this};
};

}  // namespace lumo::testing
