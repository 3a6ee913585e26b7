// What the taskbar watch publishes for the other notch workers: whether the bar is hidden for a
// full-screen window, whether another window covers it at the pointer, whether the pointer is near
// enough for the fast pace, where the pointer is, the zone around the bar and the bubble, the
// window under the pointer in a floating window and the floating windows' rectangles.
#pragma once

#include "records/WindowPlacement.h"
#include "surfaces/NotchShared.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace lumo::surfaces {

// The topmost window under the pointer while the pointer lies in a floating window (none when not),
// with the pointer position of that pass.
struct WindowUnderPointer {
  NativeWindow window;
  ScreenPoint pointer;
};

// Owned by the application; written by the watch only, read by the pointer hook, the bubble and
// the shade sampler. Flags and the pointer are atomics; each other value has its own lock, held
// only to copy.
class WatchValues {
 public:
  // The bar is hidden because a full-screen window is in front on its monitor.
  bool suppressed() const { return m_suppressed.load(); }
  // Sets the flag; its previous value.
  bool swap_suppressed(bool value) { return m_suppressed.exchange(value); }
  // On the last pass the pointer was over another window lying above the bar and the bubble.
  bool covered() const { return m_covered.load(); }
  void set_covered(bool value) { m_covered.store(value); }
  // The pointer is near the bar, the bubble or a floating window, or a button is held.
  bool near() const { return m_near.load(); }
  void set_near(bool value) { m_near.store(value); }

  // The pointer's position on the last pass; one atomic word, so x and y never tear.
  ScreenPoint pointer() const {
    const std::uint64_t word = m_pointer.load();
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(word >> 32)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(word))};
  }
  void set_pointer(ScreenPoint point) {
    m_pointer.store((std::uint64_t{static_cast<std::uint32_t>(point.x)} << 32) | static_cast<std::uint32_t>(point.y));
  }

  // The bar's areas and the bubble grown by the margin, in physical pixels; none before the bar
  // has areas and a placement.
  std::optional<records::R> proximity_zone() const {
    std::lock_guard guard(m_zone_mutex);
    return m_zone;
  }
  void set_proximity_zone(std::optional<records::R> zone) {
    std::lock_guard guard(m_zone_mutex);
    m_zone = zone;
  }

  WindowUnderPointer window_under_pointer() const {
    std::lock_guard guard(m_under_mutex);
    return m_under;
  }
  void set_window_under_pointer(WindowUnderPointer under) {
    std::lock_guard guard(m_under_mutex);
    m_under = under;
  }

  // The visible floating windows' rectangles (x, y, width, height).
  std::vector<records::R> float_rects() const {
    std::lock_guard guard(m_rects_mutex);
    return m_rects;
  }
  // Whether one of them contains `point`; copies nothing, for the pointer hook's moves.
  bool float_rects_contain(ScreenPoint point) const {
    std::lock_guard guard(m_rects_mutex);
    for (const records::R& r : m_rects)
      if (records::rect_contains(r, point.x, point.y)) return true;
    return false;
  }
  void set_float_rects(std::vector<records::R> rects) {
    std::lock_guard guard(m_rects_mutex);
    m_rects = std::move(rects);
  }

 private:
  std::atomic<bool> m_suppressed{false};
  std::atomic<bool> m_covered{false};
  std::atomic<bool> m_near{false};
  std::atomic<std::uint64_t> m_pointer{0};
  mutable std::mutex m_zone_mutex;
  std::optional<records::R> m_zone;
  mutable std::mutex m_under_mutex;
  WindowUnderPointer m_under;
  mutable std::mutex m_rects_mutex;
  std::vector<records::R> m_rects;
};

}  // namespace lumo::surfaces
