// What a shell needs of a window system: an event loop, and a native window per label showing
// the page at a given address. Two realisations: the headless one (windows are records) and the
// GTK one (WebKitGTK windows), which lives in a module of its own (see GtkModule.h). The shell
// keeps the table of windows and everything the two have in common.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "shell/Shell.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::shell::detail {

// What the shell hears from its backend.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // A window went away: closed by the user or by Close. On the thread of the backend's window
  // calls (see windows_need_loop_thread).
  virtual void window_closed(std::string_view label) = 0;
  // A close was asked for (by the user through the window system, or by Close): true lets the
  // window close, false keeps it open. On the thread of the backend's window calls; the backend
  // holds none of its own locks while it asks.
  virtual bool close_requested(std::string_view label) = 0;
  // The window was moved or resized, its state changed (maximized, full screen), or the window
  // manager's frame around it changed. On the loop thread.
  virtual void window_moved(std::string_view /*label*/) {}
  // A page changed its local storage: all of it, as a JSON object of strings. On the loop thread.
  virtual void page_storage_changed(std::string_view /*storage*/) {}
  // The connection to the display broke (its server ended): no window can be shown again. Once,
  // on the loop thread.
  virtual void display_lost() {}
};

enum class WindowAction {
  Show,
  Hide,
  Close,
  Focus,
  Center,
  StartDragging,
  // What the desktop surfaces make of their windows (the notch bar, the bubble, the floating
  // windows); no page asks for these.
  ShowInactive,       // shown without taking the focus
  Raise,              // to the top of its layer, without taking the focus
  MakeUnfocusable,    // never takes the focus: not when shown, not when clicked
  IgnorePointer,      // pointer input goes to the windows below (click-through)
  TakePointer,        // pointer input comes to the window again
  KeepToolStyle,      // stays unfocusable and off the taskbar whatever later rewrites its hints
};

// A window's state as the pages ask for it; sizes and positions in physical pixels.
struct WindowState {
  bool visible = false;
  bool focused = false;
  bool maximized = false;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
};

// A native dialog a page asks for, modal to its window.
enum class DialogKind { Open, Save, Message };

// Files a dialog offers: `extensions` without the dot ("png"; "*" for any).
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  DialogKind kind = DialogKind::Open;
  std::string title;
  // Open: a folder instead of files; several at once.
  bool directory = false;
  bool multiple = false;
  std::vector<DialogFilter> filters;
  // Save: the folder, the file name, or both ("/home/me/notes.md") offered first.
  std::string default_path;
  // Save, where no native window can own a dialog: the path the user typed into the page's own
  // prompt instead. A backend that shows a real dialog ignores it.
  std::string typed_path;
  // Message: the text, its look ("info", "warning" or "error") and its buttons; without a cancel
  // label there is only the OK button.
  std::string message;
  std::string look;
  std::string ok_label;
  std::string cancel_label;
};

// What the user chose: `accepted` false when the dialog was cancelled or closed; the chosen
// paths (one unless several were allowed), none for a message.
struct DialogChoice {
  bool accepted = false;
  std::vector<std::string> paths;
};

// Called once with the user's choice, or an error when no dialog could be shown; on the loop
// thread.
using DialogDone = std::function<void(Result<DialogChoice>)>;

// Why a backend without native windows shows no dialog.
inline constexpr const char* kNoDesktopDialog =
    "The file dialog needs a desktop window; open Lumo on the desktop or type the path.";

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  // --- the event loop ---
  // Makes the calling thread the loop thread, runs `on_start` there, then runs the loop until
  // quit_loop() (at once when `on_start` already asked for it).
  virtual void run_loop(std::function<void()> on_start) = 0;
  // Ends run_loop(); on the loop thread.
  virtual void quit_loop() = 0;
  // Runs `task` on the loop thread, later; from any thread.
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_loop_thread() const = 0;

  // --- windows ---
  // Whether the window calls below must run on the loop thread; otherwise any thread may make
  // them (the backend guards its own state).
  virtual bool windows_need_loop_thread() const = 0;
  // Whether the windows' pages show in a browser, not in windows of the application's own.
  virtual bool pages_in_browser() const { return false; }
  // A new window `spec.label` (unique: the shell checks) showing the page at `url`.
  virtual Result<void> open_window(const WindowSpec& spec, const std::string& url) = 0;
  // Close first asks close_requested; when the close goes ahead it ends in window_closed (at once
  // or once the window system has closed it), else the window stays and the call succeeds.
  virtual Result<void> act(std::string_view label, WindowAction action) = 0;
  virtual Result<void> set_size(std::string_view label, double width, double height) = 0;
  virtual Result<void> set_position(std::string_view label, double x, double y) = 0;
  virtual Result<WindowState> state(std::string_view label) = 0;
  // The window system's id of the window (the X11 window id); an error when the backend has no
  // native windows.
  virtual Result<std::uint64_t> native_window(std::string_view label) = 0;
  // The frame as the window system has it; by default what state() knows (no frame around the
  // client area, never minimized or full screen).
  virtual Result<WindowFrame> frame(std::string_view label) {
    WindowState now = TRY(state(label));
    WindowFrame frame;
    frame.visible = now.visible;
    frame.maximized = now.maximized;
    frame.x = static_cast<std::int32_t>(now.x);
    frame.y = static_cast<std::int32_t>(now.y);
    frame.outer_width = frame.inner_width = static_cast<std::int32_t>(now.width);
    frame.outer_height = frame.inner_height = static_cast<std::int32_t>(now.height);
    frame.scale = now.scale;
    return frame;
  }
  // The outer rectangle; by default the position and the size as they are (no frame).
  virtual Result<void> set_outer_rect(std::string_view label, std::int32_t x, std::int32_t y, std::int32_t width,
                                      std::int32_t height) {
    TRY(set_position(label, x, y));
    return set_size(label, width, height);
  }
  // The window cut down to `shown` while no compositing manager runs, whole while one does, and
  // kept so as the compositor comes and goes (Shell::set_shown_shape). Without native windows
  // there is nothing to cut: by default nothing happens.
  virtual Result<void> set_shown_shape(std::string_view /*label*/,
                                       const std::optional<std::vector<WindowArea>>& /*shown*/) {
    return {};
  }
  // The pages' local storage is kept across runs: the first page of the run whose storage is
  // still empty starts from `saved` (a JSON object of strings), and each change a page makes
  // reaches WindowEvents::page_storage_changed. Before the first window opens. By default (pages
  // that a browser shows keep its storage) nothing.
  virtual void keep_page_storage(const std::string& /*saved*/) {}
  // Pops a menu up at the pointer over the window; `closed` is called once it has closed, on the
  // loop thread. Without native menus: an error, and `closed` is not called.
  virtual Result<void> popup_menu(std::string_view /*label*/, std::vector<MenuItem> /*items*/,
                                  MenuClosed /*closed*/) {
    return Error("This shell has no native menus.");
  }
  // Shows the tray icon; its listener is told on the loop thread. Without a tray: an error.
  virtual Result<void> set_tray(TraySpec /*spec*/, TrayListener& /*listener*/) { return Error("this shell has no tray"); }

  // --- dialogs ---
  // Shows `request` modal to the window `label` and calls `done` once the user has chosen (no
  // time limit), or at once when no dialog can be shown. On the loop thread.
  virtual void show_dialog(std::string_view label, DialogRequest request, DialogDone done) = 0;
};

}  // namespace lumo::shell::detail
