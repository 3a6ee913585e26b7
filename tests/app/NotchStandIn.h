// The notch's parts for a test of the application's wiring without a desktop: its values and
// record, its events recorded, no desktop connection (the workers start but find no window system, as
// under the headless shell), and the window moves over the test's shell.
#pragma once

#include "app/NotchWindows.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "platform/Desktop.h"
#include "surfaces/NotchInputCommands.h"
#include "surfaces/NotchShape.h"
#include "surfaces/NotchShared.h"
#include "surfaces/NotchState.h"
#include "surfaces/NotchWorkers.h"
#include "surfaces/SharedDesktop.h"
#include "surfaces/SurfaceEvents.h"
#include "surfaces/WatchValues.h"
#include "surfaces/WindowMoves.h"

#include <optional>

#include "RecordedSurfaceEvents.h"

namespace lumo::testing {

inline Result<std::unique_ptr<platform::Desktop>> no_desktop() {
  return Error("no desktop in this test");
}

struct NotchStandIn {
  NotchStandIn(base::Clock& clock, base::Logger& log, const platform::DataFolder& data)
      : notch_clock(clock), workers({shared, state, watch, events, log, no_desktop, {}}, {}, {}), windows{shared, workers, input, shape, data} {}

  surfaces::NotchShared shared;
  surfaces::NotchClock notch_clock;
  surfaces::NotchState state{notch_clock};
  surfaces::WatchValues watch;
  RecordedSurfaceEvents events;
  surfaces::NotchInputCommands input{shared, state, no_desktop};
  surfaces::NotchWorkers workers;
  // No window of the bar to shape.
  surfaces::NoNotchShapeFollow shape;
  app::NotchWindows windows;
  surfaces::SharedDesktop desk{no_desktop};
  std::optional<surfaces::WindowMoves> moves;

  // The window moves of the application made on `shell` (once).
  surfaces::WindowMoves& moves_on(shell::Shell& shell) {
    if (!moves) moves.emplace(surfaces::WindowMoves::Parts{shell, desk, state});
    return *moves;
  }
};

}  // namespace lumo::testing
