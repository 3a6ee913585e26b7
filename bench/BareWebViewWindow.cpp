// The plainest GTK 3 + WebKitGTK program that shows a page: one window of the notch bar's size,
// titled as the app's windows are, with one web view loading the page at argv[1] (an address or
// a file). It prints "shown" once the window is mapped and ends on SIGTERM or SIGINT, closing its
// window first, as the app does. The yardstick of the app's start to its first window and of its
// quit.
#include <cstdio>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// The window goes, and with it the loop (its "destroy" ends the loop).
gboolean close_window(gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <page address or file>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_unix_signal_add(SIGTERM, close_window, window);
  g_unix_signal_add(SIGINT, close_window, window);
  gtk_window_set_title(GTK_WINDOW(window), "Lumo");
  gtk_window_set_default_size(GTK_WINDOW(window), 222, 40);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     std::puts("shown");
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  const char* page = argv[1];
  if (g_str_has_prefix(page, "http:") || g_str_has_prefix(page, "https:") ||
      g_str_has_prefix(page, "file:")) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page);
  } else {
    gchar* uri = g_filename_to_uri(page, nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri ? uri : "about:blank");
    g_free(uri);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
