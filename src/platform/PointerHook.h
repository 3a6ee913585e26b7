// The system-wide pointer hook: every button press and wheel step of the whole desktop is held
// until a handler has decided whether it is the program's own (swallowed: no window gets it) or
// not (passed on: it reaches the window under the pointer as if there were no hook); the releases
// and moves that follow a swallowed press come to the handler too. Beside it, raw input: the
// physical button transitions as the devices report them, whoever gets the events.
#pragma once

#include "base/Result.h"
#include "platform/Desktop.h"

#include <cstdint>
#include <memory>

namespace lumo::platform {

enum class PointerAction : std::uint8_t { Move, Down, Up, Wheel, HWheel };

// One event of the hook. Buttons are logical (after the user's left-right swap) as bits: 1 left,
// 2 right, 4 middle, 8 and 16 the first and second extra buttons.
struct PointerInput {
  PointerAction action = PointerAction::Move;
  std::uint8_t button = 0;  // for Down and Up
  // Wheel and HWheel: 120 per step; positive away from the user, or to the right.
  std::int32_t delta = 0;
  Point point;  // on the screen, physical pixels
  // Made from pen or touch input rather than a mouse.
  bool pen_or_touch = false;
};

enum class HookVerdict : std::uint8_t { Pass, Swallow };

class PointerHookHandler {
 public:
  virtual ~PointerHookHandler() = default;
  // On the hook's thread for every press, release and wheel step, and for the moves while a
  // swallowed press is held. The whole pointer waits for the answer to a press: answer quickly.
  // The answer matters for Down, Wheel and HWheel; a release or move is the handler's whatever
  // it answers when its press was swallowed, and never comes here otherwise.
  virtual HookVerdict pointer_input(const PointerInput& input) = 0;
  // On the hook's thread: the buttons raw input saw go down and up in one report (bits as above).
  virtual void raw_buttons(std::uint8_t down, std::uint8_t up) = 0;
};

struct PointerHookOptions {
  // Input made by other programs through the test extension (xdotool and the like) counts as
  // the user's. Off, such input is always passed on and raw input leaves it out. For tests only.
  bool synthetic_input_is_real = false;
};

class PointerHook {
 public:
  virtual ~PointerHook() = default;
  // Starts raw input; an error when the system has none. Before run().
  virtual Result<void> start_raw_input() = 0;
  // Hands every event to the handler until stop(); on the thread that installed the hook.
  virtual void run() = 0;
  // Ends run() soon; from any thread. Every held press has been answered by then.
  virtual void stop() = 0;
};

// Installs the hook on a window-system connection of its own, for the calling thread; an error
// when it can't (no display, no pointer extension, or another program holds the buttons).
Result<std::unique_ptr<PointerHook>> install_pointer_hook(PointerHookHandler& handler, PointerHookOptions options);

}  // namespace lumo::platform
