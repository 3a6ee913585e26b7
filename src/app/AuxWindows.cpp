#include "app/AuxWindows.h"

#include "app/NotchWindows.h"
#include "app/WindowThread.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "commands/HubHandOver.h"
#include "commands/LastStateRestore.h"
#include "config/BuiltinConfig.h"
#include "platform/DataFolder.h"
#include "shell/Shell.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include <memory>
#include <optional>
#include <string>

namespace lumo::app {

namespace {

// A framed, resizable window in the middle of the screen, titled "<product> — <name>".
struct FramedWindow {
  const char* label;
  const char* name;
  config::Size size;
  std::optional<config::Size> min_size;
  bool on_top;  // also: not maximisable, focused when shown
};

shell::WindowSpec framed_window(const FramedWindow& window) {
  config::WindowConfig attributes;
  attributes.label = window.label;
  attributes.inner_size = window.size;
  attributes.min_size = window.min_size;
  attributes.decorations = true;
  attributes.transparent = false;
  attributes.resizable = true;
  attributes.maximizable = !window.on_top;
  attributes.always_on_top = window.on_top;
  attributes.skip_taskbar = false;
  attributes.focusable = true;
  attributes.focus = window.on_top;
  attributes.center = true;
  attributes.visible = true;
  return shell::WindowSpec{window.label, fmt::format("{} \u2014 {}", config::kProductName, window.name), attributes};
}

shell::WindowSpec hub_window() { return framed_window({"hub", "Hub", {1180, 760}, config::Size{340, 200}, false}); }

// The question window: small, centred, shown above the other windows.
shell::WindowSpec ask_window() { return framed_window({"ask", "Question", {440, 260}, std::nullopt, true}); }

// The Review window: a spoken request waits there for the user to send, change or drop it.
shell::WindowSpec review_window() {
  return framed_window({"review", "Review", {600, 540}, config::Size{420, 400}, true});
}

// A floating window (the tasks board, the progress panel): frameless and transparent, above the
// other windows, out of the taskbar, never focused; made hidden and shown once attached to the
// notch's pointer input.
struct FloatKind {
  std::string_view label;
  std::string_view name;
  config::Size size;
};

constexpr FloatKind kFloatKinds[] = {{"board", "Tasks board", {320, 600}}, {"progress", "Tasks", {300, 320}}};

// "<label>_size" when both numbers are finite, clamped to 240..900 by 90..1400; else the default.
config::Size float_size(const platform::DataFolder& data, const FloatKind& kind) {
  const nlohmann::ordered_json config = data.read_config();
  auto it = config.find(fmt::format("{}_size", kind.label));
  if (it == config.end() || !it->is_object()) return kind.size;
  auto w = it->find("w"), h = it->find("h");
  if (w == it->end() || h == it->end() || !w->is_number() || !h->is_number()) return kind.size;
  const double width = w->get<double>(), height = h->get<double>();
  if (!std::isfinite(width) || !std::isfinite(height)) return kind.size;
  return {std::clamp(width, 240.0, 900.0), std::clamp(height, 90.0, 1400.0)};
}

shell::WindowSpec float_window(const FloatKind& kind, config::Size size) {
  config::WindowConfig attributes;
  attributes.label = kind.label;
  attributes.inner_size = size;
  attributes.min_size = config::Size{240, 90};
  attributes.decorations = false;
  attributes.shadow = false;
  attributes.transparent = true;
  attributes.resizable = true;
  attributes.maximizable = false;
  attributes.always_on_top = true;
  attributes.skip_taskbar = true;
  attributes.focusable = false;
  attributes.focus = false;
  attributes.center = true;
  attributes.visible = false;
  return shell::WindowSpec{std::string(kind.label), fmt::format("{} \u2014 {}", config::kProductName, kind.name),
                           attributes};
}

// Opens the floating window, or toggles the open one: a shown window hides, a hidden one shows.
Result<void> show_float_kind(App& app, const FloatKind& kind) {
  const std::string label(kind.label);
  const std::string shown_event = fmt::format("lumo://{}-shown", kind.label);
  if (app.shell.has_window(label)) {
    if (app.shell.is_window_visible(label)) return app.shell.hide_window(label);
    TRY(app.shell.show_without_activating(label));
    raise_notch_and_bubble(app);
    app.shell.emit_to(label, shown_event, shell::JsonText::null());
    return {};
  }
  TRY(app.shell.create_window(float_window(kind, float_size(app.notch.data, kind))));
  const bool hover_focus = kind.label == "progress" && platform::setting_bool(app.notch.data, "tasks_hover_focus", false);
  attach_notch_window(app, label, hover_focus);
  show_float_window(app, label);
  return {};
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
    TRY(app.shell.create_window(ask_window()));
    // A page of the label may be open without a window of the shell's own (a browser on the
    // headless app): it reads the card too. A window just made loads its page and reads it then.
    app.shell.emit_to("ask", "ask://refresh", shell::JsonText::null());
    return {};
  }
  if (kind == "review") {
    // An open Review window reads the waiting request again.
    if (app.shell.has_window("review")) {
      TRY(app.shell.show_window("review"));
      TRY(app.shell.focus_window("review"));
      app.shell.emit_to("review", "review://refresh", shell::JsonText::null());
      return {};
    }
    TRY(app.shell.create_window(review_window()));
    // As for the question window: an open page of the label reads the request too.
    app.shell.emit_to("review", "review://refresh", shell::JsonText::null());
    return {};
  }
  // The settings are a view of the hub: the page is queued for the hub's page to take, the hub is
  // shown (without leaving the view it is on), and told.
  if (kind == "settings" || kind.starts_with("settings:")) {
    std::string page = kind == "settings" ? std::string("voice") : std::string(kind.substr(9));
    app.hub.queue_settings_page(std::move(page));
    TRY(show_aux_window(app, "hub", false));
    app.shell.emit_to("hub", "lumo://open-settings", shell::JsonText::null());
    return {};
  }
  for (const FloatKind& floating : kFloatKinds)
    if (kind == floating.label) return show_float_kind(app, floating);
  if (kind != "hub") return Error(fmt::format("unknown window kind: {}", kind));
  if (app.last_state) app.last_state->save_hub_open(true);
  if (app.shell.has_window("hub")) {
    TRY(app.shell.show_window("hub"));
    TRY(app.shell.focus_window("hub"));
    if (main_view) app.shell.emit_to("hub", "lumo://hub-main", shell::JsonText::null());
    return {};
  }
  app.hub.start_open_timing(app.clock.mono_now());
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
