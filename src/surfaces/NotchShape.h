// The notch bar's window cut down to what the bar shows. The window is much larger than the bar
// (it holds the drawer and the chats menu as they open) and see-through; where no compositing
// manager blends it with the desktop, its transparent pixels would cover what lies below in black.
#pragma once

#include "base/Result.h"
#include "shell/Shell.h"
#include "surfaces/NotchState.h"

#include <optional>
#include <vector>

namespace lumo::surfaces {

// The parts of the notch window that show something, physical pixels from its top-left corner:
// each shown area at the placement's scale (1 before the bar is placed), rounded outwards and cut
// to the window. Empty when the bar shows nothing.
std::vector<shell::WindowArea> notch_shown_shape(const std::optional<NotchPlacement>& placed,
                                                 const std::vector<NotchArea>& shown);

// The bar's shape as the placement and the areas change it. The application's NotchShape
// implements it; a part without a bar window (a test of the placement) passes NoNotchShapeFollow.
class NotchShapeFollow {
 public:
  virtual ~NotchShapeFollow() = default;
  // The bar's shown areas or its placement changed: its window takes their shape, later. Any
  // thread; it does not wait for the main thread.
  virtual void follow_notch_shape() = 0;
  // The bar's window takes the shape of what the bar shows now, before this returns (it waits for
  // the main thread, at once on it). A failure is dropped: the next change tries again.
  virtual void shape_notch_window() = 0;
};

class NoNotchShapeFollow final : public NotchShapeFollow {
 public:
  void follow_notch_shape() override {}
  void shape_notch_window() override {}
};

class NotchShape final : public NotchShapeFollow {
 public:
  NotchShape(shell::Shell& shell, const NotchState& state) : m_shell(shell), m_state(state) {}

  // Gives the bar's window the shape of what the bar shows now (through the shell, which keeps it
  // whole while a compositor runs). Nothing without a bar window; the shell's error otherwise.
  // Waits for the main thread, at once on it.
  Result<void> apply();
  void follow_notch_shape() override;
  void shape_notch_window() override;

 private:
  shell::Shell& m_shell;
  const NotchState& m_state;
};

}  // namespace lumo::surfaces
