#include "shell/detail/HeadlessBackend.h"

#include "base/Channel.h"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace lumo::shell::detail {

namespace {

class HeadlessBackend final : public WindowBackend {
 public:
  explicit HeadlessBackend(WindowEvents& events) : m_events(events) {}

  void run_loop(std::function<void()> on_start) override {
    m_loop_thread = std::this_thread::get_id();
    on_start();
    while (!m_quit) {
      auto task = m_tasks.recv();
      if (!task) break;
      (*task)();
    }
    // A task left or posted once the loop has ended would never run: it is dropped, and with it
    // whatever waits for its result hears so.
    m_tasks.close();
    m_tasks.try_recv_all();
    m_loop_thread = std::thread::id();
  }

  void quit_loop() override { m_quit = true; }
  void post(std::function<void()> task) override { m_tasks.send(std::move(task)); }
  bool on_loop_thread() const override { return std::this_thread::get_id() == m_loop_thread.load(); }

  // Windows are plain records here, so every call runs at once on the calling thread.
  bool windows_need_loop_thread() const override { return false; }
  bool pages_in_browser() const override { return true; }

  Result<void> open_window(const WindowSpec& spec, const std::string&) override {
    WindowState state;
    state.visible = spec.attributes.visible;
    state.focused = spec.attributes.focus;
    state.width = spec.attributes.inner_size.width;
    state.height = spec.attributes.inner_size.height;
    std::lock_guard lock(m_mutex);
    m_windows.insert_or_assign(spec.label, state);
    return {};
  }

  Result<void> act(std::string_view label, WindowAction action) override {
    if (action == WindowAction::Close) {
      {
        std::lock_guard lock(m_mutex);
        if (!m_windows.contains(std::string(label))) return missing(label);
      }
      if (!m_events.close_requested(label)) return {};
      {
        std::lock_guard lock(m_mutex);
        if (m_windows.erase(std::string(label)) == 0) return missing(label);
      }
      m_events.window_closed(label);
      return {};
    }
    // The surfaces' styles change nothing a record holds: there is no window system to tell.
    return with_window(label, [action](WindowState& w) {
      if (action == WindowAction::Show || action == WindowAction::ShowInactive) w.visible = true;
      if (action == WindowAction::Hide) w.visible = false;
      if (action == WindowAction::Focus) w.focused = true;
    });
  }

  Result<void> set_size(std::string_view label, double width, double height) override {
    return with_window(label, [&](WindowState& w) {
      w.width = width;
      w.height = height;
    });
  }

  Result<void> set_position(std::string_view label, double x, double y) override {
    return with_window(label, [&](WindowState& w) {
      w.x = x;
      w.y = y;
    });
  }

  Result<WindowState> state(std::string_view label) override {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(std::string(label));
    if (it == m_windows.end()) return missing(label);
    return it->second;
  }

  Result<std::uint64_t> native_window(std::string_view label) override {
    {
      std::lock_guard lock(m_mutex);
      if (!m_windows.contains(std::string(label))) return missing(label);
    }
    return Error(fmt::format("the window {} has no native window in the headless shell", label));
  }

  // No native window can own a dialog. A save the page asked for with its own prompt, for want of
  // one, is answered with the path the user typed there.
  void show_dialog(std::string_view, DialogRequest request, DialogDone done) override {
    if (request.kind == DialogKind::Save && !request.typed_path.empty())
      return done(DialogChoice{true, {std::move(request.typed_path)}});
    done(Error(kNoDesktopDialog));
  }

 private:
  static Error missing(std::string_view label) { return Error(fmt::format("no window labelled {}", label)); }

  template <class F>
  Result<void> with_window(std::string_view label, F&& f) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(std::string(label));
    if (it == m_windows.end()) return missing(label);
    f(it->second);
    return {};
  }

  WindowEvents& m_events;
  base::Channel<std::function<void()>> m_tasks;
  std::atomic<std::thread::id> m_loop_thread;
  bool m_quit = false;  // on the loop thread
  std::mutex m_mutex;
  std::map<std::string, WindowState> m_windows;
};

}  // namespace

std::unique_ptr<WindowBackend> make_headless_backend(WindowEvents& events) {
  return std::make_unique<HeadlessBackend>(events);
}

}  // namespace lumo::shell::detail
