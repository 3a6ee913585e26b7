#include "FakeDesk.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumo::testing {

using platform::DeskChange;
using platform::NativeWindow;

void FakeDesk::update(const std::function<void(Scene&)>& edit, DeskChange change) {
  {
    std::lock_guard lock(m_mutex);
    edit(m_scene);
    m_pending = m_pending | change;
  }
  m_changed.notify_all();
}

FakeDesk::Scene FakeDesk::scene() const {
  std::lock_guard lock(m_mutex);
  return m_scene;
}

std::vector<std::string> FakeDesk::take_actions() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_actions, {});
}

int FakeDesk::waits() const {
  std::lock_guard lock(m_mutex);
  return m_waits;
}

bool FakeDesk::waiting() const {
  std::lock_guard lock(m_mutex);
  return m_waiting;
}

FakeDesk::Window* FakeDesk::find(NativeWindow window) {
  if (!window) return nullptr;
  for (Window& w : m_scene.windows) {
    if (w.id == window) return &w;
  }
  return nullptr;
}

void FakeDesk::log(std::string line) { m_actions.push_back(std::move(line)); }

std::vector<platform::MonitorInfo> FakeDesk::monitors() {
  std::lock_guard lock(m_mutex);
  return m_scene.monitors;
}

std::vector<platform::Panel> FakeDesk::panels() {
  std::lock_guard lock(m_mutex);
  return m_scene.panels;
}

std::vector<platform::StackedWindow> FakeDesk::stacking(std::size_t limit) {
  std::lock_guard lock(m_mutex);
  std::vector<platform::StackedWindow> out;
  for (const Window& w : m_scene.windows) {
    if (out.size() >= limit) break;
    out.push_back({w.id, w.rect, w.visible, w.click_through, w.cloaked});
  }
  return out;
}

NativeWindow FakeDesk::active_window() {
  std::lock_guard lock(m_mutex);
  return m_scene.active;
}

std::optional<platform::Point> FakeDesk::pointer() {
  std::lock_guard lock(m_mutex);
  return m_scene.pointer;
}

bool FakeDesk::window_exists(NativeWindow window) {
  std::lock_guard lock(m_mutex);
  return find(window) != nullptr;
}

bool FakeDesk::window_visible(NativeWindow window) {
  std::lock_guard lock(m_mutex);
  Window* w = find(window);
  return w && w->visible;
}

std::optional<records::R> FakeDesk::window_rect(NativeWindow window) {
  std::lock_guard lock(m_mutex);
  Window* w = find(window);
  if (!w) return std::nullopt;
  return w->rect;
}

std::optional<records::R> FakeDesk::client_rect(NativeWindow window) {
  std::lock_guard lock(m_mutex);
  Window* w = find(window);
  if (!w) return std::nullopt;
  return records::R{w->rect.x + w->frame.x, w->rect.y + w->frame.y,
                    std::max(0, w->rect.w - w->frame.x - w->frame.w),
                    std::max(0, w->rect.h - w->frame.y - w->frame.h)};
}

platform::WindowState FakeDesk::window_state(NativeWindow window) {
  std::lock_guard lock(m_mutex);
  Window* w = find(window);
  return w ? w->state : platform::WindowState{};
}

platform::WindowKind FakeDesk::window_kind(NativeWindow window) {
  std::lock_guard lock(m_mutex);
  Window* w = find(window);
  return w ? w->kind : platform::WindowKind::Normal;
}

std::string FakeDesk::window_class(NativeWindow window) {
  std::lock_guard lock(m_mutex);
  Window* w = find(window);
  return w ? w->cls : std::string();
}

std::string FakeDesk::window_title(NativeWindow window) {
  std::lock_guard lock(m_mutex);
  Window* w = find(window);
  return w ? w->title : std::string();
}

void FakeDesk::move_window(NativeWindow window, platform::Point origin) {
  std::lock_guard lock(m_mutex);
  log(fmt::format("move {} {},{}", window.id, origin.x, origin.y));
  if (Window* w = find(window)) {
    w->rect.x = origin.x;
    w->rect.y = origin.y;
  }
}

void FakeDesk::resize_window(NativeWindow window, std::int32_t width, std::int32_t height) {
  std::lock_guard lock(m_mutex);
  log(fmt::format("resize {} {}x{}", window.id, width, height));
  if (Window* w = find(window)) {
    w->rect.w = width;
    w->rect.h = height;
  }
}

void FakeDesk::set_window_rect(NativeWindow window, records::R rect) {
  std::lock_guard lock(m_mutex);
  log(fmt::format("rect {} {},{} {}x{}", window.id, rect.x, rect.y, rect.w, rect.h));
  if (Window* w = find(window)) w->rect = rect;
}

void FakeDesk::show_without_activating(NativeWindow window) {
  std::lock_guard lock(m_mutex);
  log(fmt::format("show {}", window.id));
  if (Window* w = find(window)) {
    w->visible = true;
    w->state.hidden = false;
  }
}

void FakeDesk::hide_window(NativeWindow window) {
  std::lock_guard lock(m_mutex);
  log(fmt::format("hide {}", window.id));
  if (Window* w = find(window)) w->visible = false;
}

void FakeDesk::set_keep_above(NativeWindow window, bool above) {
  std::lock_guard lock(m_mutex);
  log(fmt::format("above {} {}", window.id, above));
  if (Window* w = find(window)) w->state.above = above;
}

void FakeDesk::raise_window(NativeWindow window) {
  std::lock_guard lock(m_mutex);
  log(fmt::format("raise {}", window.id));
  auto it = std::find_if(m_scene.windows.begin(), m_scene.windows.end(),
                         [&](const Window& w) { return w.id == window; });
  if (it == m_scene.windows.end()) return;
  Window moved = std::move(*it);
  m_scene.windows.erase(it);
  // A window that is not kept above goes beneath those that are.
  auto top = m_scene.windows.begin();
  if (!moved.state.above) {
    top = std::find_if(m_scene.windows.begin(), m_scene.windows.end(),
                       [](const Window& w) { return !w.state.above; });
  }
  m_scene.windows.insert(top, std::move(moved));
}

bool FakeDesk::give_foreground(NativeWindow window) {
  std::lock_guard lock(m_mutex);
  log(fmt::format("foreground {}", window.id));
  Window* w = find(window);
  if (!w || m_scene.refuse_foreground) return m_scene.active == window && w;
  m_scene.active = window;
  w->attention = false;
  return true;
}

void FakeDesk::demand_attention(NativeWindow window) {
  std::lock_guard lock(m_mutex);
  log(fmt::format("attention {}", window.id));
  if (Window* w = find(window)) w->attention = true;
}

Result<platform::CapturedImage> FakeDesk::capture(records::R rect) {
  if (rect.w <= 0 || rect.h <= 0) return Error("The screen could not be captured.");
  return platform::CapturedImage{rect.w, rect.h, std::vector<std::uint8_t>(std::size_t(rect.w) * std::size_t(rect.h) * 4, 0)};
}

DeskChange FakeDesk::wait_for_change(std::chrono::milliseconds timeout, DeskChange interest) {
  std::unique_lock lock(m_mutex);
  ++m_waits;
  m_waiting = true;
  base::MonoTime deadline = m_clock.mono_now() + timeout;
  const DeskChange wanted = interest | DeskChange::Woken;
  DeskChange timed_out = DeskChange::Nothing;
  while (!platform::any(m_pending & wanted)) {
    if (m_clock.wait_until(m_changed, lock, deadline) == std::cv_status::timeout &&
        !platform::any(m_pending & wanted)) {
      timed_out = DeskChange::Timeout;
      break;
    }
  }
  m_waiting = false;
  return timed_out | std::exchange(m_pending, DeskChange::Nothing);
}

void FakeDesk::wake() {
  {
    std::lock_guard lock(m_mutex);
    m_pending = m_pending | DeskChange::Woken;
  }
  m_changed.notify_all();
}

}  // namespace lumo::testing
