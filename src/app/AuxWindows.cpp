#include "app/AuxWindows.h"

#include "app/WindowThread.h"
#include "base/Log.h"
#include "commands/HubHandOver.h"
#include "config/BuiltinConfig.h"
#include "shell/Shell.h"

#include <fmt/format.h>

#include <memory>
#include <string>

namespace lumo::app {

namespace {

shell::WindowSpec hub_window() {
  config::WindowConfig attributes;
  attributes.label = "hub";
  attributes.inner_size = {1180, 760};
  attributes.min_size = config::Size{340, 200};
  attributes.decorations = true;
  attributes.transparent = false;
  attributes.resizable = true;
  attributes.maximizable = true;
  attributes.always_on_top = false;
  attributes.skip_taskbar = false;
  attributes.focusable = true;
  attributes.focus = false;
  attributes.center = true;
  attributes.visible = true;
  return shell::WindowSpec{"hub", fmt::format("{} \u2014 Hub", config::kProductName), attributes};
}

// The question window: small, centred, shown above the other windows.
shell::WindowSpec ask_window() {
  config::WindowConfig attributes;
  attributes.label = "ask";
  attributes.inner_size = {440, 260};
  attributes.decorations = true;
  attributes.transparent = false;
  attributes.resizable = true;
  attributes.maximizable = false;
  attributes.always_on_top = true;
  attributes.skip_taskbar = false;
  attributes.focusable = true;
  attributes.focus = true;
  attributes.center = true;
  attributes.visible = true;
  return shell::WindowSpec{"ask", fmt::format("{} \u2014 Question", config::kProductName), attributes};
}

// The Review window: a spoken request waits there for the user to send, change or drop it.
shell::WindowSpec review_window() {
  config::WindowConfig attributes;
  attributes.label = "review";
  attributes.inner_size = {600, 540};
  attributes.min_size = config::Size{420, 400};
  attributes.decorations = true;
  attributes.transparent = false;
  attributes.resizable = true;
  attributes.maximizable = false;
  attributes.always_on_top = true;
  attributes.skip_taskbar = false;
  attributes.focusable = true;
  attributes.focus = true;
  attributes.center = true;
  attributes.visible = true;
  return shell::WindowSpec{"review", fmt::format("{} \u2014 Review", config::kProductName), attributes};
}

}  // namespace

Result<void> show_aux_window(App& app, std::string_view kind, bool main_view) {
  WindowAnswer answer = app.window_thread.run_on_window_thread(
      "open_aux_window",
      [&app, kind = std::string(kind), main_view] { return show_aux_window(app, kind, main_view); });
  if (!answer.run_here) return std::move(answer.result);

  if (kind == "ask") {
    // An open question window reads its card again; the page always asks for the current card.
    if (app.shell.has_window("ask")) {
      app.shell.emit_to("ask", "ask://refresh", shell::JsonText::null());
      TRY(app.shell.show_window("ask"));
      return app.shell.focus_window("ask");
    }
    return app.shell.create_window(ask_window());
  }
  if (kind == "review") {
    // An open Review window reads the waiting request again.
    if (app.shell.has_window("review")) {
      TRY(app.shell.show_window("review"));
      TRY(app.shell.focus_window("review"));
      app.shell.emit_to("review", "review://refresh", shell::JsonText::null());
      return {};
    }
    return app.shell.create_window(review_window());
  }
  if (kind != "hub") return Error(fmt::format("unknown window kind: {}", kind));
  if (app.shell.has_window("hub")) {
    TRY(app.shell.show_window("hub"));
    TRY(app.shell.focus_window("hub"));
    if (main_view) app.shell.emit_to("hub", "lumo://hub-main", shell::JsonText::null());
    return {};
  }
  if (app.hub) app.hub->start_open_timing(app.clock.mono_now());
  return app.shell.create_window(hub_window());
}

Result<void> AppAuxWindows::on_window_thread(std::string_view label, Job job) {
  auto shared = std::make_shared<Job>(std::move(job));
  WindowAnswer answer = m_app.window_thread.run_on_window_thread(label, [shared] { return (*shared)(); });
  if (answer.run_here) return (*shared)();
  return std::move(answer.result);
}

Result<void> AppAuxWindows::show_aux_window(std::string_view kind, bool main_view) {
  return app::show_aux_window(m_app, kind, main_view);
}

void show_hub(App& app) {
  if (auto shown = show_aux_window(app, "hub", true); !shown)
    app.log.line(fmt::format("[lumo] open the Hub: {}", shown.error().message()));
}

}  // namespace lumo::app
