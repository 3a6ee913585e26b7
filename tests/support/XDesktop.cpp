#include "XDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <set>
#include <sstream>
#include <string_view>

namespace lumo::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The rig's connection sees windows vanish under it all the time (tools end, windows close):
// such errors mean nothing here.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }
// A test that stops the server goes on: the rig's connection just goes quiet. Xlib's own
// handler of a broken connection would end the process.
Display* g_rig_display = nullptr;
XIOErrorHandler g_io_before = nullptr;
int rig_connection_broken(Display* display) {
  if (display == g_rig_display) return 0;
  return g_io_before ? g_io_before(display) : 0;
}
void keep_going(Display*, void*) {}

std::string edge_position(records::Edge edge) {
  switch (edge) {
    case records::Edge::Top: return "top center horizontal";
    case records::Edge::Bottom: return "bottom center horizontal";
    case records::Edge::Left: return "center left vertical";
    case records::Edge::Right: return "center right vertical";
  }
  return "bottom center horizontal";
}

// The index of the side of _NET_WM_STRUT_PARTIAL an edge keeps room on.
std::size_t strut_index(records::Edge edge) {
  switch (edge) {
    case records::Edge::Left: return 0;
    case records::Edge::Right: return 1;
    case records::Edge::Top: return 2;
    case records::Edge::Bottom: return 3;
  }
  return 3;
}

std::vector<long> read_longs(Display* d, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, w, property, 0, 4096, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success &&
      format == 32 && data) {
    const auto* items = reinterpret_cast<const long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

// The name an X server on display ":<n>" listens on in Linux's abstract socket namespace, without
// the leading NUL. A server started with -displayfd takes the lowest number whose name is free:
// this name, not the lock file or the socket file in /tmp/.X11-unix, is what keeps a number.
std::string abstract_socket_name(const std::string& display) {
  return "/tmp/.X11-unix/X" + display.substr(1);
}

bool names_abstract_socket(int fd, std::string_view name) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sun_family != AF_UNIX) {
    return false;
  }
  const std::size_t start = offsetof(sockaddr_un, sun_path);
  if (length <= start + 1 || address.sun_path[0] != '\0') return false;
  return std::string_view(address.sun_path + 1, length - start - 1) == name;
}

// A copy of the listening socket `server` holds under `name` (close-on-exec); -1 when there is
// none or the kernel does not let this process take it.
int copy_listening_socket(pid_t server, std::string_view name) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, server, 0));
  if (pidfd < 0) return -1;
  int found = -1;
  for (int target = 0; target < 1024 && found < 0; ++target) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, target, 0));
    if (fd < 0) continue;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (names_abstract_socket(fd, name) && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 &&
        listening) {
      found = fd;
    } else {
      ::close(fd);
    }
  }
  ::close(pidfd);
  return found;
}

// A socket of this process bound to `name` and not listening: connecting to it is refused, and no
// other server can listen there. -1 when the name is taken.
int bind_abstract_socket(std::string_view name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof address.sun_path) {
    ::close(fd);
    return -1;
  }
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct XDesktop::Connection {
  Display* display = nullptr;
  Window root = 0;
  std::set<Window> watched;
  std::vector<Window> windows;  // our own

  ~Connection() {
    if (!display) return;
    XCloseDisplay(display);
    if (g_rig_display == display) g_rig_display = nullptr;
  }
  Atom atom(const char* name) const { return XInternAtom(display, name, False); }
  std::vector<Window> clients() const {
    std::vector<Window> out;
    for (long w : read_longs(display, root, atom("_NET_CLIENT_LIST"))) out.push_back(Window(w));
    return out;
  }
  // Property and structure notices of every managed window come to this connection.
  void watch_clients() {
    for (Window w : clients()) {
      if (watched.insert(w).second) XSelectInput(display, w, PropertyChangeMask | StructureNotifyMask);
    }
  }
  void drain() {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
  }
};

XDesktop::XDesktop(XDesktopOptions options) : m_options(options) {}

std::filesystem::path XDesktop::screenshot_folder() {
  if (const char* folder = std::getenv("LUMO_SCREENSHOTS"); folder && *folder) return folder;
#ifdef LUMO_SCREENSHOTS_DIR
  return LUMO_SCREENSHOTS_DIR;
#else
  return std::filesystem::temp_directory_path() / "lumo-screenshots";
#endif
}

Result<std::unique_ptr<XDesktop>> XDesktop::start(XDesktopOptions options) {
  // tint2 is found through the window manager's client list.
  if (options.panel && !options.window_manager) return Error("a panel needs the window manager");
  std::unique_ptr<XDesktop> desk(new XDesktop(options));
  TRY(desk->start_server());
  if (options.window_manager) TRY(desk->start_window_manager());
  if (options.panel) TRY(desk->set_panel(options.panel));
  return desk;
}

Result<void> XDesktop::start_server() {
  if (!find_program("Xvfb")) return Error("Xvfb is not installed");
  // Xvfb writes its display number into the pipe once it accepts connections.
  std::filesystem::path fifo = m_dir / "displayfd";
  if (::mkfifo(fifo.c_str(), 0600) != 0) return Error::from_errno("mkfifo", fifo.string(), errno);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return Error::from_errno("open", fifo.string(), errno);
  std::string screen = std::to_string(m_options.width) + "x" + std::to_string(m_options.height) + "x24";
  std::vector<std::string> command{"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp",
                                   "-noreset", "+extension", "RANDR"};
  if (m_options.black_root) command.push_back("-br");
  m_server = BackgroundTool::start(command, {}, fifo, m_dir / "xvfb.log");
  if (!m_server) {
    ::close(reader);
    return Error("Xvfb could not be started");
  }
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd fd{reader, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&fd, 1, int(std::max<long>(left, 1))) <= 0) continue;
    char buffer[32];
    ssize_t got = ::read(reader, buffer, sizeof buffer);
    if (got > 0) {
      number.append(buffer, std::size_t(got));
    } else if (got == 0 || !m_server->running()) {
      break;  // the writer is gone: Xvfb ended
    }
  }
  ::close(reader);
  if (number.find('\n') == std::string::npos) {
    return Error("Xvfb did not come up: " + read_text(m_dir / "xvfb.log"));
  }
  m_display_name = ":" + number.substr(0, number.find('\n'));
  m_display_env.emplace("DISPLAY", m_display_name);

  m_x = std::make_unique<Connection>();
  XSetErrorHandler(ignore_x_error);
  m_x->display = XOpenDisplay(m_display_name.c_str());
  if (!m_x->display) return Error("Xvfb's display " + m_display_name + " does not open");
  XSetIOErrorExitHandler(m_x->display, keep_going, nullptr);
  g_rig_display = m_x->display;
  if (XIOErrorHandler before = XSetIOErrorHandler(rig_connection_broken); before != rig_connection_broken) {
    g_io_before = before;
  }
  m_x->root = DefaultRootWindow(m_x->display);
  XSelectInput(m_x->display, m_x->root, PropertyChangeMask | SubstructureNotifyMask | StructureNotifyMask);
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(m_x->display, &event_base, &error_base)) {
    XRRSelectInput(m_x->display, m_x->root, RRScreenChangeNotifyMask | RROutputChangeNotifyMask);
  }
  XFlush(m_x->display);
  return {};
}

Result<void> XDesktop::start_window_manager() {
  if (!find_program("openbox")) return Error("openbox is not installed");
  std::filesystem::create_directories(m_dir / "config");
  m_wm = BackgroundTool::start({"openbox", "--sm-disable"}, {"XDG_CONFIG_HOME=" + (m_dir / "config").string()},
                               {}, m_dir / "openbox.log");
  if (!m_wm) return Error("openbox could not be started");
  // It is up once it names its check window on the root, as EWMH asks, and has published the
  // desktop's work area, which it does last when it starts.
  Atom check = m_x->atom("_NET_SUPPORTING_WM_CHECK");
  Atom workarea = m_x->atom("_NET_WORKAREA");
  bool up = wait_until([&] {
    auto on_root = read_longs(m_x->display, m_x->root, check);
    return !on_root.empty() && on_root[0] != 0 &&
           read_longs(m_x->display, Window(on_root[0]), check) == on_root &&
           read_longs(m_x->display, m_x->root, workarea).size() >= 4;
  });
  if (!up) return Error("openbox did not come up: " + read_text(m_dir / "openbox.log"));
  return {};
}

Result<void> XDesktop::write_panel_config(const PanelSpec& panel) {
  std::ostringstream config;
  // One plain background (id 1) in the panel's colour, so that screenshots show where it is.
  config << "rounded = 0\n"
         << "border_width = 0\n"
         << "background_color = #3070c0 100\n"
         << "border_color = #000000 0\n"
         << "panel_items = T\n"
         << "panel_size = 100% " << panel.size << "\n"
         << "panel_margin = 0 0\n"
         << "panel_padding = 0 0 0\n"
         << "panel_position = " << edge_position(panel.edge) << "\n"
         << "panel_layer = top\n"
         << "panel_monitor = all\n"
         << "panel_background_id = 1\n"
         << "wm_menu = 0\n"
         << "panel_dock = 0\n"
         << "taskbar_mode = single_desktop\n"
         // An auto-hiding panel keeps only the strip it hides to, as a taskbar set to hide does.
         << "strut_policy = " << (panel.autohide ? "minimum" : "follow_size") << "\n"
         << "autohide = " << (panel.autohide ? 1 : 0) << "\n"
         << "autohide_show_timeout = 0\n"
         << "autohide_hide_timeout = 0.3\n"
         << "autohide_height = 2\n";
  write_text(m_dir / "tint2rc", config.str());
  return {};
}

std::uint64_t XDesktop::panel_window() {
  Atom type = m_x->atom("_NET_WM_WINDOW_TYPE");
  Atom dock = m_x->atom("_NET_WM_WINDOW_TYPE_DOCK");
  for (Window w : m_x->clients()) {
    auto types = read_longs(m_x->display, w, type);
    if (std::find(types.begin(), types.end(), long(dock)) == types.end()) continue;
    // Ours are docks too; the panel is the one tint2 made.
    XClassHint hint{nullptr, nullptr};
    bool tint2 = false;
    if (XGetClassHint(m_x->display, w, &hint)) {
      tint2 = hint.res_name && std::string_view(hint.res_name) == "tint2";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    if (tint2) return w;
  }
  return 0;
}

bool XDesktop::panel_matches(const PanelSpec& panel) {
  std::uint64_t w = panel_window();
  if (!w) return false;
  auto strut = read_longs(m_x->display, Window(w), m_x->atom("_NET_WM_STRUT_PARTIAL"));
  if (strut.size() != 12) return false;
  long expected = panel.autohide ? 2 : panel.size;
  for (std::size_t side = 0; side < 4; ++side) {
    if (strut[side] != (side == strut_index(panel.edge) ? expected : 0)) return false;
  }
  return true;
}

Result<void> XDesktop::set_panel(std::optional<PanelSpec> panel) {
  if (!panel) {
    if (m_panel) m_panel->stop();
    m_panel.reset();
    m_panel_spec.reset();
    if (!wait_until([&] { return panel_window() == 0; })) return Error("tint2 did not go away");
    return {};
  }
  if (!find_program("tint2")) return Error("tint2 is not installed");
  TRY(write_panel_config(*panel));
  if (m_panel && m_panel->running()) {
    // tint2 reads its configuration again on SIGUSR1.
    ::kill(m_panel->pid(), SIGUSR1);
  } else {
    m_panel = BackgroundTool::start({"tint2", "-c", (m_dir / "tint2rc").string()},
                                    {"XDG_CONFIG_HOME=" + (m_dir / "config").string()}, {},
                                    m_dir / "tint2.log");
    if (!m_panel) return Error("tint2 could not be started");
  }
  m_panel_spec = panel;
  // tint2 may make its window more than once while it reloads: the panel is in place once one
  // window has kept the new room for a while.
  std::uint64_t settled_window = 0;
  auto settled_since = std::chrono::steady_clock::now();
  bool settled = wait_until([&] {
    std::uint64_t w = panel_matches(*panel) ? panel_window() : 0;
    auto now = std::chrono::steady_clock::now();
    if (w == 0 || w != settled_window) {
      settled_window = w;
      settled_since = now;
      return false;
    }
    return now - settled_since >= std::chrono::milliseconds(300);
  });
  if (!settled) {
    return Error("tint2 did not keep its room: " + read_text(m_dir / "tint2.log"));
  }
  return {};
}

Result<void> XDesktop::split_monitors(int split) {
  Display* d = m_x->display;
  int count = 0;
  XRRMonitorInfo* current = XRRGetMonitors(d, m_x->root, False, &count);
  if (!current) return Error("RandR lists no monitors");
  // The screen's output goes to the left monitor, which then stands for it.
  RROutput output = current[0].noutput > 0 ? current[0].outputs[0] : None;
  XRRFreeMonitors(current);
  int mm_width = m_options.width * 254 / 960;  // 96 DPI in millimetres
  int mm_height = m_options.height * 254 / 960;
  auto set = [&](const char* name, int x, int width, RROutput* outputs, int n) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(d, n);
    monitor->name = XInternAtom(d, name, False);
    monitor->primary = std::string_view(name) == "left";
    monitor->x = x;
    monitor->y = 0;
    monitor->width = width;
    monitor->height = m_options.height;
    monitor->mwidth = mm_width * width / m_options.width;
    monitor->mheight = mm_height;
    for (int i = 0; i < n; ++i) monitor->outputs[i] = outputs[i];
    XRRSetMonitor(d, m_x->root, monitor);
    XRRFreeMonitors(monitor);
  };
  set("left", 0, split, &output, output ? 1 : 0);
  set("right", split, m_options.width - split, nullptr, 0);
  XSync(d, False);
  bool done = wait_until([&] {
    int n = 0;
    XRRMonitorInfo* list = XRRGetMonitors(d, m_x->root, True, &n);
    bool two = n == 2;
    if (list) XRRFreeMonitors(list);
    return two;
  });
  if (!done) return Error("the screen did not split into two monitors");
  return {};
}

Result<void> XDesktop::join_monitors() {
  Display* d = m_x->display;
  XRRDeleteMonitor(d, m_x->root, XInternAtom(d, "right", False));
  XRRDeleteMonitor(d, m_x->root, XInternAtom(d, "left", False));
  XSync(d, False);
  bool done = wait_until([&] {
    int n = 0;
    XRRMonitorInfo* list = XRRGetMonitors(d, m_x->root, True, &n);
    if (list) XRRFreeMonitors(list);
    return n == 1;
  });
  if (!done) return Error("the two monitors did not join");
  return {};
}

Result<std::uint64_t> XDesktop::open_window(const TestWindow& spec) {
  Display* d = m_x->display;
  XSetWindowAttributes attributes{};
  attributes.background_pixel = spec.rgb;
  attributes.override_redirect = spec.override_redirect ? True : False;
  attributes.event_mask = StructureNotifyMask | PropertyChangeMask;
  unsigned long mask = CWBackPixel | CWOverrideRedirect | CWEventMask;
  Pixmap pattern = 0;
  if (spec.noise) {
    // The server paints the pattern itself whenever the window is exposed, as with a colour.
    const int screen = DefaultScreen(d);
    const int depth = DefaultDepth(d, screen);
    pattern = XCreatePixmap(d, m_x->root, unsigned(spec.rect.w), unsigned(spec.rect.h), unsigned(depth));
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), unsigned(depth), ZPixmap, 0, nullptr,
                                 unsigned(spec.rect.w), unsigned(spec.rect.h), 32, 0);
    image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * std::size_t(spec.rect.h)));
    std::uint32_t state = 12345;
    for (int y = 0; y < spec.rect.h; ++y)
      for (int x = 0; x < spec.rect.w; ++x) {
        state = state * 1664525u + 1013904223u;
        XPutPixel(image, x, y, (state >> 8) & 0xFFFFFF);
      }
    GC gc = XCreateGC(d, pattern, 0, nullptr);
    XPutImage(d, pattern, gc, image, 0, 0, 0, 0, unsigned(spec.rect.w), unsigned(spec.rect.h));
    XFreeGC(d, gc);
    XDestroyImage(image);  // frees the data too
    attributes.background_pixmap = pattern;
    mask = (mask & ~CWBackPixel) | CWBackPixmap;
  }
  Window w = XCreateWindow(d, m_x->root, spec.rect.x, spec.rect.y, unsigned(spec.rect.w), unsigned(spec.rect.h), 0,
                           CopyFromParent, InputOutput, CopyFromParent, mask, &attributes);
  // The window holds its own reference to its background.
  if (pattern) XFreePixmap(d, pattern);
  if (!w) return Error("the test window could not be made");
  m_x->windows.push_back(w);
  m_x->watched.insert(w);
  XStoreName(d, w, spec.title.c_str());
  Atom utf8 = m_x->atom("UTF8_STRING");
  XChangeProperty(d, w, m_x->atom("_NET_WM_NAME"), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(spec.title.data()), int(spec.title.size()));
  std::string name = spec.cls;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  XClassHint hint{name.data(), const_cast<char*>(spec.cls.c_str())};
  XSetClassHint(d, w, &hint);
  // A position the user asked for: the window manager leaves it where it is put.
  XSizeHints* size = XAllocSizeHints();
  size->flags = USPosition | USSize;
  size->x = spec.rect.x;
  size->y = spec.rect.y;
  size->width = spec.rect.w;
  size->height = spec.rect.h;
  XSetWMNormalHints(d, w, size);
  XFree(size);
  if (spec.dock) {
    long dock = long(m_x->atom("_NET_WM_WINDOW_TYPE_DOCK"));
    XChangeProperty(d, w, m_x->atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dock), 1);
  }
  if (!spec.strut_partial.empty()) {
    XChangeProperty(d, w, m_x->atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(spec.strut_partial.data()), int(spec.strut_partial.size()));
  }
  XMapWindow(d, w);
  XFlush(d);
  bool managed_wanted = m_wm && !spec.override_redirect;
  // openbox drops a map request that comes while it is still settling in after it started: the
  // request goes again while the window stays unmapped.
  auto asked = Clock::now();
  bool shown = wait_until([&] {
    XWindowAttributes now;
    if (!XGetWindowAttributes(d, w, &now)) return false;
    if (now.map_state == IsUnmapped && Clock::now() - asked > std::chrono::milliseconds(200)) {
      XMapWindow(d, w);
      XFlush(d);
      asked = Clock::now();
    }
    if (now.map_state != IsViewable) return false;
    if (!managed_wanted) return true;
    auto list = m_x->clients();
    return std::find(list.begin(), list.end(), w) != list.end();
  });
  if (!shown) {
    XWindowAttributes now{};
    XGetWindowAttributes(d, w, &now);
    auto list = m_x->clients();
    return Error("the test window did not show (map state " + std::to_string(now.map_state) + ", " +
                 (std::find(list.begin(), list.end(), w) != list.end() ? "managed" : "not managed") +
                 (m_wm && !m_wm->running() ? ", openbox ended: " + read_text(m_dir / "openbox.log") : std::string()) +
                 ")");
  }
  return std::uint64_t(w);
}

void XDesktop::close_window(std::uint64_t window) {
  std::erase(m_x->windows, Window(window));
  XDestroyWindow(m_x->display, Window(window));
  XFlush(m_x->display);
  wait_until([&] {
    auto list = m_x->clients();
    return std::find(list.begin(), list.end(), Window(window)) == list.end();
  });
}

Result<void> XDesktop::minimize_window(std::uint64_t window) {
  Display* d = m_x->display;
  const Window w = Window(window);
  const Atom state = m_x->atom("_NET_WM_STATE");
  const Atom hidden = m_x->atom("_NET_WM_STATE_HIDDEN");
  XIconifyWindow(d, w, DefaultScreen(d));
  XFlush(d);
  auto asked = Clock::now();
  const bool done = wait_until([&] {
    XWindowAttributes now{};
    if (!XGetWindowAttributes(d, w, &now)) return false;
    const std::vector<long> states = read_longs(d, w, state);
    const bool said_hidden = std::find(states.begin(), states.end(), long(hidden)) != states.end();
    if (said_hidden && now.map_state != IsViewable) return true;
    if (now.map_state == IsViewable && Clock::now() - asked > std::chrono::milliseconds(200)) {
      XIconifyWindow(d, w, DefaultScreen(d));
      XFlush(d);
      asked = Clock::now();
    }
    return false;
  });
  if (!done) return Error("the test window was not minimized");
  return {};
}

void XDesktop::set_click_through(std::uint64_t window, bool through) {
  if (through) {
    XShapeCombineRectangles(m_x->display, Window(window), ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  } else {
    XShapeCombineMask(m_x->display, Window(window), ShapeInput, 0, 0, None, ShapeSet);
  }
  XFlush(m_x->display);
}

namespace {

std::vector<records::R> shape_of(Display* display, Window window, int kind) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, kind, &count, &ordering);
  std::vector<records::R> shape;
  for (int i = 0; i < count; ++i) shape.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects) XFree(rects);
  return shape;
}

}  // namespace

std::vector<records::R> XDesktop::bounding_shape(std::uint64_t window) {
  return shape_of(m_x->display, Window(window), ShapeBounding);
}

std::vector<records::R> XDesktop::input_shape(std::uint64_t window) {
  return shape_of(m_x->display, Window(window), ShapeInput);
}

bool XDesktop::composited() {
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(m_x->display));
  return XGetSelectionOwner(m_x->display, m_x->atom(selection.c_str())) != None;
}

Result<void> XDesktop::start_compositor() {
  if (!find_program("picom")) return Error("picom is not installed");
  // No configuration of the user's, no fading: a window shows at once.
  m_compositor = BackgroundTool::start({"picom", "--config", "/dev/null", "--backend", "xrender", "--no-fading-openclose"},
                                       {"XDG_CONFIG_HOME=" + (m_dir / "config").string()}, {}, m_dir / "picom.log");
  if (!m_compositor) return Error("picom could not be started");
  if (!wait_until([&] { return composited(); }))
    return Error("picom did not take the compositing-manager selection: " + read_text(m_dir / "picom.log"));
  return {};
}

Result<void> XDesktop::stop_compositor() {
  if (m_compositor) m_compositor->stop();
  m_compositor.reset();
  if (!wait_until([&] { return !composited(); })) return Error("the compositing-manager selection kept its owner");
  return {};
}

std::uint32_t XDesktop::screen_rgb(int x, int y) {
  XImage* image = XGetImage(m_x->display, m_x->root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  const std::uint32_t rgb = std::uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return rgb;
}

bool XDesktop::wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (m_x && m_x->display) {
      m_x->drain();
      m_x->watch_clients();
      XFlush(m_x->display);
    }
    if (ready()) return true;
    if (Clock::now() >= deadline) return false;
    // Wakes on the display's next notice; the bound only catches a change that sends none (a
    // tool's output), so it re-checks at least four times a second.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int timeout = int(std::clamp<long>(left, 1, 250));
    if (m_x && m_x->display) {
      pollfd fd{ConnectionNumber(m_x->display), POLLIN, 0};
      ::poll(&fd, 1, timeout);
    } else {
      ::poll(nullptr, 0, timeout);
    }
  }
}

ToolOutput XDesktop::run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // Window names are UTF-8: in the C locale the tools print what isn't ASCII as something else.
  return run_tool(argv, {"DISPLAY=" + m_display_name, "LC_ALL=C.UTF-8"}, std::chrono::seconds(20));
}

ToolOutput XDesktop::xdotool(const std::vector<std::string>& args) { return run("xdotool", args); }
ToolOutput XDesktop::wmctrl(const std::vector<std::string>& args) { return run("wmctrl", args); }
ToolOutput XDesktop::xwininfo(const std::vector<std::string>& args) { return run("xwininfo", args); }
ToolOutput XDesktop::xprop(const std::vector<std::string>& args) { return run("xprop", args); }

std::vector<std::uint64_t> XDesktop::windows_titled(const std::string& title) {
  std::vector<std::uint64_t> ids;
  std::istringstream lines(wmctrl({"-l"}).out);
  for (std::string line; std::getline(lines, line);)
    if (line.ends_with(" " + title)) ids.push_back(std::stoull(line.substr(0, line.find(' ')), nullptr, 16));
  return ids;
}

std::uint64_t XDesktop::window_titled(const std::string& title, std::chrono::milliseconds limit) {
  std::uint64_t id = 0;
  wait_until([&] {
    const std::vector<std::uint64_t> ids = windows_titled(title);
    id = ids.empty() ? 0 : ids.front();
    return id != 0;
  }, limit);
  return id;
}

records::R XDesktop::client_area(std::uint64_t window) {
  const std::string info = xwininfo({"-id", std::to_string(window)}).out;
  const auto number = [&](std::string_view label) {
    const std::size_t at = info.find(std::string(label) + ":");
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + label.size() + 1);
  };
  return {number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
}

std::vector<long> XDesktop::xprop_values(std::uint64_t window, const std::string& property) {
  std::vector<std::string> args;
  if (window) {
    args = {"-id", std::to_string(window), property};
  } else {
    args = {"-root", property};
  }
  ToolOutput out = xprop(args);
  std::vector<long> values;
  // "NAME(TYPE) = 1, 2" for numbers, "NAME(WINDOW): window id # 0x1, 0x2" for windows.
  std::size_t equals = out.out.find(" = ");
  std::size_t hash = out.out.find("# ");
  std::size_t start = std::min(equals, hash);
  if (!out.ok() || start == std::string::npos) return values;
  std::string rest = out.out.substr(start + 2);
  // Numbers, or window ids as xprop writes them ("window id # 0x400001").
  for (std::size_t at = 0; at < rest.size();) {
    std::size_t start = rest.find_first_of("0123456789", at);
    if (start == std::string::npos) break;
    std::size_t used = 0;
    long value = std::stol(rest.substr(start), &used, 0);
    values.push_back(value);
    at = start + used;
  }
  return values;
}

// The root window's pixels are what the screen shows. `xwd -root` reads every window whose visual
// differs from the root's (the 32-bit one of the see-through windows) apart, over its whole
// rectangle and whatever its shape: in its picture the notch bar's window is a black 300 x 520 box
// over the windows below, though the screen shows them.
Result<void> XDesktop::screenshot(const std::filesystem::path& path) {
  Display* d = m_x->display;
  XImage* image = XGetImage(d, m_x->root, 0, 0, unsigned(m_options.width), unsigned(m_options.height), AllPlanes, ZPixmap);
  if (!image) return Error("the screen could not be read");
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    XDestroyImage(image);
    return Error::from_errno("fopen", path.string(), errno);
  }
  std::vector<png_byte> row(std::size_t(image->width) * 3);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports its failures by jumping back here; nothing below owns anything to unwind.
  bool ok = png && info && !setjmp(png_jmpbuf(png));
  if (ok) {
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(image->width), png_uint_32(image->height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        unsigned long pixel = XGetPixel(image, x, y);
        row[std::size_t(x) * 3 + 0] = png_byte((pixel >> 16) & 0xFF);
        row[std::size_t(x) * 3 + 1] = png_byte((pixel >> 8) & 0xFF);
        row[std::size_t(x) * 3 + 2] = png_byte(pixel & 0xFF);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  std::fclose(file);
  XDestroyImage(image);
  if (!ok) return Error("the screenshot could not be written as PNG: " + path.string());
  return {};
}

void XDesktop::kill_server() {
  if (!m_server || !m_server->running()) return;
  // The display's number stays this test's until the desktop ends: another test's X server taking
  // it would be reached by whatever the test's programs try next on the display they were given.
  // The server's own listening socket, copied out of it and shut down, stays bound under the
  // display's name and refuses every connection, from before the server ends to the desktop's
  // end. Where the kernel won't hand the socket over, a socket of our own is bound to the name as
  // soon as the server has ended, which leaves the number free only for that moment.
  const std::string name = abstract_socket_name(m_display_name);
  m_held_display = copy_listening_socket(m_server->pid(), name);
  if (m_held_display >= 0) ::shutdown(m_held_display, SHUT_RDWR);
  m_server->stop();
  if (m_held_display < 0) m_held_display = bind_abstract_socket(name);
}

XDesktop::~XDesktop() {
  m_compositor.reset();
  m_panel.reset();
  m_wm.reset();
  m_x.reset();
  m_server.reset();
  if (m_held_display >= 0) ::close(m_held_display);
}

}  // namespace lumo::testing
