// The commands' side of the notch's pointer input, on a desktop connection of their own (a
// connection serves one thread at a time; the notch's workers have theirs): whether the pointer is
// over the bar, the floating windows' move and resize by the pointer, and the focus handed back
// when the bar's menu has closed.
#pragma once

#include "surfaces/NotchPlace.h"
#include "surfaces/NotchShared.h"
#include "surfaces/SharedDesktop.h"

#include <cstdint>
#include <optional>

namespace lumo::surfaces {

class NotchState;

class NotchInputCommands {
 public:
  NotchInputCommands(NotchShared& shared, const NotchState& state, DesktopOpener open);
  ~NotchInputCommands();

  NotchShared& shared() const { return m_shared; }

  // The notch_pointer_inside command: the pointer in the bar's hover or hit areas; true while
  // the notch window is not known yet or can't be read.
  bool pointer_inside();
  // float_move_start and float_size_start for a press on `window`; false without a desktop.
  bool float_move_start(NativeWindow window, std::uint64_t id);
  bool float_size_start(NativeWindow window, std::uint64_t id, std::int32_t dx, std::int32_t dy, double min_w,
                        double min_h);
  // The window that had the focus before the bar's menu opened gets it back, when the bar took
  // it meanwhile; nothing for none or for the bar itself.
  void restore_foreground_window(NativeWindow previous);
  // The window's outer rectangle; nullopt without a desktop or when it can't be read.
  std::optional<records::R> window_rect(NativeWindow window);
  // The window that has the focus now; none without a desktop.
  NativeWindow foreground_window();
  // The bar and the bubble, where shown, back above the other windows (after a floating window
  // opened over them); nothing without a desktop.
  void raise_notch_and_bubble();

 private:
  NotchShared& m_shared;
  const NotchState& m_state;
  SharedDesktop m_desk;
};

}  // namespace lumo::surfaces
