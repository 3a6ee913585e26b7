// The tool style of a desktop window (off the taskbar and pager, and no input focus) as the X
// server keeps it: the window manager and GTK rewrite a window's state and hints, and the style is
// put back wherever they took it off. In the GTK module (GtkModule.h).
#pragma once

typedef struct _GtkWidget GtkWidget;

namespace lumo::shell::detail {

// Puts the tool style back where anything took it off: off the taskbar and pager (asked of the
// window manager, which owns _NET_WM_STATE once the window is mapped) and no input focus.
void reassert_tool_style(GtkWidget* widget);

// Puts the style back whenever the toplevel `window`'s state or its hints were written, by
// whoever wrote them, and on every map. Once for each window.
void watch_tool_style(GtkWidget* window);

}  // namespace lumo::shell::detail
