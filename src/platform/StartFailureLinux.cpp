#include "platform/StartFailure.h"

#include "base/Log.h"
#include "platform/Environment.h"

#include <dlfcn.h>

namespace lumo::platform {

namespace {

// The few GTK 3 entries the message box needs, declared here so that the program does not link
// GTK for a box it shows at most once.
using GtkInitCheck = int (*)(int*, char***);
using GtkMessageDialogNew = void* (*)(void*, int, int, int, const char*, ...);
using GtkWindowSetTitle = void (*)(void*, const char*);
using GtkWindowSetKeepAbove = void (*)(void*, int);
using GtkDialogRun = int (*)(void*);
using GtkWidgetDestroy = void (*)(void*);
using GtkEventsPending = int (*)();
using GtkMainIteration = int (*)();

constexpr int kDialogModal = 1;
constexpr int kMessageError = 3;
constexpr int kButtonsOk = 1;

template <typename T>
T gtk_entry(void* library, const char* name) {
  return reinterpret_cast<T>(::dlsym(library, name));
}

// False when GTK can't show it (no library, no display connection).
bool show_gtk_message_box(const std::string& text) {
  void* gtk = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!gtk) return false;
  auto init_check = gtk_entry<GtkInitCheck>(gtk, "gtk_init_check");
  auto dialog_new = gtk_entry<GtkMessageDialogNew>(gtk, "gtk_message_dialog_new");
  auto set_title = gtk_entry<GtkWindowSetTitle>(gtk, "gtk_window_set_title");
  auto keep_above = gtk_entry<GtkWindowSetKeepAbove>(gtk, "gtk_window_set_keep_above");
  auto run = gtk_entry<GtkDialogRun>(gtk, "gtk_dialog_run");
  auto destroy = gtk_entry<GtkWidgetDestroy>(gtk, "gtk_widget_destroy");
  auto pending = gtk_entry<GtkEventsPending>(gtk, "gtk_events_pending");
  auto iteration = gtk_entry<GtkMainIteration>(gtk, "gtk_main_iteration");
  if (!init_check || !dialog_new || !set_title || !keep_above || !run || !destroy || !pending || !iteration)
    return false;
  if (!init_check(nullptr, nullptr)) return false;
  // The text goes in as an argument, never as the format.
  void* dialog = dialog_new(nullptr, kDialogModal, kMessageError, kButtonsOk, "%s", text.c_str());
  if (!dialog) return false;
  set_title(dialog, "Lumo");
  keep_above(dialog, 1);
  run(dialog);
  destroy(dialog);
  while (pending()) iteration();
  // GTK stays loaded: it can't be unloaded once initialised.
  return true;
}

}  // namespace

std::string start_failure_text(std::string_view error) {
  std::string text = "Lumo couldn't start: ";
  text += error;
  text += "\n\nTry opening it again in a minute. If it still doesn't start, restarting your computer usually helps.";
  return text;
}

void show_start_failure(std::string_view error, base::Logger& log) {
  const std::string text = start_failure_text(error);
  if (has_display() && show_gtk_message_box(text)) return;
  log.line(text);
}

}  // namespace lumo::platform
