#include "platform/detail/X11Display.h"

#include "base/Text.h"
#include "platform/DisplaySetup.h"
#include "platform/detail/X11Library.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/shape.h>
#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumo::platform::detail {

struct X11Display::Health {
  std::atomic<std::uint64_t> errors{0};
  std::atomic<bool> dead{false};
};

namespace {

// Xlib has one protocol-error handler for the whole process. Ours records the errors of the
// desktop layer's connections and hands every other connection's errors (the GTK shell's) to the
// handler that was there before.
std::mutex g_registry_mutex;
std::unordered_map<Display*, X11Display::Health*>& registry() {
  static auto* map = new std::unordered_map<Display*, X11Display::Health*>();
  return *map;
}
XErrorHandler g_previous_handler = nullptr;
XIOErrorHandler g_previous_io_handler = nullptr;
// Set while this thread's error of another connection is with the handler that was there before
// ours. A handler installed both before and after ours has ours as its own previous one and hands
// the error back: the chain ends there instead of going round for ever.
thread_local bool t_handing_on = false;

template <class Handler, class... Args>
int hand_on(Handler previous, Args... args) {
  if (!previous || t_handing_on) return 0;
  t_handing_on = true;
  const int answer = previous(args...);
  t_handing_on = false;
  return answer;
}

int record_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_registry_mutex);
    auto it = registry().find(display);
    if (it != registry().end()) {
      it->second->errors.fetch_add(1, std::memory_order_relaxed);
      return 0;
    }
    previous = g_previous_handler;
  }
  return hand_on(previous, display, event);
}

// Set while this thread is inside Xlib's open of a connection: where the open is left when the
// server breaks the connection before the open returns, and the connection it left behind.
thread_local std::jmp_buf* t_opening = nullptr;
thread_local Display* t_broken_open = nullptr;

// Those connections: Xlib can't close one it didn't finish opening, so each is kept here, never
// used again (only ever when the server goes away as a connection opens).
std::vector<Display*>& broken_opens() {
  static auto* kept = new std::vector<Display*>();
  return *kept;
}

// The same for a broken connection: Xlib's own handler ends the process. For ours it returns,
// and Xlib then calls the connection's exit handler, which returns too: the connection is dead,
// and every later call on it answers at once with nothing. A connection that breaks while Xlib
// opens it has no exit handler of ours yet (Xlib's would end the process once this returns): the
// open is left instead, by a jump out of Xlib's frames (no destructor of ours is among them).
int connection_broken(Display* display) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_registry_mutex);
    auto it = registry().find(display);
    if (it != registry().end()) {
      it->second->dead.store(true, std::memory_order_relaxed);
      return 0;
    }
    previous = g_previous_io_handler;
  }
  if (t_opening) {
    t_broken_open = display;
    std::longjmp(*t_opening, 1);
  }
  return hand_on(previous, display);
}

// Xlib's open of the display the environment names; none when it fails, or when the server broke
// the connection before the open returned (the half-made connection is left behind).
Display* open_connection() {
  std::jmp_buf opening;
  if (setjmp(opening) != 0) {
    t_opening = nullptr;
    std::lock_guard lock(g_registry_mutex);
    broken_opens().push_back(std::exchange(t_broken_open, nullptr));
    return nullptr;
  }
  t_opening = &opening;
  Display* display = x11().open_display(nullptr);
  t_opening = nullptr;
  return display;
}

void connection_lost(Display* display, void* data) {
  static_cast<X11Display::Health*>(data)->dead.store(true, std::memory_order_relaxed);
  // Before calling this, Xlib takes the connection's user lock (XLockDisplay) for the thread that
  // met the break, expecting the process to end; nothing would ever give it back, and any other
  // thread's next call on the connection, XCloseDisplay included, would wait for it for good. The
  // connection is marked broken by now, so calls from any thread return at once.
  x11().unlock_display(display);
}

// Puts ours in front of whatever handlers the process has now. Called with the registry held.
// A window toolkit that starts after our first connection sets its own for the whole process and
// drops ours: GDK's end the process at a protocol error or a break of any connection it doesn't
// know. So ours go in front again once such a start is done (with_display_setup_held), and they
// hand the toolkit's own connections on to it.
bool g_handlers_installed = false;
void install_handlers() {
  XErrorHandler before = x11().set_error_handler(record_error);
  if (before != record_error) g_previous_handler = before;
  XIOErrorHandler io_before = x11().set_io_error_handler(connection_broken);
  if (io_before != connection_broken) g_previous_io_handler = io_before;
  g_handlers_installed = true;
}

constexpr const char* kAtomNames[] = {
    "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW", "_NET_WORKAREA", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_DEMANDS_ATTENTION",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_STRUT",
    "_NET_WM_STRUT_PARTIAL", "_NET_FRAME_EXTENTS", "_NET_WM_NAME", "UTF8_STRING",
    "_NET_MOVERESIZE_WINDOW", "_NET_RESTACK_WINDOW", "_NET_WM_USER_TIME",
    "_NET_WM_USER_TIME_WINDOW", "RESOURCE_MANAGER", "WM_STATE"};
static_assert(sizeof(kAtomNames) / sizeof(kAtomNames[0]) == sizeof(X11Atoms) / sizeof(Atom));

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The extension libraries keep one record per extension for the whole process and make it,
// without a lock, on a connection's first call into that extension; the input extension's library
// drops its record again when its last connection closes. Two connections opened or closed at once
// on two threads can both make the record (one is lost) or use one the other drops. So connections
// are opened and closed under one lock, and each new one meets every extension before it is handed
// out: later calls find the record made.
std::mutex& display_setup_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Each query is made for its side effect only (Xlib learns the extension's event numbers); an
// extension the server lacks is simply not used later. The input extension's library reads a
// record it failed to make on a connection that broke before its first call, and crashes: it is
// met only while the connection stands.
void meet_extensions(Display* display, const X11Display::Health& health) {
  int event_base = 0;
  int error_base = 0;
  (void)x11().rr_query_extension(display, &event_base, &error_base);  // for its side effect, as above
  int major = 2;
  int minor = 2;
  int opcode = 0;
  // Without the extension XIQueryVersion is not called: it would report an error of its own.
  if (x11().query_extension(display, "XInputExtension", &opcode, &event_base, &error_base) &&
      !health.dead.load(std::memory_order_relaxed))
    (void)x11().xi_query_version(display, &major, &minor);  // for its side effect, as above
  // The same for the three below.
  (void)x11().shm_query_extension(display);
  (void)x11().shape_query_extension(display, &event_base, &error_base);
  (void)x11().screen_saver_query_extension(display, &event_base, &error_base);
}

}  // namespace

Result<X11Display> X11Display::open() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return Error("There is no X display (DISPLAY is not set).");
  // The libraries are loaded at the first display the layer opens.
  if (auto loaded = x11_library(); !loaded) return loaded.error();
  std::unique_lock setup(display_setup_mutex());
  // Our handler is in front before the open, for a connection that breaks as it opens.
  {
    std::lock_guard lock(g_registry_mutex);
    install_handlers();
  }
  Display* display = open_connection();
  if (!display) return Error(std::string("The X display ") + name + " could not be opened.");
  auto health = std::make_unique<Health>();
  {
    std::lock_guard lock(g_registry_mutex);
    registry()[display] = health.get();
  }
  x11().set_io_error_exit_handler(display, connection_lost, health.get());
  meet_extensions(display, *health);
  setup.unlock();
  return X11Display(display, std::move(health));
}

X11Display::X11Display(Display* display, std::unique_ptr<Health> health)
    : m_display(display), m_health(std::move(health)) {
  m_screen = DefaultScreen(display);
  m_root = RootWindow(display, m_screen);
  x11().intern_atoms(display, const_cast<char**>(kAtomNames), int(std::size(kAtomNames)), False,
                     reinterpret_cast<Atom*>(&m_atoms));
}

X11Display::X11Display(X11Display&& other) noexcept
    : m_display(std::exchange(other.m_display, nullptr)),
      m_health(std::move(other.m_health)),
      m_root(other.m_root),
      m_screen(other.m_screen),
      m_atoms(other.m_atoms) {}

X11Display::~X11Display() {
  if (!m_display) return;
  with_display_setup_held([this] { x11().close_display(m_display); });
  // Closing can still report errors, so the entry goes only afterwards, and only if no new
  // connection has taken the same address meanwhile.
  std::lock_guard lock(g_registry_mutex);
  auto it = registry().find(m_display);
  if (it != registry().end() && it->second == m_health.get()) registry().erase(it);
}

bool X11Display::dead() const { return m_health->dead.load(std::memory_order_relaxed); }

std::uint64_t X11Display::errors() const {
  return m_health->errors.load(std::memory_order_relaxed);
}

std::optional<std::vector<unsigned long>> X11Display::read_longs(Window window, Atom property,
                                                                 Atom type) const {
  if (dead() || !window) return std::nullopt;
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // 4096 items cover every list a desktop has (clients, struts, states).
  int status = x11().get_window_property(m_display, window, property, 0, 4096, False, type, &actual_type,
                                         &format, &count, &after, &data);
  if (status != Success || actual_type == None || format != 32) {
    if (data) x11().free(data);
    return std::nullopt;
  }
  // Xlib hands 32-bit items as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  std::vector<unsigned long> out(items, items + count);
  x11().free(data);
  return out;
}

std::optional<unsigned long> X11Display::read_long(Window window, Atom property) const {
  auto items = read_longs(window, property);
  if (!items || items->empty()) return std::nullopt;
  return items->front();
}

std::optional<std::string> X11Display::read_text(Window window, Atom property) const {
  if (dead() || !window) return std::nullopt;
  XTextProperty text{};
  if (!x11().get_text_property(m_display, window, &text, property) || !text.value) return std::nullopt;
  std::string out;
  if (text.format == 8 && text.encoding == m_atoms.utf8_string) {
    out.assign(reinterpret_cast<const char*>(text.value), text.nitems);
  } else if (text.format == 8 && text.encoding == XA_STRING) {
    out = latin1_to_utf8({reinterpret_cast<const char*>(text.value), text.nitems});
  } else {
    char** list = nullptr;
    int n = 0;
    if (x11().utf8_text_property_to_text_list(m_display, &text, &list, &n) >= Success && list) {
      for (int i = 0; i < n; ++i) out += list[i];
      x11().free_string_list(list);
    }
  }
  x11().free(text.value);
  // A title is shown or compared, never run: keep it to well-formed text without NULs.
  out.erase(std::find(out.begin(), out.end(), '\0'), out.end());
  return base::to_valid_utf8(out);
}

std::string X11Display::atom_name(Atom atom) const {
  if (dead() || atom == None) return {};
  char* name = x11().get_atom_name(m_display, atom);
  if (!name) return {};
  std::string out = base::to_valid_utf8(name);
  x11().free(name);
  return out;
}

}  // namespace lumo::platform::detail

namespace lumo::platform {

void with_display_setup_held(const std::function<void()>& open_or_close) {
  std::lock_guard lock(detail::display_setup_mutex());
  open_or_close();
  std::lock_guard registry_lock(detail::g_registry_mutex);
  if (detail::g_handlers_installed) detail::install_handlers();
}

}  // namespace lumo::platform
