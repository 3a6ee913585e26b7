// The one desktop connection of the commands and the main thread, over the desk simulator showing
// the given monitors: the connection is handed over on first use, like a display opened once.
#pragma once

#include "FakeDesk.h"
#include "surfaces/SharedDesktop.h"

#include <memory>
#include <utility>
#include <vector>

namespace lumo::testing {

class SharedFakeDesk {
 public:
  SharedFakeDesk(base::Clock& clock, std::vector<platform::MonitorInfo> monitors)
      : m_made(std::make_unique<FakeDesk>(clock)) {
    m_made->update([&monitors](FakeDesk::Scene& scene) { scene.monitors = std::move(monitors); },
                   platform::DeskChange::Monitors);
  }

  surfaces::SharedDesktop& shared() { return m_shared; }

 private:
  std::unique_ptr<FakeDesk> m_made;
  surfaces::SharedDesktop m_shared{[this]() -> Result<std::unique_ptr<platform::Desktop>> {
    if (!m_made) return Error("taken");
    return std::unique_ptr<platform::Desktop>(std::move(m_made));
  }};
};

}  // namespace lumo::testing
