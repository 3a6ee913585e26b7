/*
 * Polls the foreground window and the pointer, and moves the keyboard only in the cycle where
 * hovering starts or ends. The worker keeps one HoverFocus for its whole run, because each cycle
 * compares its readings with those of the cycle before and remembers which window is to get the
 * keyboard back.
 */
#include "surfaces/HoverFocus.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "records/WindowPlacement.h"

#include <fmt/format.h>

#include <chrono>

namespace lumo::surfaces {

namespace {

constexpr std::size_t kHoverStackLimit = 2000;
constexpr auto kHoverCycle = std::chrono::milliseconds(100);

}  // namespace

bool HoverFocus::hovered(platform::NativeWindow panel) {
  if (!m_desk.window_visible(panel)) return false;
  const std::optional<platform::Point> at = m_desk.pointer();
  if (!at) return false;
  // The walk relies on the topmost window coming first: the first one that can take the pointer
  // decides, so a panel covered at that point does not count as hovered.
  for (const platform::StackedWindow& w : m_desk.stacking(kHoverStackLimit)) {
    if (!w.visible || !records::rect_contains(w.rect, at->x, at->y) || w.click_through || w.cloaked) continue;
    return w.window == panel;
  }
  return false;
}

void HoverFocus::cycle(platform::NativeWindow panel) {
  // When the panel came to the front without this code's doing, the last other window seen becomes
  // the one to give the keyboard back to.
  const platform::NativeWindow foreground = m_desk.active_window();
  if (foreground != panel)
    m_last_foreign = foreground;
  else if (m_previous_foreground != panel)
    m_give_back = m_last_foreign;
  platform::NativeWindow seen = foreground;

  const bool now_hovered = hovered(panel);
  if (now_hovered && !m_was_hovered && foreground != panel && m_desk.window_visible(panel)) {
    if (m_desk.give_foreground(panel) && m_desk.active_window() == panel) {
      m_log.line("[tasks] pointer entered \u2014 panel took the keyboard");
      m_give_back = foreground;
      seen = panel;
    } else {
      m_log.line("[tasks] pointer entered \u2014 Windows kept the keyboard where it was (a click gives it)");
    }
  } else if (!now_hovered && m_was_hovered) {
    const platform::NativeWindow back = m_give_back;
    // If another window has taken the foreground in the meantime, the panel no longer holds the
    // keyboard and nothing is given back.
    if (back && back != panel && m_desk.window_exists(back) && m_desk.window_visible(back) &&
        m_desk.active_window() == panel) {
      const bool given = m_desk.give_foreground(back);
      m_log.line(fmt::format("[tasks] pointer left \u2014 keyboard given back: {}", given));
      m_give_back = {};
    } else {
      m_log.line("[tasks] pointer left");
    }
  }
  // Set even when taking the keyboard failed, so the next try comes only after the pointer has
  // left and entered again.
  m_was_hovered = now_hovered;
  m_previous_foreground = seen;
}

void hover_focus_worker(platform::Desktop& desk, base::Clock& clock, base::Logger& log,
                        const std::function<std::optional<platform::NativeWindow>()>& panel_window,
                        const std::atomic<bool>& stop) {
  HoverFocus focus(desk, log);
  while (!stop.load()) {
    clock.sleep_for(kHoverCycle);
    const std::optional<platform::NativeWindow> panel = panel_window();
    if (!panel || !*panel) return;
    focus.cycle(*panel);
  }
}

}  // namespace lumo::surfaces
