// Xlib and the X extensions the desktop layer uses, loaded when it first opens the display rather
// than with the program: a start without a display (lumo --headless, a helper tool, a second
// start handing over) maps none of them or of the libraries under them (xcb, Xau, Xdmcp, Xrender,
// libbsd). Every Xlib call of the layer goes through this table; the macros of Xlib's headers
// (DefaultScreen, XDestroyImage, XISetMask, ...) read the structures the calls give.
#pragma once

#include "base/Result.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/shape.h>

namespace lumo::platform::detail {

// The entries the layer calls, each named as the library's own function in snake case without its
// "X" (an extension's keeps its short prefix: rr_, xi_, shm_, shape_, screen_saver_, xkb_).
struct X11Library {
  // Xlib's own (libX11), with its keyboard extension and its UTF-8 texts.
  decltype(&::XChangeProperty) change_property;
  decltype(&::XCloseDisplay) close_display;
  decltype(&::XDisplayKeycodes) display_keycodes;
  decltype(&::XFlush) flush;
  decltype(&::XFree) free;
  decltype(&::XFreeEventData) free_event_data;
  decltype(&::XFreeModifiermap) free_modifiermap;
  decltype(&::XFreeStringList) free_string_list;
  decltype(&::XGetAtomName) get_atom_name;
  decltype(&::XGetClassHint) get_class_hint;
  decltype(&::XGetEventData) get_event_data;
  decltype(&::XGetGeometry) get_geometry;
  decltype(&::XGetImage) get_image;
  decltype(&::XGetInputFocus) get_input_focus;
  decltype(&::XGetModifierMapping) get_modifier_mapping;
  decltype(&::XGetPointerMapping) get_pointer_mapping;
  decltype(&::XGetTextProperty) get_text_property;
  decltype(&::XGetTransientForHint) get_transient_for_hint;
  decltype(&::XGetWMNormalHints) get_wm_normal_hints;
  decltype(&::XGetWindowAttributes) get_window_attributes;
  decltype(&::XGetWindowProperty) get_window_property;
  decltype(&::XGrabButton) grab_button;
  decltype(&::XGrabKey) grab_key;
  decltype(&::XInternAtom) intern_atom;
  decltype(&::XInternAtoms) intern_atoms;
  decltype(&::XKeysymToKeycode) keysym_to_keycode;
  decltype(&::XMapWindow) map_window;
  decltype(&::XMoveResizeWindow) move_resize_window;
  decltype(&::XMoveWindow) move_window;
  decltype(&::XNextEvent) next_event;
  decltype(&::XOpenDisplay) open_display;
  decltype(&::XPending) pending;
  decltype(&::XQueryExtension) query_extension;
  decltype(&::XQueryKeymap) query_keymap;
  decltype(&::XQueryPointer) query_pointer;
  decltype(&::XQueryTree) query_tree;
  decltype(&::XRaiseWindow) raise_window;
  decltype(&::XRefreshKeyboardMapping) refresh_keyboard_mapping;
  decltype(&::XResizeWindow) resize_window;
  decltype(&::XSelectInput) select_input;
  decltype(&::XSendEvent) send_event;
  decltype(&::XSetErrorHandler) set_error_handler;
  decltype(&::XSetIOErrorExitHandler) set_io_error_exit_handler;
  decltype(&::XSetIOErrorHandler) set_io_error_handler;
  decltype(&::XSetInputFocus) set_input_focus;
  decltype(&::XSync) sync;
  decltype(&::XTranslateCoordinates) translate_coordinates;
  decltype(&::XUngrabButton) ungrab_button;
  decltype(&::XUngrabKey) ungrab_key;
  decltype(&::XUnlockDisplay) unlock_display;
  decltype(&::XWithdrawWindow) withdraw_window;
  decltype(&::XkbFreeKeyboard) xkb_free_keyboard;
  decltype(&::XkbGetMap) xkb_get_map;
  decltype(&::XkbGetNames) xkb_get_names;
  decltype(&::XkbKeycodeToKeysym) xkb_keycode_to_keysym;
  decltype(&::XkbSetDetectableAutoRepeat) xkb_set_detectable_auto_repeat;
  decltype(&::Xutf8TextPropertyToTextList) utf8_text_property_to_text_list;
  // RandR (libXrandr).
  decltype(&::XRRFreeMonitors) rr_free_monitors;
  decltype(&::XRRGetMonitors) rr_get_monitors;
  decltype(&::XRRQueryExtension) rr_query_extension;
  decltype(&::XRRSelectInput) rr_select_input;
  decltype(&::XRRUpdateConfiguration) rr_update_configuration;
  // XInput 2 (libXi).
  decltype(&::XIAllowEvents) xi_allow_events;
  decltype(&::XIFreeDeviceInfo) xi_free_device_info;
  decltype(&::XIGetClientPointer) xi_get_client_pointer;
  decltype(&::XIGrabButton) xi_grab_button;
  decltype(&::XIGrabKeycode) xi_grab_keycode;
  decltype(&::XIQueryDevice) xi_query_device;
  decltype(&::XIQueryPointer) xi_query_pointer;
  decltype(&::XIQueryVersion) xi_query_version;
  decltype(&::XISelectEvents) xi_select_events;
  decltype(&::XIUngrabButton) xi_ungrab_button;
  decltype(&::XIUngrabKeycode) xi_ungrab_keycode;
  // The shape and shared-memory extensions (libXext).
  decltype(&::XShapeGetRectangles) shape_get_rectangles;
  decltype(&::XShapeQueryExtension) shape_query_extension;
  decltype(&::XShapeSelectInput) shape_select_input;
  decltype(&::XShmAttach) shm_attach;
  decltype(&::XShmCreateImage) shm_create_image;
  decltype(&::XShmDetach) shm_detach;
  decltype(&::XShmGetImage) shm_get_image;
  decltype(&::XShmQueryExtension) shm_query_extension;
  // The screen saver's (libXss).
  decltype(&::XScreenSaverAllocInfo) screen_saver_alloc_info;
  decltype(&::XScreenSaverQueryExtension) screen_saver_query_extension;
  decltype(&::XScreenSaverQueryInfo) screen_saver_query_info;
};

// Loads the libraries once for the process; fails, every time, when the system lacks one that works.
Result<const X11Library*> x11_library();
// The loaded libraries: only for code that runs once a connection exists (X11Display::open loads
// them before it opens the display).
const X11Library& x11();

}  // namespace lumo::platform::detail
