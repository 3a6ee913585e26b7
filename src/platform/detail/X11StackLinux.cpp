#include "platform/detail/X11Stack.h"

#include <algorithm>

namespace lumo::platform::detail {

namespace {

records::R outer(int x, int y, int width, int height, int border) {
  return {x, y, width + 2 * border, height + 2 * border};
}

}  // namespace

void X11Stack::reset(std::vector<TopLevel> bottom_to_top) {
  m_windows = std::move(bottom_to_top);
  m_valid = true;
}

const TopLevel* X11Stack::find(Window id) const {
  auto it = std::find_if(m_windows.begin(), m_windows.end(),
                         [&](const TopLevel& w) { return w.id == id; });
  return it == m_windows.end() ? nullptr : &*it;
}

TopLevel* X11Stack::find_mutable(Window id) {
  return const_cast<TopLevel*>(std::as_const(*this).find(id));
}

void X11Stack::erase(Window id) {
  std::erase_if(m_windows, [&](const TopLevel& w) { return w.id == id; });
}

void X11Stack::restack(Window id, Window sibling) {
  auto it = std::find_if(m_windows.begin(), m_windows.end(),
                         [&](const TopLevel& w) { return w.id == id; });
  if (it == m_windows.end()) return;
  TopLevel moved = *it;
  m_windows.erase(it);
  if (sibling == None) {
    m_windows.insert(m_windows.begin(), moved);
    return;
  }
  auto below = std::find_if(m_windows.begin(), m_windows.end(),
                            [&](const TopLevel& w) { return w.id == sibling; });
  if (below == m_windows.end()) {
    // A sibling we never saw: the mirror is out of step with the server.
    m_windows.push_back(moved);
    m_valid = false;
    return;
  }
  m_windows.insert(below + 1, moved);
}

bool X11Stack::apply(const XEvent& event, Window root) {
  switch (event.type) {
    case CreateNotify: {
      const XCreateWindowEvent& e = event.xcreatewindow;
      if (e.parent != root) return false;
      erase(e.window);
      // New windows start on top of their siblings, unmapped.
      // Whether it draws anything (input-only or not) is not in the event.
      m_windows.push_back({e.window, outer(e.x, e.y, e.width, e.height, e.border_width), false,
                           e.override_redirect != False, false, false});
      return true;
    }
    case DestroyNotify: {
      const XDestroyWindowEvent& e = event.xdestroywindow;
      if (e.event != root) return false;
      erase(e.window);
      return true;
    }
    case ReparentNotify: {
      const XReparentEvent& e = event.xreparent;
      if (e.event != root) return false;
      if (e.parent == root) {
        // Back on the root (its window manager quit): its size is not in the event.
        m_valid = false;
      } else {
        erase(e.window);
      }
      return true;
    }
    case ConfigureNotify: {
      const XConfigureEvent& e = event.xconfigure;
      if (e.event != root || e.window == root) return false;
      TopLevel* w = find_mutable(e.window);
      if (!w) {
        m_valid = false;
        return true;
      }
      w->rect = outer(e.x, e.y, e.width, e.height, e.border_width);
      w->override_redirect = e.override_redirect != False;
      restack(e.window, e.above);
      return true;
    }
    case MapNotify:
    case UnmapNotify: {
      Window event_window = event.type == MapNotify ? event.xmap.event : event.xunmap.event;
      Window window = event.type == MapNotify ? event.xmap.window : event.xunmap.window;
      // A client's own synthetic notice (ICCCM withdrawal) says nothing about the mirror.
      if (event_window != root || event.xany.send_event) return false;
      TopLevel* w = find_mutable(window);
      if (!w) {
        m_valid = false;
        return true;
      }
      w->mapped = event.type == MapNotify;
      return true;
    }
    case CirculateNotify: {
      const XCirculateEvent& e = event.xcirculate;
      if (e.event != root) return false;
      auto it = std::find_if(m_windows.begin(), m_windows.end(),
                             [&](const TopLevel& w) { return w.id == e.window; });
      if (it == m_windows.end()) return true;
      TopLevel moved = *it;
      m_windows.erase(it);
      if (e.place == PlaceOnTop) {
        m_windows.push_back(moved);
      } else {
        m_windows.insert(m_windows.begin(), moved);
      }
      return true;
    }
    case GravityNotify: {
      const XGravityEvent& e = event.xgravity;
      if (e.event != root) return false;
      if (TopLevel* w = find_mutable(e.window)) {
        w->rect.x = e.x;
        w->rect.y = e.y;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace lumo::platform::detail
