#include "shell/detail/GtkToolStyle.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <initializer_list>
#include <vector>

namespace lumo::shell::detail {

namespace {

// The atoms of `wanted` that the window's _NET_WM_STATE lacks.
std::vector<Atom> missing_states(Display* display, Window window, Atom state,
                                 std::initializer_list<Atom> wanted) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> missing(wanted);
  if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (type == XA_ATOM && format == 32) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i)
        std::erase(missing, atoms[i]);
    }
    XFree(data);
  }
  return missing;
}

}  // namespace

void reassert_tool_style(GtkWidget* widget) {
  GdkWindow* native = gtk_widget_get_window(widget);
  if (!native || !GDK_IS_X11_WINDOW(native)) return;
  Display* display = GDK_WINDOW_XDISPLAY(native);
  const Window window = GDK_WINDOW_XID(native);
  const Atom skip_taskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
  const Atom skip_pager = XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False);
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  std::vector<Atom> missing = missing_states(display, window, state, {skip_taskbar, skip_pager});
  XWindowAttributes attributes{};
  const bool unmanaged = XGetWindowAttributes(display, window, &attributes) && attributes.override_redirect;
  if (!missing.empty() && (unmanaged || !gtk_widget_get_mapped(widget))) {
    // No window manager keeps the state of an unmanaged (or unmapped) window: it is written.
    XChangeProperty(display, window, state, XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<unsigned char*>(missing.data()), static_cast<int>(missing.size()));
  } else if (!missing.empty()) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = state;
    message.xclient.format = 32;
    message.xclient.data.l[0] = 1;  // add
    message.xclient.data.l[1] = static_cast<long>(skip_taskbar);
    message.xclient.data.l[2] = static_cast<long>(skip_pager);
    message.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &message);
  }
  if (XWMHints* hints = XGetWMHints(display, window)) {
    if (!(hints->flags & InputHint) || hints->input) {
      hints->flags |= InputHint;
      hints->input = False;
      XSetWMHints(display, window, hints);
    }
    XFree(hints);
  }
}

void watch_tool_style(GtkWidget* window) {
  // GTK hears every property change of its toplevels.
  gtk_widget_add_events(window, GDK_PROPERTY_CHANGE_MASK);
  g_signal_connect(window, "property-notify-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventProperty* event, gpointer) -> gboolean {
                     const gchar* name = gdk_atom_name(event->atom);
                     const bool watched =
                         name && (g_str_equal(name, "_NET_WM_STATE") || g_str_equal(name, "WM_HINTS"));
                     g_free(const_cast<gchar*>(name));
                     if (watched) reassert_tool_style(widget);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     reassert_tool_style(widget);
                     return FALSE;
                   }),
                   nullptr);
}

}  // namespace lumo::shell::detail
