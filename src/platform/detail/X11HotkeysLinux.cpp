// A shortcut is taken with XGrabKey on the root window for its key and modifiers, four times: bare
// and with Num Lock, Caps Lock and both, since the server compares the whole modifier state and a
// lit Num Lock would otherwise hide the shortcut. A grab another client holds fails with BadAccess,
// which arrives asynchronously: each registration syncs with the server and reads the connection's
// error count (the desktop layer's handler records errors instead of ending the process), so the
// refusal is the registration's answer. The key is never fought over: what was taken is given back.
#include "platform/detail/X11Hotkeys.h"

#include "base/Log.h"
#include "base/Thread.h"
#include "platform/detail/X11Display.h"
#include "platform/detail/X11Library.h"

#include <fmt/format.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumo::platform::detail {

namespace {

constexpr unsigned kShortcutMods = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

std::optional<KeySym> keysym_of(std::string_view key) {
  if (key.size() == 4 && key.starts_with("Key") && key[3] >= 'A' && key[3] <= 'Z')
    return KeySym(XK_a + (key[3] - 'A'));
  if (key.size() == 6 && key.starts_with("Digit") && key[5] >= '0' && key[5] <= '9')
    return KeySym(XK_0 + (key[5] - '0'));
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int number = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 24) return KeySym(XK_F1 + (number - 1));
    return std::nullopt;
  }
  static constexpr std::array<std::pair<std::string_view, KeySym>, 31> kKeys{{
      {"BracketLeft", XK_bracketleft}, {"BracketRight", XK_bracketright}, {"Minus", XK_minus},
      {"Equal", XK_equal},             {"Semicolon", XK_semicolon},       {"Quote", XK_apostrophe},
      {"Comma", XK_comma},             {"Period", XK_period},             {"Slash", XK_slash},
      {"Backslash", XK_backslash},     {"Backquote", XK_grave},           {"Space", XK_space},
      {"Enter", XK_Return},            {"Tab", XK_Tab},                   {"Backspace", XK_BackSpace},
      {"Escape", XK_Escape},           {"Delete", XK_Delete},             {"Insert", XK_Insert},
      {"Home", XK_Home},               {"End", XK_End},                   {"PageUp", XK_Prior},
      {"PageDown", XK_Next},           {"ArrowUp", XK_Up},                {"ArrowDown", XK_Down},
      {"ArrowLeft", XK_Left},          {"ArrowRight", XK_Right},          {"PrintScreen", XK_Print},
      {"CapsLock", XK_Caps_Lock},      {"NumLock", XK_Num_Lock},          {"ScrollLock", XK_Scroll_Lock},
      {"Pause", XK_Pause},
  }};
  for (const auto& [name, keysym] : kKeys)
    if (name == key) return keysym;
  return std::nullopt;
}

unsigned x_modifiers(std::uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kModControl) mask |= ControlMask;
  if (modifiers & kModAlt) mask |= Mod1Mask;
  if (modifiers & kModShift) mask |= ShiftMask;
  if (modifiers & kModSuper) mask |= Mod4Mask;
  return mask;
}

// The modifier bit Num Lock sets on this server (Mod2 on most); 0 when no modifier carries it.
unsigned num_lock_mask(Display* display) {
  const KeyCode num_lock = x11().keysym_to_keycode(display, XK_Num_Lock);
  if (num_lock == 0) return 0;
  XModifierKeymap* map = x11().get_modifier_mapping(display);
  if (!map) return 0;
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && mask == 0; ++modifier)
    for (int i = 0; i < map->max_keypermod; ++i)
      if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) {
        mask = 1u << modifier;
        break;
      }
  x11().free_modifiermap(map);
  return mask;
}

struct Grab {
  unsigned keycode = 0;
  unsigned modifiers = 0;
  Accelerator accelerator;
};

class X11Hotkeys final : public GlobalHotkeys {
 public:
  X11Hotkeys(ShortcutHandler handler, base::Logger& log, X11Display display, int wake)
      : m_handler(std::move(handler)), m_log(log), m_x(std::move(display)), m_wake(wake) {
    // Held keys then repeat as presses alone, without a release between them, so a repeat can be
    // told from a new press.
    Bool supported = False;
    x11().xkb_set_detectable_auto_repeat(dpy(), True, &supported);
    m_num_lock = num_lock_mask(dpy());
    x11().sync(dpy(), False);
    m_thread = base::spawn_named("lumo-hotkeys", [this] { run(); }, m_log);
  }

  ~X11Hotkeys() override {
    m_stopping.store(true);
    wake();
    if (m_thread.joinable()) m_thread.join();
    unregister_all();
    ::close(m_wake);
  }

  Result<void> register_shortcut(const Accelerator& accelerator) override {
    const std::string label = accelerator_label(accelerator);
    const std::optional<KeySym> keysym = keysym_of(accelerator.key);
    std::lock_guard lock(m_mutex);
    const unsigned keycode = keysym && !m_x.dead() ? x11().keysym_to_keycode(dpy(), *keysym) : 0;
    if (m_x.dead()) return Error(fmt::format("the desktop's display is gone, so {} can't be taken", label));
    if (keycode == 0) return Error(fmt::format("{} has no key on this keyboard", label));
    const unsigned modifiers = x_modifiers(accelerator.modifiers);
    for (const Grab& grab : m_grabs)
      if (grab.keycode == keycode && grab.modifiers == modifiers) return {};
    const bool refused = m_x.refused([&] {
      for (unsigned variant : lock_variants())
        x11().grab_key(dpy(), int(keycode), modifiers | variant, m_x.root(), False, GrabModeAsync,
                       GrabModeAsync);
    });
    if (refused) ungrab(keycode, modifiers);
    // The sync may have read events into the queue, which the reading thread's wait can't see.
    wake();
    if (refused) return Error(fmt::format("another program holds {}", label));
    m_grabs.push_back(Grab{keycode, modifiers, accelerator});
    return {};
  }

  void unregister_all() override {
    std::lock_guard lock(m_mutex);
    for (const Grab& grab : m_grabs)
      ungrab(grab.keycode, grab.modifiers);
    m_grabs.clear();
    // A release after the grab is gone never comes here: its key must not stay down for good.
    m_down.clear();
    if (!m_x.dead()) x11().sync(dpy(), False);
    wake();
  }

 private:
  Display* dpy() const { return m_x.get(); }

  std::array<unsigned, 4> lock_variants() const {
    return {0u, unsigned(LockMask), m_num_lock, m_num_lock | unsigned(LockMask)};
  }

  // Under m_mutex.
  void ungrab(unsigned keycode, unsigned modifiers) {
    if (m_x.dead()) return;
    for (unsigned variant : lock_variants())
      x11().ungrab_key(dpy(), int(keycode), modifiers | variant, m_x.root());
  }

  void wake() {
    const std::uint64_t one = 1;
    // A full counter still wakes the loop.
    (void)!::write(m_wake, &one, sizeof one);
  }

  struct Delivery {
    Accelerator accelerator;
    ShortcutState state;
  };

  // Under m_mutex: what the event means for a taken shortcut, if anything.
  std::optional<Delivery> interpret(const XKeyEvent& key, bool press) {
    if (press) {
      // A held key repeats its press: only the first counts.
      for (const auto& [code, accelerator] : m_down)
        if (code == key.keycode) return std::nullopt;
      const unsigned modifiers = key.state & kShortcutMods;
      for (const Grab& grab : m_grabs)
        if (grab.keycode == key.keycode && grab.modifiers == modifiers) {
          m_down.emplace_back(key.keycode, grab.accelerator);
          return Delivery{grab.accelerator, ShortcutState::Pressed};
        }
      return std::nullopt;
    }
    // The release belongs to the press, whatever modifiers were let go first.
    auto it = std::find_if(m_down.begin(), m_down.end(), [&](const auto& down) { return down.first == key.keycode; });
    if (it == m_down.end()) return std::nullopt;
    Delivery delivery{std::move(it->second), ShortcutState::Released};
    m_down.erase(it);
    return delivery;
  }

  void run() {
    const int connection = [this] {
      std::lock_guard lock(m_mutex);
      return ConnectionNumber(dpy());
    }();
    std::array<pollfd, 2> fds{{{connection, POLLIN, 0}, {m_wake, POLLIN, 0}}};
    std::vector<Delivery> deliveries;
    while (!m_stopping.load()) {
      {
        std::lock_guard lock(m_mutex);
        if (m_x.dead()) {
          // Nothing is taken any more; a registration from now on is refused with the reason.
          m_log.line("[lumo] global shortcuts stopped: the display went away");
          break;
        }
        while (x11().pending(dpy()) > 0) {
          XEvent event;
          x11().next_event(dpy(), &event);
          if (event.type != KeyPress && event.type != KeyRelease) continue;
          if (auto delivery = interpret(event.xkey, event.type == KeyPress)) deliveries.push_back(std::move(*delivery));
        }
      }
      // The handler runs without the lock: it may register shortcuts again.
      for (const Delivery& delivery : deliveries)
        m_handler(delivery.accelerator, delivery.state);
      deliveries.clear();
      if (m_stopping.load()) break;
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
        m_log.line(fmt::format("[lumo] global shortcuts stopped: poll: {}", std::strerror(errno)));
        break;
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        // The count only wakes the loop: the stop flag and the queue say what to do.
        (void)!::read(m_wake, &count, sizeof count);
      }
    }
  }

  ShortcutHandler m_handler;
  base::Logger& m_log;
  // Xlib calls on this connection are made under m_mutex: the reading thread and the registering
  // threads share it.
  std::mutex m_mutex;
  X11Display m_x;
  int m_wake = -1;
  unsigned m_num_lock = 0;
  std::vector<Grab> m_grabs;
  // The keys whose press was delivered and whose release is still to come.
  std::vector<std::pair<unsigned, Accelerator>> m_down;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

}  // namespace

Result<std::unique_ptr<GlobalHotkeys>> make_x11_hotkeys(ShortcutHandler handler, base::Logger& log) {
  X11Display display = TRY(X11Display::open());
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return Error::from_errno("eventfd", "the global shortcuts", errno);
  return std::unique_ptr<GlobalHotkeys>(std::make_unique<X11Hotkeys>(std::move(handler), log, std::move(display), wake));
}

}  // namespace lumo::platform::detail
