#include "platform/detail/X11KeyCodes.h"

#include "platform/detail/X11Library.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <cstring>
#include <utility>

namespace lumo::platform::detail {

namespace {

struct SymbolCode {
  KeySym symbol;
  KeyCode code;
};

// Symbols that are not in one of the runs below.
// clang-format off
constexpr SymbolCode kSymbolCodes[] = {
    {XK_BackSpace, 8}, {XK_Tab, 9}, {XK_ISO_Left_Tab, 9}, {XK_Return, 13}, {XK_KP_Enter, 13},
    {XK_Pause, 19}, {XK_Caps_Lock, 20}, {XK_Escape, 27}, {XK_space, 32},
    {XK_Prior, 33}, {XK_Next, 34}, {XK_End, 35}, {XK_Home, 36},
    {XK_Left, 37}, {XK_Up, 38}, {XK_Right, 39}, {XK_Down, 40},
    {XK_Print, 44}, {XK_Insert, 45}, {XK_Delete, 46},
    {XK_Super_L, 91}, {XK_Super_R, 92}, {XK_Menu, 93},
    // The keypad: its digit keys name their cursor symbols first (Num Lock picks the digits).
    {XK_KP_Insert, 96}, {XK_KP_End, 97}, {XK_KP_Down, 98}, {XK_KP_Next, 99}, {XK_KP_Left, 100},
    {XK_KP_Begin, 101}, {XK_KP_Right, 102}, {XK_KP_Home, 103}, {XK_KP_Up, 104}, {XK_KP_Prior, 105},
    {XK_KP_Multiply, 106}, {XK_KP_Add, 107}, {XK_KP_Separator, 108}, {XK_KP_Subtract, 109},
    {XK_KP_Decimal, 110}, {XK_KP_Delete, 110}, {XK_KP_Divide, 111},
    {XK_Num_Lock, 144}, {XK_Scroll_Lock, 145},
    {XK_Shift_L, 160}, {XK_Shift_R, 161}, {XK_Control_L, 162}, {XK_Control_R, 163},
    {XK_Alt_L, 164}, {XK_Meta_L, 164}, {XK_Alt_R, 165}, {XK_Meta_R, 165}, {XK_ISO_Level3_Shift, 165},
    // Browser, volume, media and launch keys.
    {XF86XK_Back, 166}, {XF86XK_Forward, 167}, {XF86XK_Refresh, 168}, {XF86XK_Stop, 169},
    {XF86XK_Search, 170}, {XF86XK_Favorites, 171}, {XF86XK_HomePage, 172},
    {XF86XK_AudioMute, 173}, {XF86XK_AudioLowerVolume, 174}, {XF86XK_AudioRaiseVolume, 175},
    {XF86XK_AudioNext, 176}, {XF86XK_AudioPrev, 177}, {XF86XK_AudioStop, 178},
    {XF86XK_AudioPlay, 179}, {XF86XK_AudioPause, 179}, {XF86XK_Mail, 180}, {XF86XK_AudioMedia, 181},
    {XF86XK_MyComputer, 182}, {XF86XK_Calculator, 183},
    // The punctuation keys by their US places.
    {XK_semicolon, 186}, {XK_equal, 187}, {XK_comma, 188}, {XK_minus, 189}, {XK_period, 190},
    {XK_slash, 191}, {XK_grave, 192}, {XK_bracketleft, 219}, {XK_backslash, 220},
    {XK_bracketright, 221}, {XK_apostrophe, 222}, {XK_less, 226},
};
// clang-format on

// The server's own numbering of the keys F13 to F24 under the evdev key codes, which most
// keyboard maps give launcher and touchpad symbols instead (XF86Tools for F13): a key there is
// the F key it is, whatever it is called.
constexpr unsigned kEvdevF13 = 191;
constexpr unsigned kEvdevF24 = 202;

bool keycodes_are_evdev(Display* display) {
  XkbDescPtr keyboard = x11().xkb_get_map(display, 0, XkbUseCoreKbd);
  if (!keyboard) return false;
  bool evdev = false;
  if (x11().xkb_get_names(display, XkbKeycodesNameMask, keyboard) == Success && keyboard->names &&
      keyboard->names->keycodes != None) {
    if (char* name = x11().get_atom_name(display, keyboard->names->keycodes)) {
      evdev = std::strncmp(name, "evdev", 5) == 0;
      x11().free(name);
    }
  }
  x11().xkb_free_keyboard(keyboard, 0, True);
  return evdev;
}

}  // namespace

KeyCode key_code_of_symbol(KeySym symbol) {
  if (symbol >= XK_F1 && symbol <= XK_F24) return static_cast<KeyCode>(112 + (symbol - XK_F1));
  if (symbol >= XK_0 && symbol <= XK_9) return static_cast<KeyCode>(48 + (symbol - XK_0));
  if (symbol >= XK_a && symbol <= XK_z) return static_cast<KeyCode>(65 + (symbol - XK_a));
  if (symbol >= XK_A && symbol <= XK_Z) return static_cast<KeyCode>(65 + (symbol - XK_A));
  if (symbol >= XK_KP_0 && symbol <= XK_KP_9) return static_cast<KeyCode>(96 + (symbol - XK_KP_0));
  for (const SymbolCode& entry : kSymbolCodes)
    if (entry.symbol == symbol) return entry.code;
  return 0;
}

bool key_code_matches(KeyCode wanted, KeyCode actual) {
  if (wanted == actual) return true;
  switch (wanted) {
    case 16:
      return actual == 160 || actual == 161;
    case 17:
      return actual == 162 || actual == 163;
    case 18:
      return actual == 164 || actual == 165;
    case 91:
      return actual == 92;
    default:
      return false;
  }
}

void X11KeyTable::read(Display* display) {
  m_codes.fill(0);
  int low = 0, high = 0;
  x11().display_keycodes(display, &low, &high);
  const bool evdev = keycodes_are_evdev(display);
  for (int keycode = low; keycode <= high && keycode < static_cast<int>(m_codes.size()); ++keycode) {
    const auto key = static_cast<unsigned>(keycode);
    KeyCode code =
        key_code_of_symbol(x11().xkb_keycode_to_keysym(display, static_cast<::KeyCode>(keycode), 0, 0));
    if (code == 0 && evdev && key >= kEvdevF13 && key <= kEvdevF24) code = 124 + (key - kEvdevF13);
    m_codes[key] = code;
  }
}

}  // namespace lumo::platform::detail
