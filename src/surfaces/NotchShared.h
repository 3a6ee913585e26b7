// The values the notch's workers share for the life of the process: the notch and bubble window
// ids, the started flag, the notch input channel and its messages, the wake-ups of the taskbar
// watch and the shade sampler, the floating windows the pointer hook serves, the pointer-button
// table and the notch menu's open flag. One NotchShared is owned by the application and handed
// by reference to every notch worker and command; each value has its own lock or is atomic, and
// every lock is held only to copy in or out.
#pragma once

#include "base/Channel.h"
#include "platform/Desktop.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumo::surfaces {

// A native window (the X11 window id on X11); the default names no window.
using platform::NativeWindow;

// A point on the screen in physical pixels.
using ScreenPoint = platform::Point;

// --- buttons -------------------------------------------------------------------------------

// The five logical buttons by index (after the user's left-right swap) and their bits; a button
// set is a byte of these bits.
inline constexpr int kButtonCount = 5;
inline constexpr std::uint8_t kLeftButton = 1;
inline constexpr std::uint8_t kRightButton = 2;
inline constexpr std::uint8_t kMiddleButton = 4;
inline constexpr std::uint8_t kExtraButton1 = 8;
inline constexpr std::uint8_t kExtraButton2 = 16;

// The index of a button bit (0 for left .. 4); a set of several bits, or none, counts as the
// left button's slot.
constexpr int button_index(std::uint8_t bit) {
  switch (bit) {
    case kRightButton: return 1;
    case kMiddleButton: return 2;
    case kExtraButton1: return 3;
    case kExtraButton2: return 4;
    default: return 0;
  }
}
constexpr std::uint8_t button_bit(int index) { return static_cast<std::uint8_t>(1u << index); }

// --- floating windows ----------------------------------------------------------------------

// A floating window (the tasks board, the progress panel) whose presses the pointer hook catches.
struct FloatWindow {
  std::string label;
  NativeWindow handle;
  // The last rectangle in physical screen pixels; zeros while hidden or unreadable.
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The registered floating windows, at most one per label, under one lock.
class FloatWindows {
 public:
  // Replaces every entry of `window.label` with `window`, at the end of the list.
  void register_window(FloatWindow window);
  // Removes every entry labelled `label` (exact bytes), keeping the order of the others.
  void unregister(std::string_view label);
  std::vector<FloatWindow> snapshot() const;
  // The label of the entry with this handle; nullopt when none.
  std::optional<std::string> label_of(NativeWindow handle) const;
  // Runs `f` on the list under its lock; for the short window calls of the taskbar watch's
  // rectangle refresh and the hook's floating-window test.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(f)(m_windows);
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<FloatWindow> m_windows;
};

// --- the pointer-button table --------------------------------------------------------------

// A floating window's drag by the pointer, armed for one left-button press.
enum class FloatDragMode : std::uint8_t { None, Move, Resize };

struct FloatDrag {
  std::uint64_t id = 0;  // the press id of the left press it belongs to
  FloatDragMode mode = FloatDragMode::None;
  // Move: where the press was in the window, as fractions of its size at the start.
  double fx = 0;
  double fy = 0;
  // Resize: the directions the size grows in with the pointer (by sign only), the least size and
  // the window's size at the start, physical pixels.
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t min_w = 0;
  std::int32_t min_h = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// What a caught press belongs to.
enum class PressOwnerKind : std::uint8_t { Bar, Bubble, Float };

struct PressOwner {
  PressOwnerKind kind = PressOwnerKind::Bar;
  NativeWindow window;  // for Float
  bool operator==(const PressOwner&) const = default;
};

// The last raw transition seen while a button was pending; time 0 = none.
struct RawTransition {
  bool released = false;
  std::uint64_t time = 0;  // notch process clock ms + 1
};

// Which button was pressed on what. Touched only under PointerButtons' lock.
struct PointerButtonTable {
  std::array<RawTransition, kButtonCount> raw{};
  std::array<PressOwner, kButtonCount> owner{};
  FloatDrag drag;
  std::array<std::uint64_t, kButtonCount> press_id{};
  std::array<ScreenPoint, kButtonCount> press_point{};
  // Counts recorded presses; its new value is the press id, so 0 never names a press.
  std::uint64_t counter = 0;
  // The caught presses whose release has not been seen yet.
  std::uint8_t pending = 0;
};

// Records a caught press of `button` owned by `owner` at `point` in `table` (locked by the
// caller) and answers its press id; a left press ends any floating-window drag.
std::uint64_t record_button_press(PointerButtonTable& table, std::uint8_t button, PressOwner owner,
                                  ScreenPoint point);

// The pointer-button table behind its lock, and what raw input reports of the physical buttons.
class PointerButtons {
 public:
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(f)(m_table);
  }

  // The buttons raw input reports as physically down (every button, pending or not).
  std::atomic<std::uint8_t> raw_button_mask{0};
  // True once raw input started; never false again.
  std::atomic<bool> raw_input_active{false};

 private:
  std::mutex m_mutex;
  PointerButtonTable m_table;
};

// --- the notch input channel ---------------------------------------------------------------

enum class PointerKind : std::uint8_t { Down, Up, Wheel };

// "down", "up", "wheel".
constexpr std::string_view pointer_kind_text(PointerKind kind) {
  switch (kind) {
    case PointerKind::Down: return "down";
    case PointerKind::Up: return "up";
    case PointerKind::Wheel: return "wheel";
  }
  return "down";
}

// A press, release or wheel on the bar; the point in logical pixels from the notch window's
// top-left corner.
struct NotchPointer {
  PointerKind kind = PointerKind::Down;
  std::uint8_t button = 0;  // the button bit; 0 for a wheel
  std::int32_t delta = 0;   // the wheel delta (120 per notch, positive away from the user)
  double x = 0;
  double y = 0;
};

// The release of a left press caught on the bubble, at a screen point.
struct BubbleClick {
  ScreenPoint point;
};

// A press of the bar whose release was lost.
struct NotchCancel {};

// A press or release caught on a floating window (Down or Up only).
struct FloatPointer {
  PointerKind kind = PointerKind::Down;
  std::uint8_t button = 0;
  NativeWindow window;
  ScreenPoint point;
  std::uint64_t press_id = 0;
};

// A pointer move while a button pressed on a floating window is held.
struct FloatDragStep {
  NativeWindow window;
  ScreenPoint point;
};

// A press of a floating window whose release was lost.
struct FloatCancel {
  NativeWindow window;
};

using NotchInputMessage =
    std::variant<NotchPointer, BubbleClick, NotchCancel, FloatPointer, FloatDragStep, FloatCancel>;

// --- wake-ups ------------------------------------------------------------------------------

// How another thread wakes a sleeping worker: set once by the worker's start, then callable from
// any thread without a lock (a wake before it is set does nothing).
class ThreadWake {
 public:
  // False (and `wake` dropped) when a wake-up was set already.
  bool set(std::function<void()> wake);
  void wake() const;

 private:
  std::mutex m_set;
  std::function<void()> m_wake;
  std::atomic<bool> m_ready{false};
};

// --- everything together -------------------------------------------------------------------

class NotchShared {
 public:
  NotchShared() = default;
  NotchShared(const NotchShared&) = delete;
  NotchShared& operator=(const NotchShared&) = delete;

  // Written once each: the notch window by its styling at start, the bubble window when made.
  std::atomic<NativeWindow> notch_window{};
  std::atomic<NativeWindow> bubble_window{};
  // Swapped to true by the one start of the notch workers.
  std::atomic<bool> started{false};

  // Opens the notch input channel; false when it was open already (it stays as it was).
  bool open_input();
  // Posts `message` to the notch input channel; dropped when the channel is not open or closed.
  void post_notch_input(NotchInputMessage message);
  // The receiving end, for the one consumer (the notch-input thread).
  base::Channel<NotchInputMessage>& input() { return m_input; }

  // Wake the taskbar watch (the pointer hook) and the shade sampler (its command).
  ThreadWake watch_wake;
  ThreadWake shade_wake;

  FloatWindows float_windows;
  PointerButtons buttons;

  // Set while the bar's popup menu is shown: the hook then lets every press through.
  std::atomic<bool> menu_open{false};

 private:
  std::atomic<bool> m_input_open{false};
  base::Channel<NotchInputMessage> m_input;
};

}  // namespace lumo::surfaces
