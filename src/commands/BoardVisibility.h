// The tasks board shown or hidden: the windows are told ("lumo://board-visible"), and the
// analytics record how it was opened or closed: from the menu, by the global shortcut, or from the
// notch's icon, which is where the board is toggled when nothing else said so.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace lumo::backend {
class AnalyticsQueue;
}

namespace lumo::store {
class EventSink;
}

namespace lumo::commands {

// How the board was last opened or closed. The menu handler sets "menu" and the shortcut handler
// "hotkey" just before they toggle the board; each announcement takes it back to "notch_icon".
class BoardToggleSource {
 public:
  void set(std::string_view source);
  // The source set last, which returns to "notch_icon".
  std::string take();

 private:
  std::mutex m_mutex;
  std::string m_source = "notch_icon";
};

// Emits "lumo://board-visible" with `visible` to every window and records the "ui_action"
// {"area": "board", "action": "open" or "close", "via": the toggle source}.
void announce_board_visibility(store::EventSink& events, backend::AnalyticsQueue& analytics,
                               BoardToggleSource& source, bool visible);

}  // namespace lumo::commands
