// A mirror of the root window's children in stacking order, kept up to date from the events of
// the root's substructure, so that walking the stacking order asks the server nothing.
#pragma once

#include "records/WindowPlacement.h"

#include <X11/Xlib.h>

#include <vector>

namespace lumo::platform::detail {

struct TopLevel {
  Window id = 0;
  records::R rect;  // the outer rectangle, border included
  bool mapped = false;
  bool override_redirect = false;
  bool input_only = false;
  bool known = true;  // false until its class (input-only or not) has been read

  bool operator==(const TopLevel&) const = default;
};

class X11Stack {
 public:
  // Starts over from a full listing, bottom first.
  void reset(std::vector<TopLevel> bottom_to_top);
  // The next read must list the children again (a change the events cannot express).
  void invalidate() { m_valid = false; }
  bool valid() const { return m_valid; }

  // Applies one event; answers whether it touched a child of `root`.
  bool apply(const XEvent& event, Window root);

  const std::vector<TopLevel>& bottom_to_top() const { return m_windows; }
  const TopLevel* find(Window id) const;
  // For filling in what the events leave out.
  TopLevel* find_mutable(Window id);
  void erase(Window id);

 private:
  // Places `id` directly above `sibling` (None: at the bottom).
  void restack(Window id, Window sibling);

  std::vector<TopLevel> m_windows;
  bool m_valid = false;
};

}  // namespace lumo::platform::detail
