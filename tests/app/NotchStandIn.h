// The notch's parts for a test of the application's wiring without a desktop: its values and
// record, its events recorded, and no desktop connection (the workers start but find no window
// system, as under the headless shell).
#pragma once

#include "app/NotchWindows.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "platform/Desktop.h"
#include "surfaces/NotchInputCommands.h"
#include "surfaces/NotchShared.h"
#include "surfaces/NotchState.h"
#include "surfaces/NotchWorkers.h"
#include "surfaces/SurfaceEvents.h"
#include "surfaces/WatchValues.h"

#include "RecordedSurfaceEvents.h"

namespace lumo::testing {

inline Result<std::unique_ptr<platform::Desktop>> no_desktop() {
  return Error("no desktop in this test");
}

struct NotchStandIn {
  NotchStandIn(base::Clock& clock, base::Logger& log, const platform::DataFolder& data)
      : notch_clock(clock), workers({shared, state, watch, events, log, no_desktop, {}}, {}, {}), windows{shared, workers, input, data} {}

  surfaces::NotchShared shared;
  surfaces::NotchClock notch_clock;
  surfaces::NotchState state{notch_clock};
  surfaces::WatchValues watch;
  RecordedSurfaceEvents events;
  surfaces::NotchInputCommands input{shared, state, no_desktop};
  surfaces::NotchWorkers workers;
  app::NotchWindows windows;
};

}  // namespace lumo::testing
