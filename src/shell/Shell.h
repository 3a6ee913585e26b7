// The application shell: windows by label, each showing the embedded front end; events between
// the core and the pages; the invoke channel that carries the pages' commands to the core; the
// page initialisation script; run events. The shell owns a page hub (detail/PageHub: the bridge
// on 127.0.0.1, the pages, events and the invoke channel) and a window backend
// (detail/WindowBackend): WebKitGTK windows, or headless ones that any browser shows.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "config/BuiltinConfig.h"
#include "platform/Forward.h"
#include "shell/Invocation.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {
class Runtime;
}
namespace lumo::config {
struct AssetTable;
class AssetScope;
}

namespace lumo::shell {

// A window to create: its label (which names its view), its title and its attributes (the label
// and title fields of `attributes` are not used).
struct WindowSpec {
  std::string label;
  std::string title;
  config::WindowConfig attributes;
};

// An event between the core and the pages: a full name ("lumo://session-changed") and a payload.
struct Event {
  std::string name;
  JsonText payload;
  // The window whose page emitted it; empty for events of the core.
  std::string source_label;
};

enum class RunEventKind {
  Ready,          // the loop runs and the configured windows exist
  ExitRequested,  // the last window was closed, or an exit was asked for; may be prevented
  Exit,           // the loop is about to end
};

struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
  // For ExitRequested: set to keep running.
  bool prevent_exit = false;
};

// A window's frame as the window system has it, physical pixels: the outer rectangle (frame
// included) and the client size.
struct WindowFrame {
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t outer_width = 0;
  std::int32_t outer_height = 0;
  std::int32_t inner_width = 0;
  std::int32_t inner_height = 0;
  // The window's scale factor (physical pixels per logical pixel).
  double scale = 1;

  bool operator==(const WindowFrame&) const = default;
};

// A part of a window: physical pixels from the window's top-left corner.
struct WindowArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const WindowArea&) const = default;
};

// One entry of a popup menu: an item, a check item (checked or not) or a separator.
struct MenuItem {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool checked = false;
  // Shown beside the label ("CmdOrCtrl+Q"); empty for none.
  std::string accelerator;
};
// Called once on the loop thread when the menu has closed: the id of the chosen item, or none.
using MenuClosed = std::function<void(std::optional<std::string> chosen)>;

// The tray icon: its id, its text (shown as the item's title where the host has no tooltip), its
// picture (a PNG file; empty for none) and its menu.
struct TraySpec {
  std::string id;
  std::string tooltip;
  std::filesystem::path icon;
  std::vector<MenuItem> items;
  // The item a host's activation of the icon chooses where the host reports no click on the icon
  // itself (a StatusNotifier host's secondary activation, a middle click); empty for none.
  std::string activate_item;
};
// What the pointer did on the tray icon itself.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  // For clicks: the button went up (false: it went down).
  bool released = true;
};
// What the tray tells the application, on the loop thread.
class TrayListener {
 public:
  virtual ~TrayListener() = default;
  // The id of the chosen menu item.
  virtual void item_chosen(std::string_view item) = 0;
  // The icon's own events, where the desktop reports them (a StatusNotifier host reports none: see
  // activate_item).
  virtual void icon_event(const TrayIconEvent& event) = 0;
};

// Hears nothing.
class NoTrayListener final : public TrayListener {
 public:
  void item_chosen(std::string_view) override {}
  void icon_event(const TrayIconEvent&) override {}
};

using RunEventHandler = std::function<void(RunEvent&)>;
// A page of the windows labelled `label` starts to load (a first load or a reload). Called on the
// bridge's threads: it hands anything slow on.
using PageLoadHandler = std::function<void(std::string_view label)>;
// A page of the windows labelled `label` left the bridge: it was closed, loaded again or its
// process ended; `page` is the Invocation::page of its calls. Called on the bridge's threads: it
// hands anything slow on.
using PageCloseHandler = std::function<void(std::string_view label, std::uint64_t page)>;
using EventHandler = std::function<void(const Event&)>;
// Decides whether a window may close when a close is asked for (by the user through the window
// system, by a page, or by close_window): true lets it close, false keeps it open, for instance
// to hide it instead. Runs on the thread of the window calls (the event-loop thread for the
// desktop backend); it may call the shell's window functions.
using CloseGuard = std::function<bool()>;

// What the shell tells the application beside its run events.
class ShellNotices {
 public:
  virtual ~ShellNotices() = default;
  // The page address once the bridge accepts connections ("Lumo is running at <url>").
  virtual void announce(std::string_view line) = 0;
  // The pages' whole local storage again (in the form of ShellOptions::page_storage), on the loop
  // thread, whenever a page changes it; only while the storage is kept.
  virtual void page_storage_changed(std::string_view storage) = 0;
};

// Tells nothing.
class NoShellNotices final : public ShellNotices {
 public:
  void announce(std::string_view) override {}
  void page_storage_changed(std::string_view) override {}
};

// One for every shell whose notices go nowhere.
ShellNotices& no_shell_notices();

// Which application commands a window's page may call. Called on the bridge's threads.
class CommandRule {
 public:
  virtual ~CommandRule() = default;
  virtual bool command_allowed(std::string_view label, std::string_view command) const = 0;
};

// The built-in lists of each window (config::window_allows_command).
const CommandRule& builtin_command_rule();

struct ShellOptions {
  // Both required: the program's entry names the real ones, tests their own.
  base::Runtime* runtime = nullptr;
  base::Logger* log = nullptr;
  const config::AssetTable* assets = nullptr;
  // The pictures on disk the pages may load (attachments, screenshots): image files inside the
  // scope, never inside a refused folder. Without a scope none are served.
  const config::AssetScope* asset_scope = nullptr;
  std::vector<std::filesystem::path> asset_refused;
  // The windows to create when the loop is ready.
  std::span<const config::WindowConfig> windows;
  // The bridge's port on 127.0.0.1; 0 picks a free one.
  std::uint16_t port = 0;
  // The per-run token; empty makes a random one.
  std::string token;
  // Told the page address and the pages' storage; must outlive the shell.
  std::reference_wrapper<ShellNotices> notices = no_shell_notices();
  // SIGINT and SIGTERM are heard: each one calls the exit-signal handler, and without one ends
  // the loop (through the Exit run event).
  bool handle_signals = false;
  // One log line per page connection, invocation and reply ("[shell] ...").
  bool trace = false;
  // The pages' local storage as the last run left it (a JSON object of strings), for the desktop
  // backend's web views: their storage is the run's alone, since the pages' origin carries the
  // bridge's port, which changes from run to run. Each run's first page starts from it ("{}" when
  // empty), and the notices hear the whole storage again whenever a page changes it. Without it
  // nothing is kept; pages shown in a browser keep the browser's storage.
  std::optional<std::string> page_storage;
  // Which application commands a window's page may call; must outlive the shell. Fixtures that
  // test command bodies from one page set their own.
  std::reference_wrapper<const CommandRule> command_rule = builtin_command_rule();
};

class Shell {
 public:
  // Made by create_headless_shell and create_gtk_shell.
  struct State;
  explicit Shell(std::unique_ptr<State> state);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  // Closes the bridge, then the windows.
  ~Shell();
  // Stops what calls into the application while its parts end: the bridge's pages and their
  // commands, and the exit signals. The windows stay until the shell goes, for the work that still
  // reports to them or moves them. Safe to call twice.
  void stop_serving();

  // --- set-up, before run() ---
  // Where the pages' calls of application commands go; `handler` must outlive the shell. Until
  // one is set no name is a command.
  void set_command_handler(CommandHandler& handler);
  void set_run_event_handler(RunEventHandler handler);
  void set_page_load_handler(PageLoadHandler handler);
  void set_page_close_handler(PageCloseHandler handler);
  // Told of each SIGINT or SIGTERM (with handle_signals), on a runtime thread, in place of ending
  // the loop: the application quits as it would for the user, and a second signal may end it now.
  // A signal that came while no handler was set ended the loop; the first handler set after it is
  // also told of it, at once on the calling thread.
  void set_exit_signal_handler(std::function<void()> handler);
  // Script text every page runs before its own code (served as lumo-init.js).
  void add_init_script(std::string script);

  // The file the last save dialog of the window `label` answered with: where the user chose to
  // let that window write. None before its first save dialog and after one that chose nothing.
  std::optional<std::string> chosen_save_path(std::string_view label) const;

  // Serves `bytes` as a document of the MIME `type` at an address of the pages' own origin and
  // gives it relative to the page ("document/<key>"), for what a page shows in a frame of its own
  // policy (a PDF file). The newest few stay served; any thread.
  Result<std::string> serve_document(std::string bytes, std::string type);

  // --- the event loop ---
  // Runs the loop on the calling thread (which becomes the event-loop thread) until exit;
  // returns the exit code.
  int run();
  // Runs `task` on the event-loop thread, later.
  void post(std::function<void()> task);
  bool on_event_loop_thread() const;
  // Whether the windows' pages show in a browser (the headless shell), not in windows of Lumo's
  // own: there is then nothing on the desktop to picture, place or glow.
  bool pages_in_browser() const;
  // Asks to end the loop: the ExitRequested run event may prevent it.
  void request_exit(int exit_code);
  // Ends the loop: the Exit run event, then run() returns `exit_code`.
  void exit(int exit_code);

  // --- windows (from any thread; callers off the event-loop thread wait for the result) ---
  Result<void> create_window(WindowSpec spec);
  Result<void> show_window(std::string_view label);
  Result<void> hide_window(std::string_view label);
  Result<void> focus_window(std::string_view label);
  Result<void> close_window(std::string_view label);
  bool has_window(std::string_view label) const;
  // Whether the window labelled `label` is shown now; false when there is none or it can't tell.
  bool window_visible(std::string_view label);
  // Whether the window labelled `label` has the keyboard focus; false when there is none or it
  // can't tell.
  bool window_focused(std::string_view label);
  // The guard of the windows labelled `label`, now and later; an empty guard removes it. Without
  // a guard a window closes when asked.
  void set_close_guard(std::string_view label, CloseGuard guard);
  std::vector<std::string> window_labels() const;

  // --- the desktop surfaces' windows (from any thread, waiting as above) ---
  // The window system's window (the X11 window); an error without such a window, or in a shell
  // without native windows (the headless one).
  Result<platform::NativeWindow> native_window(std::string_view label);
  // Never takes the keyboard focus: not when shown, not when clicked.
  Result<void> make_unfocusable(std::string_view label);
  // With `ignore`, pointer input goes to the windows below (click-through); without, it comes to
  // the window again.
  Result<void> set_ignore_pointer(std::string_view label, bool ignore);
  Result<void> show_without_activating(std::string_view label);
  // To the top of its layer, without taking the focus.
  Result<void> raise_window(std::string_view label);
  // From now on the window stays unfocusable and off the taskbar and pager, whatever later
  // rewrites its hints (another program, the window manager, the shell itself).
  Result<void> keep_tool_window_style(std::string_view label);
  // Runs `task` on the event-loop thread and waits until it has run (at once when called there);
  // an error when the loop has stopped or does not answer.
  Result<void> run_on_event_loop(std::function<void()> task);
  // The window's frame; an error when there is none or the backend cannot tell.
  Result<WindowFrame> window_frame(std::string_view label);
  // Moves the window's outer top-left corner to (x, y) and sizes it so that its outer size is
  // width x height (the client area is what remains inside the frame).
  Result<void> set_window_rect(std::string_view label, std::int32_t x, std::int32_t y, std::int32_t width,
                               std::int32_t height);
  // The parts of a see-through window that show something. Without a compositing manager the
  // window system draws a window's transparent pixels black over whatever lies below it: while
  // none runs, the window is cut down to `shown` (its X shape, which also bounds where it takes
  // pointer input), and it is whole again while one runs. The shell follows a compositor that
  // starts or stops later on. Without `shown` (nullopt) the window is whole whatever runs; an
  // empty list shows none of it.
  Result<void> set_shown_shape(std::string_view label, std::optional<std::vector<WindowArea>> shown);
  // Called on the loop thread each time the window labelled `label` was moved or resized by
  // anyone (the user, the window manager, the program), its state changed, or the window
  // manager's frame around it changed; an empty function stops the calls.
  void set_frame_listener(std::string_view label, std::function<void()> moved);
  // Called on the thread of the window calls (the loop thread for the desktop backend) each time
  // a window labelled `label` went away (closed by the user, a page or close_window); an empty
  // function stops the calls.
  void set_destroy_listener(std::string_view label, std::function<void()> destroyed);
  // Pops `items` up at the pointer over the window `label`. Returns once the menu is up; `closed`
  // hears the choice. An error when no menu can be shown (the headless backend has none).
  Result<void> popup_menu(std::string_view label, std::vector<MenuItem> items, MenuClosed closed);
  // Puts the application's icon in the desktop's tray (replacing one set before); `listener` must
  // outlive the tray. An error when the shell has no tray (the headless one) or the desktop shows
  // none.
  Result<void> set_tray(TraySpec spec, TrayListener& listener);

  // --- events (from any thread) ---
  // To every window and every core listener.
  void emit(std::string_view event, JsonText payload);
  // To the windows labelled `label` and every core listener.
  void emit_to(std::string_view label, std::string_view event, JsonText payload);
  // A core listener for `event`; returns its id for unlisten. Handlers run on the thread that
  // emits (the event-loop thread for the pages' events).
  std::uint64_t listen(std::string_view event, EventHandler handler);
  void unlisten(std::uint64_t id);

  // --- the bridge ---
  std::uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>/?token=<token>", with "&label=<label>" unless `label` is empty.
  std::string page_url(std::string_view label) const;

 private:
  std::unique_ptr<State> m_state;
};

// The headless backend: windows are records; any browser shows their pages.
Result<std::unique_ptr<Shell>> create_headless_shell(ShellOptions options);

// The desktop backend: GTK 3 windows with one WebKitGTK web view each. Must be called on the
// thread that will run the loop; fails when no display can be opened.
Result<std::unique_ptr<Shell>> create_gtk_shell(ShellOptions options);

}  // namespace lumo::shell
