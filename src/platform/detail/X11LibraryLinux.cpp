#include "platform/detail/X11Library.h"

#include "base/Assert.h"
#include "platform/SharedLibrary.h"

#include <fmt/format.h>

namespace lumo::platform::detail {

namespace {

// Each library by the soname this build's headers belong to.
Result<X11Library> load_x11() {
  X11Library table{};
  const SharedLibrary x11 = TRY(SharedLibrary::open_system("libX11.so.6"));
  TRY(x11.bind("XChangeProperty", table.change_property));
  TRY(x11.bind("XCloseDisplay", table.close_display));
  TRY(x11.bind("XDisplayKeycodes", table.display_keycodes));
  TRY(x11.bind("XFlush", table.flush));
  TRY(x11.bind("XFree", table.free));
  TRY(x11.bind("XFreeEventData", table.free_event_data));
  TRY(x11.bind("XFreeModifiermap", table.free_modifiermap));
  TRY(x11.bind("XFreeStringList", table.free_string_list));
  TRY(x11.bind("XGetAtomName", table.get_atom_name));
  TRY(x11.bind("XGetClassHint", table.get_class_hint));
  TRY(x11.bind("XGetEventData", table.get_event_data));
  TRY(x11.bind("XGetGeometry", table.get_geometry));
  TRY(x11.bind("XGetImage", table.get_image));
  TRY(x11.bind("XGetInputFocus", table.get_input_focus));
  TRY(x11.bind("XGetModifierMapping", table.get_modifier_mapping));
  TRY(x11.bind("XGetPointerMapping", table.get_pointer_mapping));
  TRY(x11.bind("XGetTextProperty", table.get_text_property));
  TRY(x11.bind("XGetTransientForHint", table.get_transient_for_hint));
  TRY(x11.bind("XGetWMNormalHints", table.get_wm_normal_hints));
  TRY(x11.bind("XGetWindowAttributes", table.get_window_attributes));
  TRY(x11.bind("XGetWindowProperty", table.get_window_property));
  TRY(x11.bind("XGrabButton", table.grab_button));
  TRY(x11.bind("XGrabKey", table.grab_key));
  TRY(x11.bind("XInternAtom", table.intern_atom));
  TRY(x11.bind("XInternAtoms", table.intern_atoms));
  TRY(x11.bind("XKeysymToKeycode", table.keysym_to_keycode));
  TRY(x11.bind("XMapWindow", table.map_window));
  TRY(x11.bind("XMoveResizeWindow", table.move_resize_window));
  TRY(x11.bind("XMoveWindow", table.move_window));
  TRY(x11.bind("XNextEvent", table.next_event));
  TRY(x11.bind("XOpenDisplay", table.open_display));
  TRY(x11.bind("XPending", table.pending));
  TRY(x11.bind("XQueryExtension", table.query_extension));
  TRY(x11.bind("XQueryKeymap", table.query_keymap));
  TRY(x11.bind("XQueryPointer", table.query_pointer));
  TRY(x11.bind("XQueryTree", table.query_tree));
  TRY(x11.bind("XRaiseWindow", table.raise_window));
  TRY(x11.bind("XRefreshKeyboardMapping", table.refresh_keyboard_mapping));
  TRY(x11.bind("XResizeWindow", table.resize_window));
  TRY(x11.bind("XSelectInput", table.select_input));
  TRY(x11.bind("XSendEvent", table.send_event));
  TRY(x11.bind("XSetErrorHandler", table.set_error_handler));
  TRY(x11.bind("XSetIOErrorExitHandler", table.set_io_error_exit_handler));
  TRY(x11.bind("XSetIOErrorHandler", table.set_io_error_handler));
  TRY(x11.bind("XSetInputFocus", table.set_input_focus));
  TRY(x11.bind("XSync", table.sync));
  TRY(x11.bind("XTranslateCoordinates", table.translate_coordinates));
  TRY(x11.bind("XUngrabButton", table.ungrab_button));
  TRY(x11.bind("XUngrabKey", table.ungrab_key));
  TRY(x11.bind("XUnlockDisplay", table.unlock_display));
  TRY(x11.bind("XWithdrawWindow", table.withdraw_window));
  TRY(x11.bind("XkbFreeKeyboard", table.xkb_free_keyboard));
  TRY(x11.bind("XkbGetMap", table.xkb_get_map));
  TRY(x11.bind("XkbGetNames", table.xkb_get_names));
  TRY(x11.bind("XkbKeycodeToKeysym", table.xkb_keycode_to_keysym));
  TRY(x11.bind("XkbSetDetectableAutoRepeat", table.xkb_set_detectable_auto_repeat));
  TRY(x11.bind("Xutf8TextPropertyToTextList", table.utf8_text_property_to_text_list));
  const SharedLibrary randr = TRY(SharedLibrary::open_system("libXrandr.so.2"));
  TRY(randr.bind("XRRFreeMonitors", table.rr_free_monitors));
  TRY(randr.bind("XRRGetMonitors", table.rr_get_monitors));
  TRY(randr.bind("XRRQueryExtension", table.rr_query_extension));
  TRY(randr.bind("XRRSelectInput", table.rr_select_input));
  TRY(randr.bind("XRRUpdateConfiguration", table.rr_update_configuration));
  const SharedLibrary input = TRY(SharedLibrary::open_system("libXi.so.6"));
  TRY(input.bind("XIAllowEvents", table.xi_allow_events));
  TRY(input.bind("XIFreeDeviceInfo", table.xi_free_device_info));
  TRY(input.bind("XIGetClientPointer", table.xi_get_client_pointer));
  TRY(input.bind("XIGrabButton", table.xi_grab_button));
  TRY(input.bind("XIGrabKeycode", table.xi_grab_keycode));
  TRY(input.bind("XIQueryDevice", table.xi_query_device));
  TRY(input.bind("XIQueryPointer", table.xi_query_pointer));
  TRY(input.bind("XIQueryVersion", table.xi_query_version));
  TRY(input.bind("XISelectEvents", table.xi_select_events));
  TRY(input.bind("XIUngrabButton", table.xi_ungrab_button));
  TRY(input.bind("XIUngrabKeycode", table.xi_ungrab_keycode));
  const SharedLibrary ext = TRY(SharedLibrary::open_system("libXext.so.6"));
  TRY(ext.bind("XShapeGetRectangles", table.shape_get_rectangles));
  TRY(ext.bind("XShapeQueryExtension", table.shape_query_extension));
  TRY(ext.bind("XShapeSelectInput", table.shape_select_input));
  TRY(ext.bind("XShmAttach", table.shm_attach));
  TRY(ext.bind("XShmCreateImage", table.shm_create_image));
  TRY(ext.bind("XShmDetach", table.shm_detach));
  TRY(ext.bind("XShmGetImage", table.shm_get_image));
  TRY(ext.bind("XShmQueryExtension", table.shm_query_extension));
  const SharedLibrary saver = TRY(SharedLibrary::open_system("libXss.so.1"));
  TRY(saver.bind("XScreenSaverAllocInfo", table.screen_saver_alloc_info));
  TRY(saver.bind("XScreenSaverQueryExtension", table.screen_saver_query_extension));
  TRY(saver.bind("XScreenSaverQueryInfo", table.screen_saver_query_info));
  return table;
}

const Result<X11Library>& loaded_x11() {
  // The process's one copy, set once under the initialisation's own lock and never changed after.
  static const Result<X11Library> library = load_x11();
  return library;
}

}  // namespace

Result<const X11Library*> x11_library() {
  const Result<X11Library>& library = loaded_x11();
  if (!library) return Error(fmt::format("Can't load the X11 libraries: {}", library.error().message()));
  return &*library;
}

const X11Library& x11() {
  const Result<X11Library>& library = loaded_x11();
  LUMO_ASSERT(library.has_value(), "the X11 libraries are used before a display was opened");
  return *library;
}

}  // namespace lumo::platform::detail
