// The pages' local storage, kept from one run to the next: the views' own storage lives only as
// long as the run (an ephemeral context), so a script in every page starts it from what the last
// run left and tells the shell each change. In the GTK module (GtkModule.h).
#pragma once

#include "shell/detail/WindowBackend.h"

#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace lumo::shell::detail {

// A new content manager for the views, holding the script that starts each page's storage from
// `saved` (the last run's items, as a JSON object) and a handler that tells `events` the storage's
// items after each change. The handler's data is `events`, which outlives the manager or
// disconnects it first.
WebKitUserContentManager* page_storage_content(const std::string& saved, WindowEvents& events);

}  // namespace lumo::shell::detail
