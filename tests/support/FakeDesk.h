// A desktop simulator for rule tables: monitors, windows in a stacking list, the pointer and the
// panels as plain records the test edits; the actions on our own windows change those records
// and are logged in order. Its screen is black.
#pragma once

#include "base/Clock.h"
#include "platform/Desktop.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lumo::testing {

class FakeDesk final : public platform::Desktop {
 public:
  struct Window {
    platform::NativeWindow id;
    records::R rect;           // outer rectangle
    records::R frame{};        // the frame's thickness: left, top, right, bottom in x, y, w, h
    bool visible = true;
    bool click_through = false;
    bool cloaked = false;
    platform::WindowState state;
    platform::WindowKind kind = platform::WindowKind::Normal;
    std::string cls;
    std::string title;
    bool attention = false;    // set by demand_attention, cleared when it gets the focus
  };

  struct Scene {
    std::vector<platform::MonitorInfo> monitors;
    std::vector<Window> windows;  // top of the stacking order first
    std::vector<platform::Panel> panels;
    platform::NativeWindow active;
    std::optional<platform::Point> pointer = platform::Point{};
    bool refuse_foreground = false;
  };

  explicit FakeDesk(base::Clock& clock) : m_clock(clock) {}

  // Changes the scene and lets a waiting wait_for_change see `change`.
  void update(const std::function<void(Scene&)>& edit, platform::DeskChange change);
  Scene scene() const;
  // The actions taken so far, one line each ("move 42 10,20", "raise 42", ...), then forgotten.
  std::vector<std::string> take_actions();
  // How many waits have begun, for tests that must know the watcher is asleep. A wait's time-out
  // passes on the clock given here (with a FakeClock, when the test advances it).
  int waits() const;
  // Whether a wait is under way now: the watcher has finished its pass and sleeps.
  bool waiting() const;

  std::vector<platform::MonitorInfo> monitors() override;
  std::vector<platform::Panel> panels() override;
  std::vector<platform::StackedWindow> stacking(std::size_t limit) override;
  platform::NativeWindow active_window() override;
  std::optional<platform::Point> pointer() override;
  bool window_exists(platform::NativeWindow window) override;
  bool window_visible(platform::NativeWindow window) override;
  std::optional<records::R> window_rect(platform::NativeWindow window) override;
  std::optional<records::R> client_rect(platform::NativeWindow window) override;
  platform::WindowState window_state(platform::NativeWindow window) override;
  platform::WindowKind window_kind(platform::NativeWindow window) override;
  std::string window_class(platform::NativeWindow window) override;
  std::string window_title(platform::NativeWindow window) override;
  void move_window(platform::NativeWindow window, platform::Point origin) override;
  void resize_window(platform::NativeWindow window, std::int32_t width, std::int32_t height) override;
  void set_window_rect(platform::NativeWindow window, records::R rect) override;
  void show_without_activating(platform::NativeWindow window) override;
  void hide_window(platform::NativeWindow window) override;
  void set_keep_above(platform::NativeWindow window, bool above) override;
  void raise_window(platform::NativeWindow window) override;
  bool give_foreground(platform::NativeWindow window) override;
  void demand_attention(platform::NativeWindow window) override;
  Result<platform::CapturedImage> capture(records::R rect) override;
  platform::DeskChange wait_for_change(std::chrono::milliseconds timeout,
                                       platform::DeskChange interest = platform::kAnyDeskChange) override;
  void wake() override;

 private:
  Window* find(platform::NativeWindow window);
  void log(std::string line);

  base::Clock& m_clock;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  Scene m_scene;
  platform::DeskChange m_pending = platform::DeskChange::Nothing;
  std::vector<std::string> m_actions;
  int m_waits = 0;
  bool m_waiting = false;
};

}  // namespace lumo::testing
