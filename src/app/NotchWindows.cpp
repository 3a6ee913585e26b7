#include "app/NotchWindows.h"

#include "base/Log.h"
#include "config/BuiltinConfig.h"
#include "platform/Desktop.h"
#include "shell/Shell.h"
#include "surfaces/HoverFocus.h"
#include "surfaces/NotchInputCommands.h"
#include "surfaces/NotchShape.h"
#include "surfaces/NotchShared.h"
#include "surfaces/NotchWorkers.h"

#include <fmt/format.h>

namespace lumo::app {

namespace {

constexpr std::string_view kNotchLabel = "main";
constexpr std::string_view kBubbleLabel = "bubble";

}  // namespace

void create_notch_window(App& app) {
  if (app.shell.has_window(kNotchLabel)) return;
  for (const config::WindowConfig& window : config::builtin_config().windows) {
    if (window.label != kNotchLabel) continue;
    config::WindowConfig attributes = window;
    // Shown once it is styled: until then it could take the focus or a taskbar button.
    attributes.visible = false;
    auto created = app.shell.create_window(
        shell::WindowSpec{std::string(window.label), std::string(window.title), attributes});
    if (!created) app.log.line(fmt::format("[lumo] window main: {}", created.error().message()));
    return;
  }
}

void setup_main_window_style(App& app) {
  shell::Shell& shell = app.shell;
  if (!shell.has_window(kNotchLabel)) return;
  auto handle = shell.native_window(kNotchLabel);
  // The headless shell has no native windows: no bar to style and no pointer hook to start.
  if (!handle) return;
  app.notch.shared.notch_window.store(*handle);
  // best effort, step by step: a window that keeps one of these still works as the bar. The tool
  // style makes it unfocusable and takes it off the taskbar, now and whenever that is undone.
  (void)shell.set_ignore_pointer(kNotchLabel, true);
  (void)shell.keep_tool_window_style(kNotchLabel);
  // Without a compositor its see-through pixels would show black: it shows only what its page
  // draws, which is nothing until the page reports its areas.
  app.notch.shape.shape_notch_window();
  // Shown only now that it can take neither the focus nor a taskbar button.
  (void)shell.show_without_activating(kNotchLabel);
  app.notch.workers.start_notch();
}

void attach_notch_window(App& app, std::string_view label, bool hover_focus) {
  if (!app.shell.has_window(label)) return;
  // best effort: without a native window (the headless shell) there is nothing to attach
  if (!app.shell.native_window(label)) return;
  if (hover_focus) {
    // A window that takes the keyboard while hovered gets its presses as any window does, and
    // keeps the hints it was made with (no taskbar entry, but the keyboard when given).
    app.notch.shared.float_windows.unregister(label);
    app.notch.hover_focus.start(app, label);
    return;
  }
  // On the window thread, waited for (at once when this is it).
  // best effort: a window the shell can't style still works, it may only take the focus
  auto style = [&app, label] { (void)app.shell.keep_tool_window_style(label); };
  if (auto styled = app.shell.run_on_event_loop(style); !styled) {
    // The loop has stopped: the application is ending.
    return;
  }
  ensure_notch_started(app, label);
}

surfaces::DesktopOpener HoverFocusWorkers::default_opener() {
  return [] { return platform::create_x11_desktop(); };
}

void HoverFocusWorkers::start(App& app, std::string_view label) {
  if (m_stop.load()) return;
  auto window = app.shell.native_window(label);
  if (!window) return;
  auto desk = m_open();
  if (!desk) {
    app.log.line(fmt::format("[tasks] no hover focus for {}: {}", label, desk.error().message()));
    return;
  }
  // The worker asks only its own desktop connection about the window, never the shell, which
  // may go before the workers end: when the window system no longer has the window (closed, or
  // made again as another window under the same label), the worker ends.
  auto body = [this, &clock = app.clock, &log = app.log, panel = *window,
               desk = std::shared_ptr<platform::Desktop>(std::move(*desk))] {
    auto still_there = [&desk, panel]() -> std::optional<platform::NativeWindow> {
      if (!desk->window_exists(panel)) return std::nullopt;
      return panel;
    };
    surfaces::hover_focus_worker(*desk, clock, log, still_there, m_stop);
  };
  m_threads.start("hover-focus", std::move(body), app.log);
}

void HoverFocusWorkers::stop() {
  m_stop.store(true);
  m_threads.join_all();
}

void ensure_notch_started(App& app, std::string_view label) {
  if (!app.shell.has_window(label)) return;
  auto window = app.shell.native_window(label);
  if (!window) return;
  const records::R rect = app.notch.input.window_rect(*window).value_or(records::R{});
  app.notch.shared.float_windows.register_window(
      surfaces::FloatWindow{std::string(label), *window, rect.x, rect.y, rect.w, rect.h});
  app.notch.workers.start_notch();
}

void show_float_window(App& app, std::string_view label) {
  // best effort: a window that could not be shown stays hidden until it is asked for again
  (void)app.shell.show_without_activating(label);
  app.notch.input.raise_notch_and_bubble();
}

}  // namespace lumo::app
