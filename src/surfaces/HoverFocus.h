// The progress panel's hover focus: with "tasks_hover_focus" on, the panel takes the keyboard while
// the pointer is over it and gives it back, when the pointer leaves, to the window that had it.
// One cycle every 100 ms for as long as the panel's window exists.
#pragma once

#include "base/Forward.h"
#include "platform/Desktop.h"

#include <atomic>
#include <functional>
#include <optional>

namespace lumo::surfaces {

// What one worker remembers from cycle to cycle.
class HoverFocus {
 public:
  HoverFocus(platform::Desktop& desk, base::Logger& log) : m_desk(desk), m_log(log) {}

  // One cycle for the panel's window `panel`.
  void cycle(platform::NativeWindow panel);

 private:
  // Whether the pointer is over the panel: the first of the topmost 2000 windows under the pointer
  // that is shown, takes pointer input and is not cloaked.
  bool hovered(platform::NativeWindow panel);

  platform::Desktop& m_desk;
  base::Logger& m_log;
  platform::NativeWindow m_previous_foreground;
  bool m_was_hovered = false;
  platform::NativeWindow m_last_foreign;
  platform::NativeWindow m_give_back;
};

// The worker's body: a cycle every 100 ms until the panel's window is gone (`panel_window` finds
// none) or `stop` is set.
void hover_focus_worker(platform::Desktop& desk, base::Clock& clock, base::Logger& log,
                        const std::function<std::optional<platform::NativeWindow>()>& panel_window,
                        const std::atomic<bool>& stop);

}  // namespace lumo::surfaces
