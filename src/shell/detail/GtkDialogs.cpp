/*
 * Turns a page's dialog request into a non-blocking GTK message box or file chooser and passes the
 * outcome to a callback. show_dialog_over() builds the widget, makes it modal and ties a
 * ShownDialog to it as object data before presenting it. From then on GTK's signals drive the
 * rest: a response is turned into a DialogChoice, and destruction without one counts as a cancel.
 * end_dialogs_of() finds the open dialogs by that same object data and destroys them, so they
 * answer along the same path.
 */
#include "shell/detail/GtkDialogs.h"

#include <fmt/format.h>

#include <gtk/gtk.h>
#include <string>
#include <utility>
#include <vector>

namespace lumo::shell::detail {

namespace {

// One dialog on screen. It answers exactly once: with the user's response, or as cancelled when
// the dialog goes away without one (its window closed, the shell ending).
class ShownDialog {
 public:
  explicit ShownDialog(DialogDone done) : m_done(std::move(done)) {}

  // The callback is moved out and the member cleared before the call, so a signal that arrives
  // while `done` runs finds nothing left to answer. The explicit null matters because a moved-from
  // callable need not test as empty.
  void answer(Result<DialogChoice> choice) {
    if (!m_done) return;
    DialogDone done = std::move(m_done);
    m_done = nullptr;
    done(std::move(choice));
  }

  // The widget owns the ShownDialog: GTK deletes it when the dialog is finalized, which comes
  // after "destroy", so both handlers can still look it up. Code that needs the answer must not
  // keep a pointer to it.
  static void attach(GtkWidget* dialog, DialogDone done) {
    g_object_set_data_full(G_OBJECT(dialog), "lumo-dialog", new ShownDialog(std::move(done)),
                           [](gpointer data) { delete static_cast<ShownDialog*>(data); });
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
    g_signal_connect(dialog, "destroy",
                     G_CALLBACK(+[](GtkWidget* widget, gpointer) { of(widget)->answer(DialogChoice{}); }),
                     nullptr);
  }

 private:
  static ShownDialog* of(GtkWidget* dialog) {
    return static_cast<ShownDialog*>(g_object_get_data(G_OBJECT(dialog), "lumo-dialog"));
  }

  // A response other than accept or OK, including the one GTK sends when the window is closed,
  // leaves `accepted` false and `paths` empty.
  static void on_response(GtkDialog* dialog, int response, gpointer) {
    DialogChoice choice;
    choice.accepted = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK;
    if (choice.accepted && GTK_IS_FILE_CHOOSER(dialog)) {
      // Local paths only: a file the chooser shows from elsewhere has none and is left out.
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* file = files; file; file = file->next)
        choice.paths.emplace_back(static_cast<const char*>(file->data));
      // The chooser hands over both the list and its strings, so both are freed here once the
      // paths are copied.
      g_slist_free_full(files, g_free);
      // Accepting with no usable path is reported as a cancel, so an accepted file choice has at
      // least one path.
      choice.accepted = !choice.paths.empty();
    }
    of(GTK_WIDGET(dialog))->answer(std::move(choice));
    // GTK leaves a dialog on screen after its response. Destroying it fires "destroy", whose
    // cancel is ignored because the answer above has already used up the callback.
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }

  DialogDone m_done;
};

// "png" as the glob "*.[pP][nN][gG]", so a filter takes the extension in any case.
std::string extension_pattern(const std::string& extension) {
  // "*" or an empty extension matches every file, including names without a dot.
  if (extension == "*" || extension.empty()) return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    // Digits, dots and other characters without case are the same both ways and need no bracket
    // pair: "mp3" becomes "*.[mM][pP]3".
    if (lower == upper) {
      // Glob specials stand for themselves.
      if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
      pattern += c;
    } else {
      pattern += fmt::format("[{}{}]", lower, upper);
    }
  }
  return pattern;
}

GtkWidget* file_chooser(GtkWindow* parent, const DialogRequest& request) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = "Open";
  const char* accept = "_Open";
  if (request.kind == DialogKind::Save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    title = "Save";
    accept = "_Save";
  } else if (request.directory) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    title = "Choose a folder";
    accept = "_Select";
  }
  if (!request.title.empty()) title = request.title.c_str();
  // The accept button must send a response that on_response() counts as accepted, whatever its
  // label says.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  accept, GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.kind == DialogKind::Open) gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (request.kind == DialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

  for (const DialogFilter& wanted : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const std::string& extension : wanted.extensions)
      gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }

  // The starting place: a folder, or (to save) a file name, with or without its folder. Without
  // a folder that is there the chooser starts in the home folder: GTK's own start is the
  // program's working folder, which means nothing to the user.
  const std::string& start = request.default_path;
  std::string folder;
  if (!start.empty()) {
    if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
      folder = start;
    } else if (request.kind == DialogKind::Save) {
      // "/data/out/a.txt" splits into the folder "/data/out/" and the name "a.txt"; a bare "a.txt"
      // gives only a name. The name is still suggested when its folder does not exist, and the
      // chooser then opens in the home folder.
      std::size_t slash = start.rfind('/');
      std::string parent = slash == std::string::npos ? "" : start.substr(0, slash + 1);
      std::string name = slash == std::string::npos ? start : start.substr(slash + 1);
      if (!parent.empty() && g_file_test(parent.c_str(), G_FILE_TEST_IS_DIR)) folder = parent;
      if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
    }
  }
  if (folder.empty()) folder = g_get_home_dir();
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  return dialog;
}

GtkWidget* message_box(GtkWindow* parent, const DialogRequest& request) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (request.look == "warning") type = GTK_MESSAGE_WARNING;
  if (request.look == "error") type = GTK_MESSAGE_ERROR;
  // The message goes through "%s" so that a percent sign in the page's text is shown as it is and
  // not read as a format. No stock buttons are asked for, since the request brings its own labels.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE,
                                             "%s", request.message.c_str());
  if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  if (!request.cancel_label.empty())
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.empty() ? "OK" : request.ok_label.c_str(),
                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  return dialog;
}

}  // namespace

void show_dialog_over(GtkWindow* parent, const DialogRequest& request, DialogDone done) {
  GtkWidget* dialog =
      request.kind == DialogKind::Message ? message_box(parent, request) : file_chooser(parent, request);
  GtkWindow* window = GTK_WINDOW(dialog);
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_destroy_with_parent(window, TRUE);
  // Attached before the dialog is presented, so no response can come before there is a handler for
  // it.
  ShownDialog::attach(dialog, std::move(done));
  gtk_window_present(window);
}

void end_dialogs_of(GtkWindow* window) {
  std::vector<GtkWidget*> dialogs;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    auto* dialog = GTK_WINDOW(w->data);
    // The object data tells these dialogs from other windows over the same parent. The reference
    // keeps each pointer valid even if destroying an earlier dialog takes this one with it.
    if (gtk_window_get_transient_for(dialog) == window && g_object_get_data(G_OBJECT(dialog), "lumo-dialog"))
      dialogs.push_back(GTK_WIDGET(g_object_ref(dialog)));
  }
  g_list_free(windows);
  // Destroying one takes its own windows along, so the list is not walked meanwhile.
  for (GtkWidget* dialog : dialogs) {
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
  }
}

}  // namespace lumo::shell::detail
