// The mouse's side buttons (X buttons 8 and 9) between the two input layers of one process that
// want them: the pointer hook, whose passive grab of every button on the root holds them too, and
// the key watch, which may swallow them for the talk key. The server lets one client only grab a
// button on the root, so the later layer is put in front, as a hook chain does: while a pointer
// hook runs, it asks the key watch first about every side-button press and keeps the press when
// the watch swallows it; with no pointer hook the key watch grabs buttons 8 and 9 itself. Every
// change of who holds the grab happens under this relay's lock, so the two grabs never overlap.
//
// Process-wide by nature: the grab belongs to the X server's view of this program, not to one
// object, and the pointer hook and the key watch are installed by unrelated parts of it.
#pragma once

#include "platform/KeyInput.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace lumo::platform::detail {

// The key watch's side of the relay.
class SideButtonWatch {
 public:
  virtual ~SideButtonWatch() = default;
  // A side button (1 or 2) went down or up as the pointer hook saw it, on the hook's thread;
  // `synthetic` when the test extension made it. The answer counts for a press.
  virtual HookVerdict side_button(ButtonAction action, int side, bool synthetic) = 0;
  // Takes (true) or drops (false) the watch's own grab of the side buttons; returns once the
  // server has done it. Called under the relay's lock, from any thread.
  virtual void hold_own_grab(bool hold) = 0;
};

class X11SideButtons {
 public:
  static X11SideButtons& get();

  // The watch takes its own grab now unless a pointer hook runs; false when another watch is
  // attached already.
  bool attach_watch(SideButtonWatch& watch);
  // The watch drops its own grab and is asked nothing more.
  void detach_watch(SideButtonWatch& watch);

  // A pointer hook is about to grab every button: the watch drops its own grab first.
  void attach_host();
  // The pointer hook's grab is gone (the server has processed the ungrab): the watch grabs again.
  void detach_host();
  // From the pointer hook's thread: the watch's answer, or nothing when no watch is attached.
  std::optional<HookVerdict> side_button(ButtonAction action, int side, bool synthetic);

  // The side buttons the watch's raw input saw down (8 the first, 16 the second), kept by the
  // watch's thread; nothing while no watch is attached.
  void set_raw_buttons(std::uint8_t bits) { m_raw.store(bits, std::memory_order_relaxed); }
  std::optional<std::uint8_t> raw_buttons() const;

 private:
  X11SideButtons() = default;

  std::mutex m_mutex;
  SideButtonWatch* m_watch = nullptr;
  int m_hosts = 0;
  std::atomic<bool> m_watching{false};
  std::atomic<std::uint8_t> m_raw{0};
};

}  // namespace lumo::platform::detail
