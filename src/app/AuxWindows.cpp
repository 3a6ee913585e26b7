#include "app/AuxWindows.h"

#include "app/HubReveal.h"
#include "app/NotchWindows.h"
#include "app/WindowThread.h"
#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/QuitFlag.h"
#include "base/Runtime.h"
#include "commands/HubHandOver.h"
#include "commands/LastStateRestore.h"
#include "config/BuiltinConfig.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "shell/Shell.h"
#include "surfaces/NotchInputCommands.h"
#include "surfaces/WindowFrames.h"
#include "surfaces/WindowMoves.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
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
  // The dialogs are shown once they are centred.
  attributes.visible = !window.on_top;
  return shell::WindowSpec{window.label, fmt::format("{} \u2014 {}", config::kProductName, window.name), attributes};
}

shell::WindowSpec hub_window() { return framed_window({"hub", "Hub", {1180, 760}, config::Size{340, 200}, false}); }

// A floating window (the tasks board, the progress panel): no frame, transparent, above the other
// windows and out of the taskbar; made hidden and shown once placed.
struct FloatKind {
  const char* label;
  const char* name;
  config::Size size;
};
constexpr FloatKind kBoard{"board", "Tasks board", {320, 600}};
constexpr FloatKind kProgress{"progress", "Tasks", {300, 320}};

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
  attributes.visible = false;
  attributes.focus = false;
  attributes.focusable = false;
  return shell::WindowSpec{kind.label, fmt::format("{} \u2014 {}", config::kProductName, kind.name), attributes};
}

// Opens the floating window where its saved frame says, or hides it when it is shown (the panels
// toggle).
Result<void> show_float(App& app, const FloatKind& kind) {
  shell::Shell& shell = app.shell;
  const std::string label = kind.label;
  // The board's being shown or hidden is told once it happened.
  auto shown = [&app, &label](bool visible) {
    if (label == kBoard.label) app.notices.get().board_shown(visible);
  };
  if (shell.has_window(label)) {
    if (shell.window_visible(label)) {
      TRY(shell.hide_window(label));
      shown(false);
      return {};
    }
    unminimize_window(shell, label);
    TRY(shell.show_without_activating(label));
    app.notch.input.raise_notch_and_bubble();
    shell.emit_to(label, fmt::format("lumo://{}-shown", label), shell::JsonText::null());
    shown(true);
    return {};
  }
  const platform::Settings settings = platform::read_settings(app.notch.data);
  const bool board = label == kBoard.label;
  // The saved size and place ("board_size", "board_pos", "progress_size", "progress_pos").
  auto saved_member = [](const records::JsonValue& value) { return value.get().is_null() ? nullptr : &value.get(); };
  config::Size size = kind.size;
  if (auto saved = surfaces::read_float_size(saved_member(board ? settings.board_size : settings.progress_size)))
    size = config::Size{saved->w, saved->h};
  // Its presses go through the notch's pointer input, unless it takes the keyboard while hovered
  // (the progress panel with "tasks_hover_focus" on); such a window must be able to take it.
  const bool hover_focus = label == kProgress.label && settings.tasks_hover_focus;
  shell::WindowSpec spec = float_window(kind, size);
  spec.attributes.focusable = hover_focus;
  // Kept where it was saved only while that still shows its top strip on a monitor (a monitor
  // list that can't be read counts as none); anywhere else it opens centred.
  const nlohmann::ordered_json* saved_pos = saved_member(board ? settings.board_pos : settings.progress_pos);
  const auto kept = surfaces::saved_position_on_screen(surfaces::read_logical_position(saved_pos), size.width,
                                                       surfaces::monitor_rects_logical(app.moves.monitors()));
  spec.attributes.center = !kept;
  TRY(shell.create_window(std::move(spec)));
  app.moves.place_float_window(label, saved_pos, size.width, size.height);
  attach_notch_window(app, label, hover_focus);
  show_float_window(app, label);
  shown(true);
  return {};
}

// The question window: small, centred, shown above the other windows.
shell::WindowSpec ask_window() { return framed_window({"ask", "Question", {440, 260}, std::nullopt, true}); }

// The Review window: a spoken request waits there for the user to send, change or drop it.
shell::WindowSpec review_window() {
  return framed_window({"review", "Review", {600, 540}, config::Size{420, 400}, true});
}

// Shown and given the focus; when the window manager refuses, flagged for the user instead.
void bring_forward(App& app, std::string_view label) {
  // The hub's reveal would take the focus back when its next pass comes before the window's focus
  // is known to the shell: it asks no more.
  app.hub_reveal.cancel();
  // Whether the focus was given or the window flagged, it is forward as far as it can be.
  (void)app.moves.focus_window_or_flash(label);
}

// A dialog-like window just made (hidden): sized to show w x h logical pixels of page plus its
// frame, centred on the notch bar's monitor, then brought forward.
void centre_and_focus(App& app, std::string_view label, double w, double h) {
  app.moves.center_window_on_monitor(label, w, h);
  bring_forward(app, label);
}

constexpr std::string_view kOnboardingLabel = "onboarding";

bool onboarding_comes_first(App& app) {
  if (!app.shell.has_window(kOnboardingLabel) || app.hub.onboarding_paused()) return false;
  return !platform::read_settings(app.notch.data).onboarded;
}

// The hub's being called up sweeps the empty chats away (the sweep runs off the window thread).
void start_removing_empty_chats(App& app) {
  app.notices.get().remove_empty_chats();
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
      bring_forward(app, "ask");
      return {};
    }
    TRY(app.shell.create_window(ask_window()));
    centre_and_focus(app, "ask", 440, 260);
    // A page of the label may be open without a window of the shell's own (a browser on the
    // headless app): it reads the card too. A window just made loads its page and reads it then.
    app.shell.emit_to("ask", "ask://refresh", shell::JsonText::null());
    return {};
  }
  if (kind == "review") {
    // An open Review window reads the waiting request again.
    if (app.shell.has_window("review")) {
      bring_forward(app, "review");
      app.shell.emit_to("review", "review://refresh", shell::JsonText::null());
      return {};
    }
    TRY(app.shell.create_window(review_window()));
    centre_and_focus(app, "review", 600, 540);
    // As for the question window: an open page of the label reads the request too.
    app.shell.emit_to("review", "review://refresh", shell::JsonText::null());
    return {};
  }
  // Onboarding first: while its window is open and onboarding is not finished, that window comes
  // forward instead of the one asked for, unless onboarding handed over to its practice project.
  if (onboarding_comes_first(app)) {
    // It is there: brought forward, or flagged for the user when the window manager refuses.
    (void)app.moves.focus_window_or_flash(kOnboardingLabel);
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
  if (kind == "board") return show_float(app, kBoard);
  if (kind == "progress") return show_float(app, kProgress);
  if (kind != "hub") return Error(fmt::format("unknown window kind: {}", kind));
  start_removing_empty_chats(app);
  const auto started = app.clock.mono_now();
  app.last_state.save_last_state_hub_open();
  if (app.shell.has_window("hub")) {
    unminimize_window(app.shell, "hub");
    TRY(app.shell.show_window("hub"));
    app.notices.get().hub_opened(
        std::chrono::duration_cast<std::chrono::milliseconds>(app.clock.mono_now() - started).count());
    TRY(app.shell.focus_window("hub"));
    if (main_view) app.shell.emit_to("hub", "lumo://hub-main", shell::JsonText::null());
    return {};
  }
  app.hub.start_open_timing(started);
  // Back on the frame the user left it at, when that still lies on a monitor (a frame off every
  // monitor is not read, and the hub opens as without one); maximized again when it was, and
  // maximized without a frame. Made hidden so that it is never seen at a wrong place.
  const records::JsonValue saved = platform::read_settings(app.notch.data).hub_frame;
  const surfaces::HubFrame frame = app.moves.read_hub_frame(saved.get().is_null() ? nullptr : &saved.get());
  shell::WindowSpec spec = hub_window();
  spec.attributes.visible = false;
  const bool maximize = !frame.valid || frame.zoomed;
  spec.attributes.maximized = maximize;
  if (frame.valid) {
    spec.attributes.inner_size = config::Size{frame.w, frame.h};
    spec.attributes.center = false;
  }
  TRY(app.shell.create_window(std::move(spec)));
  if (frame.valid) app.moves.apply_hub_frame("hub", frame);
  reveal_hub(app);
  return {};
}

void reveal_hub(App& app) {
  // Shown and focused at once, on the window thread; the window manager may hand the focus to
  // the window that had it while the hub was being mapped, so it is asked for again twice.
  if (!app.shell.has_window("hub")) return;
  (void)app.shell.show_window("hub");  // a refusal leaves the hub as the window manager has it
  (void)app.shell.focus_window("hub");
  // A window of the application's own brought forward since (a question, a review) keeps the
  // focus: the hub only wins it back from the window manager and from other programs. The pass
  // runs on the window thread, after the window operations asked before it, so one that brought a
  // window forward has cancelled the reveal before the pass looks, even while the shell does not
  // yet know that window's focus.
  auto refocus = [&app](const std::function<bool()>& still_wanted) {
    auto pass = [&app, still_wanted]() -> Result<void> {
      if (!still_wanted() || base::quitting() || !app.shell.has_window("hub") || app.shell.window_focused("hub"))
        return {};
      for (const std::string& label : app.shell.window_labels())
        if (app.shell.window_focused(label)) return {};
      (void)app.shell.focus_window("hub");  // the window manager may refuse; the hub is shown
      return {};
    };
    WindowAnswer answer = app.window_thread.run_on_window_thread("hub", pass);
    if (answer.run_here) (void)pass();  // the pass says nothing back
    // A window thread that has stopped (the quit) leaves the hub as it is.
  };
  app.hub_reveal.schedule(std::move(refocus));
}

void unminimize_window(shell::Shell& shell, std::string_view label) {
  auto frame = shell.window_frame(label);
  if (!frame || !frame->minimized) return;
  // Showing a minimized window restores it; the window manager keeps its maximized state through
  // the minimizing (EWMH's _NET_WM_STATE), so a hub maximized before comes back maximized.
  (void)shell.show_window(label);  // every failure here is ignored: the caller shows it next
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
