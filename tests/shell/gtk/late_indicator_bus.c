// Preloaded into the tray's test: the indicator library's own request for the session bus is
// answered 1.5 s late, after its watch for the host has found the host. A loaded machine does so
// now and then: GLib answers each request on a worker thread, in either order.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gio/gio.h>
#include <string.h>

typedef void (*BusGet)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);

typedef struct {
  GAsyncReadyCallback callback;
  gpointer data;
  GObject* source;
  GAsyncResult* result;
} LateAnswer;

static gboolean answer_now(gpointer held) {
  LateAnswer* late = held;
  late->callback(late->source, late->result, late->data);
  g_object_unref(late->result);
  g_free(late);
  return G_SOURCE_REMOVE;
}

static void answered(GObject* source, GAsyncResult* result, gpointer held) {
  LateAnswer* late = held;
  late->source = source;
  late->result = g_object_ref(result);
  g_timeout_add(1500, answer_now, late);
}

static int asked_by_the_indicator_library(GAsyncReadyCallback callback) {
  Dl_info info;
  return dladdr((void*)callback, &info) && info.dli_fname && strstr(info.dli_fname, "appindicator");
}

void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  static BusGet glib_bus_get;
  if (!glib_bus_get) glib_bus_get = (BusGet)dlsym(RTLD_NEXT, "g_bus_get");
  if (!asked_by_the_indicator_library(callback)) {
    glib_bus_get(type, cancellable, callback, data);
    return;
  }
  LateAnswer* late = g_new0(LateAnswer, 1);
  late->callback = callback;
  late->data = data;
  glib_bus_get(type, cancellable, answered, late);
}
