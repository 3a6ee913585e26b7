// The system-wide keyboard and side-button watch the talk key listens through, and the facts about
// the desktop's input it asks for: whether a key reads as down now, when the user last gave input,
// whether the ordinary desktop receives input, and whether the window in front runs with more
// rights than this program. Key codes are the talk key's stored numbering (the Windows virtual-key
// codes: 162 Left Ctrl, 163 Right Ctrl, 124 F13 ...), whatever the window system numbers keys by.
#pragma once

#include "base/Result.h"
#include "platform/PointerHook.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace lumo::platform {

// A key in the talk key's numbering; 0 for a key that has no code there.
using KeyCode = std::uint32_t;

enum class KeyAction : std::uint8_t { Down, Up };

struct KeyInput {
  KeyAction action = KeyAction::Down;
  KeyCode code = 0;
  // The hardware scan code where the system gives one (0 otherwise).
  std::uint32_t scan = 0;
  // Made by another program (a macro tool, a remote desktop) rather than typed.
  bool injected = false;
  // Made by this program itself (it carries our marker): never the user's.
  bool ours = false;
};

enum class ButtonAction : std::uint8_t {
  SideDown,  // a side button went down: `side` 1 (first) or 2 (second)
  SideUp,
  Click,  // a left, right or middle button went down
  Wheel,  // a wheel step, either axis
};

struct ButtonInput {
  ButtonAction action = ButtonAction::Click;
  int side = 0;
  bool injected = false;
  bool ours = false;
};

class KeyInputHandler {
 public:
  virtual ~KeyInputHandler() = default;
  // On the watch's thread for every key going down or up (auto-repeats included where the system
  // reports them). Answer at once: never wait for anything but a short lock.
  virtual void key_input(const KeyInput& input) = 0;
  // For every button and wheel event, on the watch's thread or, for the side buttons, on the
  // thread of a pointer hook of this program that holds the buttons; one call at a time either
  // way. Swallow keeps a side button's down or up from every other program; the answer counts
  // only for SideDown and SideUp.
  virtual HookVerdict button_input(const ButtonInput& input) = 0;
};

struct KeyInputOptions {
  // Input made through the window system's test extension (xdotool) counts as typed. For tests only.
  bool synthetic_input_is_real = false;
};

class KeyWatch {
 public:
  virtual ~KeyWatch() = default;
  // Hands every event to the handler until stop(); on the thread that installed the watch.
  virtual void run() = 0;
  // Ends run() soon; from any thread.
  virtual void stop() = 0;
  // The side buttons another program holds grabbed, so that their presses go to it and none can
  // be swallowed (bit 0 the first, bit 1 the second). The watch still hears them; it never takes
  // a button from the program that holds it. From any thread.
  virtual std::uint8_t side_buttons_held_elsewhere() const = 0;
};

// Installs the watch for the calling thread; an error with the system's reason when it can't (no
// display, no input extension, the server refused it).
Result<std::unique_ptr<KeyWatch>> install_key_watch(KeyInputHandler& handler, KeyInputOptions options);

// What the talk key asks of the desktop's input, from any thread.
class InputFacts {
 public:
  virtual ~InputFacts() = default;
  // Whether the key reads as down now (the generic Shift, Ctrl, Alt and Windows codes: either side).
  virtual bool key_down(KeyCode code) = 0;
  // The side buttons raw input reports down now: bit 8 the first, 16 the second; none without raw input.
  virtual std::optional<std::uint8_t> raw_side_buttons() = 0;
  // Whether input goes to the ordinary desktop (not a lock screen or a secure prompt).
  virtual bool input_desktop_is_default() = 0;
  // A count that moves whenever the user types or moves the pointer, whoever gets the input.
  virtual std::optional<std::uint64_t> last_input_tick() = 0;
  // The window in front (0: none).
  virtual std::uint64_t foreground_window() = 0;
  // Whether the window in front runs with rights this program lacks, so its keys pass us by.
  virtual bool front_window_elevated() = 0;
  // Whether this program runs with raised rights.
  virtual bool process_is_elevated() = 0;
  // Keeps a tap of Alt or the Windows key from opening a menu, where the system does that.
  virtual void mask_menu_key() = 0;
  // Whether another program holds the key (either side for a generic code) grabbed for a
  // shortcut of its own, so that it acts on the key too; the watch hears the key all the same.
  virtual bool key_grabbed_elsewhere(KeyCode code) = 0;
};

// The desktop's input facts on a connection of their own; answers that can't be had read as
// nothing down, the ordinary desktop and no input.
std::unique_ptr<InputFacts> make_input_facts(KeyInputOptions options);

}  // namespace lumo::platform
