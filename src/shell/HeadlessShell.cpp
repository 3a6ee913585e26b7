// The headless shell: the event loop is a task queue on the thread that calls run(); windows are
// records of their attributes and state, and any browser shows their pages through the bridge.
#include "base/Channel.h"
#include "base/Log.h"
#include "shell/Shell.h"
#include "shell/detail/CoreShell.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace lumo::shell {

namespace {

using Json = nlohmann::ordered_json;

struct WindowRecord {
  WindowSpec spec;
  bool visible = true;
  bool focused = false;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class HeadlessShell final : public detail::CoreShell<WindowRecord> {
 public:
  explicit HeadlessShell(ShellOptions options) : CoreShell(std::move(options)) {}

  Result<void> start() {
    TRY(start_core());
    return {};
  }

  ~HeadlessShell() override { stop_core(); }

  int run() override {
    m_loop_thread = std::this_thread::get_id();
    open_start_windows();
    while (!m_done) {
      auto task = m_tasks.recv();
      if (!task) break;
      (*task)();
    }
    m_loop_thread = std::thread::id();
    return m_exit_code;
  }

  void post(std::function<void()> task) override { m_tasks.send(std::move(task)); }
  bool on_event_loop_thread() const override { return std::this_thread::get_id() == m_loop_thread.load(); }

  // Windows are plain records here, so every operation runs at once on the calling thread.
  Result<void> create_window(WindowSpec spec) override {
    std::lock_guard lock(m_windows_mutex);
    if (m_windows.contains(spec.label))
      return Error(fmt::format("a window labelled {} already exists", spec.label));
    WindowRecord record;
    record.visible = spec.attributes.visible;
    record.focused = spec.attributes.focus;
    record.width = spec.attributes.inner_size.width;
    record.height = spec.attributes.inner_size.height;
    std::string label = spec.label;
    record.spec = std::move(spec);
    m_windows.emplace(label, std::move(record));
    return {};
  }

  Result<void> show_window(std::string_view label) override {
    return with_window(label, [](WindowRecord& w) { w.visible = true; });
  }
  Result<void> hide_window(std::string_view label) override {
    return with_window(label, [](WindowRecord& w) { w.visible = false; });
  }
  Result<void> focus_window(std::string_view label) override {
    return with_window(label, [](WindowRecord& w) { w.focused = true; });
  }

  Result<void> close_window(std::string_view label) override {
    bool last;
    {
      std::lock_guard lock(m_windows_mutex);
      auto it = m_windows.find(std::string(label));
      if (it == m_windows.end()) return Error(fmt::format("no window labelled {}", label));
      m_windows.erase(it);
      last = m_windows.empty();
    }
    if (last) request_exit(0);
    return {};
  }

  Result<JsonText> window_operation(std::string_view label, std::string_view operation,
                                    const records::JsonValue& args) override {
    if (operation == "close") {
      TRY(close_window(label));
      return JsonText::null();
    }
    std::lock_guard lock(m_windows_mutex);
    auto it = m_windows.find(std::string(label));
    if (it == m_windows.end()) return Error(fmt::format("no window labelled {}", label));
    WindowRecord& w = it->second;
    if (operation == "show")
      w.visible = true;
    else if (operation == "hide")
      w.visible = false;
    else if (operation == "set_focus")
      w.focused = true;
    else if (operation == "center" || operation == "start_dragging") {
    } else if (operation == "set_size") {
      auto width = detail::window_arg_number(args, "width"),
           height = detail::window_arg_number(args, "height");
      if (!width || !height) return Error("set_size needs a width and a height");
      w.width = *width;
      w.height = *height;
    } else if (operation == "set_position") {
      auto x = detail::window_arg_number(args, "x"), y = detail::window_arg_number(args, "y");
      if (!x || !y) return Error("set_position needs x and y");
      w.x = *x;
      w.y = *y;
    } else if (operation == "title") {
      return detail::json_string(w.spec.title);
    } else if (operation == "is_visible") {
      return detail::json_bool(w.visible);
    } else if (operation == "is_focused") {
      return detail::json_bool(w.focused);
    } else if (operation == "is_decorated") {
      return detail::json_bool(w.spec.attributes.decorations);
    } else if (operation == "is_resizable") {
      return detail::json_bool(w.spec.attributes.resizable);
    } else if (operation == "is_always_on_top") {
      return detail::json_bool(w.spec.attributes.always_on_top);
    } else if (operation == "is_maximized" || operation == "is_minimized" || operation == "is_fullscreen") {
      return detail::json_bool(false);
    } else if (operation == "inner_size" || operation == "outer_size") {
      return JsonText{fmt::format("{{\"width\":{},\"height\":{}}}", w.width, w.height)};
    } else if (operation == "inner_position" || operation == "outer_position") {
      return JsonText{fmt::format("{{\"x\":{},\"y\":{}}}", w.x, w.y)};
    } else if (operation == "scale_factor") {
      return JsonText{"1.0"};
    } else if (operation == "get_all_windows") {
      Json labels = Json::array();
      for (auto& [l, r] : m_windows)
        labels.push_back(l);
      return JsonText{labels.dump()};
    } else {
      return Error(fmt::format("plugin:window|{} is not available in this shell", operation));
    }
    return JsonText::null();
  }

 private:
  template <class F>
  Result<void> with_window(std::string_view label, F&& f) {
    std::lock_guard lock(m_windows_mutex);
    auto it = m_windows.find(std::string(label));
    if (it == m_windows.end()) return Error(fmt::format("no window labelled {}", label));
    f(it->second);
    return {};
  }

  base::Channel<std::function<void()>> m_tasks;
  std::atomic<std::thread::id> m_loop_thread;
};

}  // namespace

Result<std::unique_ptr<Shell>> create_headless_shell(ShellOptions options) {
  auto shell = std::make_unique<HeadlessShell>(std::move(options));
  TRY(shell->start());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace lumo::shell
