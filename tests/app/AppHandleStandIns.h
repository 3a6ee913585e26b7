// What the application handle reaches beyond its windows, for the tests that build one without the
// application: a restore of the last state that saves nothing, and a hub reveal that asks for no
// focus again (these tests look at the windows, not at the hub's focus after its showing).
#pragma once

#include "app/HubReveal.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "commands/LastStateRestore.h"
#include "platform/DataFolder.h"

namespace lumo::testing {

struct AppHandleStandIns {
  AppHandleStandIns(base::Clock& clock, base::Logger& log, const platform::DataFolder& data)
      : last_state(restore_needs, std::nullopt, false, data), reveal(clock, log) {
    reveal.stop();
  }

  commands::QuittingRestoreNeeds restore_needs;
  commands::LastStateRestore last_state;
  app::HubReveal reveal;
};

}  // namespace lumo::testing
