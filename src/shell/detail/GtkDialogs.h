// The desktop backend's dialogs: a file chooser or a message box asked for by a page, modal to its
// window, that answers the page exactly once. In the GTK module (GtkModule.h).
#pragma once

#include "shell/detail/WindowBackend.h"

typedef struct _GtkWindow GtkWindow;

namespace lumo::shell::detail {

// Shows the dialog `request` asks for, modal to `parent` (none: a dialog of its own) and ended with
// it. `done` hears the user's choice, or a cancel when the dialog goes away without one (its
// window closed, the shell ending).
void show_dialog_over(GtkWindow* parent, const DialogRequest& request, DialogDone done);

// Ends the dialogs shown over `window`, each answered as cancelled.
void end_dialogs_of(GtkWindow* window);

}  // namespace lumo::shell::detail
