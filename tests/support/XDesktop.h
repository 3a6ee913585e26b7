// A real X11 desktop for one test: Xvfb (its display found with -displayfd, never a fixed number),
// the openbox window manager and a tint2 panel from a generated configuration, a second monitor on
// demand, plain windows of our own, and the command-line tools that drive and read a desktop from
// outside (xdotool, wmctrl, xwininfo, xprop). Starting it points DISPLAY of this process at it;
// destroying it stops every program it started. Every wait watches the display's own notices; none
// sleeps for a fixed time.
#pragma once

#include "Eventually.h"
#include "base/Result.h"
#include "records/WindowPlacement.h"

#include "ScopedEnv.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::testing {

// The panel's colour, as the screen shows it.
constexpr std::uint32_t kPanelRgb = 0x3070c0;

struct PanelSpec {
  records::Edge edge = records::Edge::Bottom;
  int size = 30;          // across the edge, in pixels
  bool autohide = false;  // slides away, keeping 2 pixels, and comes back under the pointer
};

// A window of the test's own: a plain filled rectangle, or a panel (a dock window keeping the
// room that `strut_partial`, the 12 values of _NET_WM_STRUT_PARTIAL, says).
struct TestWindow {
  records::R rect;
  std::string title = "lumo test window";
  std::string cls = "LumoTest";
  std::uint32_t rgb = 0xFFFFFF;
  bool dock = false;
  std::vector<long> strut_partial;
  bool override_redirect = false;  // unmanaged, like a menu
  // A fixed pseudo-random pattern instead of `rgb`: a picture that doesn't compress to nothing.
  bool noise = false;
};

struct XDesktopOptions {
  int width = 1280;
  int height = 800;
  bool window_manager = true;
  std::optional<PanelSpec> panel = PanelSpec{};
  bool black_root = false;  // a plain black root instead of the server's grey weave
};

class XDesktop {
 public:
  // An error when Xvfb (or, when asked for, openbox or tint2) is not installed or does not come
  // up; the tests then skip.
  [[nodiscard]] static Result<std::unique_ptr<XDesktop>> start(XDesktopOptions options = {});
  ~XDesktop();
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  // ":<n>", also DISPLAY of this process while the desktop runs.
  const std::string& display() const { return m_display_name; }
  int width() const { return m_options.width; }
  int height() const { return m_options.height; }

  // Moves or changes the panel (tint2 reloads its configuration) and waits until it keeps its
  // new room; nullopt stops it.
  [[nodiscard]] Result<void> set_panel(std::optional<PanelSpec> panel);
  // The panel's window, once it runs.
  std::uint64_t panel_window();

  // Splits the screen into two monitors side by side, "left" and "right" ("left" primary), at
  // `split` pixels from the left; `join_monitors` makes it one again.
  [[nodiscard]] Result<void> split_monitors(int split);
  [[nodiscard]] Result<void> join_monitors();

  // A window of this process's own connection, mapped and waited for until the window manager
  // holds it (or, when it bypasses the window manager, until it is viewable). Lives until the
  // desktop ends or close_window.
  [[nodiscard]] Result<std::uint64_t> open_window(const TestWindow& window);
  void close_window(std::uint64_t window);
  // Minimizes a managed window as a user would (the ICCCM iconify request), and waits until the
  // window manager says it is hidden and it is no longer viewable. openbox drops a request that
  // comes while it is still settling in after its start: the request goes again while the window
  // stays shown.
  [[nodiscard]] Result<void> minimize_window(std::uint64_t window);
  // Gives one of our windows an empty input shape (presses go through it) or its whole area back.
  void set_click_through(std::uint64_t window, bool through);
  // A window's bounding shape (what of it the screen shows) and its input shape (where it takes
  // the pointer), rectangles relative to its corner; one rectangle of its whole size when it has
  // no shape of its own.
  std::vector<records::R> bounding_shape(std::uint64_t window);
  std::vector<records::R> input_shape(std::uint64_t window);

  // A compositing manager (picom, on X Render) started, and waited for until it owns the screen's
  // compositing-manager selection; an error when picom is not installed or does not come up.
  // stop_compositor ends it and waits until nothing owns the selection.
  [[nodiscard]] Result<void> start_compositor();
  [[nodiscard]] Result<void> stop_compositor();
  bool composited();

  // Waits until `ready` holds, looking again at every notice of the display (property changes
  // of the root and of every managed window, windows mapped, moved or restacked); false after
  // `limit`.
  bool wait_until(const std::function<bool()>& ready,
                  std::chrono::milliseconds limit = kEventuallyLimit);

  // The tools, run against this display; their output as they print it.
  ToolOutput xdotool(const std::vector<std::string>& args);
  ToolOutput wmctrl(const std::vector<std::string>& args);
  ToolOutput xwininfo(const std::vector<std::string>& args);
  ToolOutput xprop(const std::vector<std::string>& args);
  // The 32-bit values of a property as xprop prints them ("_NET_WM_STRUT_PARTIAL(CARDINAL) =
  // 0, 0, 0, 30, ..."), on the root when `window` is 0; empty when it has none.
  std::vector<long> xprop_values(std::uint64_t window, const std::string& property);
  // The windows whose title is `title`, as the window manager lists them now; the first of them
  // once it lists one (0 when none comes within the wait's limit).
  std::vector<std::uint64_t> windows_titled(const std::string& title);
  std::uint64_t window_titled(const std::string& title, std::chrono::milliseconds limit = kEventuallyLimit);
  // A window's client area on the screen, as xwininfo reads it.
  records::R client_area(std::uint64_t window);

  // A PNG of the whole screen; the folder is made when missing.
  [[nodiscard]] Result<void> screenshot(const std::filesystem::path& path);
  // The colour the screen shows at a point (0xRRGGBB), as the screenshot has it: what the
  // compositor put there, when one runs.
  std::uint32_t screen_rgb(int x, int y);
  // Where a test keeps its screenshots: LUMO_SCREENSHOTS, else the build's screenshots folder.
  static std::filesystem::path screenshot_folder();

  // Stops the X server itself (the desktop is unusable afterwards), for tests of a lost display.
  // Until the desktop ends, its display number refuses connections and no other X server gets it.
  void kill_server();

 private:
  struct Connection;
  explicit XDesktop(XDesktopOptions options);
  Result<void> start_server();
  Result<void> start_window_manager();
  Result<void> write_panel_config(const PanelSpec& panel);
  bool panel_matches(const PanelSpec& panel);
  ToolOutput run(const std::string& program, const std::vector<std::string>& args);

  XDesktopOptions m_options;
  TempDir m_dir;
  // DISPLAY as it was before, put back when the desktop ends.
  std::optional<ScopedEnv> m_display_env;
  std::string m_display_name;
  std::unique_ptr<BackgroundTool> m_server;
  std::unique_ptr<BackgroundTool> m_wm;
  std::unique_ptr<BackgroundTool> m_panel;
  std::unique_ptr<BackgroundTool> m_compositor;
  std::optional<PanelSpec> m_panel_spec;
  std::unique_ptr<Connection> m_x;
  // After kill_server, the socket that keeps the display's number (see there).
  int m_held_display = -1;
};

}  // namespace lumo::testing
