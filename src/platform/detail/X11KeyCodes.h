// X keys in the talk key's numbering (the Windows virtual-key codes the setting stores): each key
// code of the server by the first symbol its keyboard map gives it, so that the shifted or
// second-layout symbols of a key never change its number.
#pragma once

#include "platform/KeyInput.h"

#include <X11/Xlib.h>
#include <array>

namespace lumo::platform::detail {

// The code of a key symbol; 0 for a symbol that has none.
KeyCode key_code_of_symbol(KeySym symbol);

// Whether a key of code `actual` counts as `wanted`: the same code, or `wanted` is the generic
// Shift (16), Ctrl (17), Alt (18) or Windows key (91) and `actual` one of its sides.
bool key_code_matches(KeyCode wanted, KeyCode actual);

// Every key code of one connection's keyboard in the talk key's numbering.
class X11KeyTable {
 public:
  // Reads the keyboard map again (at the start and after every mapping change).
  void read(Display* display);
  KeyCode code(unsigned keycode) const { return keycode < m_codes.size() ? m_codes[keycode] : 0; }

 private:
  std::array<KeyCode, 256> m_codes{};
};

}  // namespace lumo::platform::detail
