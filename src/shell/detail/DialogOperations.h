// The shell's dialogs as pages ask for them ("plugin:dialog|open", "|save", "|message"): their
// arguments read into a request, and the user's choice in the pages' JSON form.
#pragma once

#include "records/JsonValue.h"
#include "shell/detail/WindowBackend.h"

#include <string_view>

namespace lumo::shell::detail {

// Open takes title, directory, multiple, filters ([{name, extensions}]) and defaultPath; save
// title, defaultPath, filters and typedPath (the page's own prompt's answer, for a shell that
// can show no dialog); message the message, title, kind, okLabel and cancelLabel.
// An unknown operation or a message without text is an error.
Result<DialogRequest> read_dialog_request(std::string_view operation, const records::JsonValue& args);

// Open: null when cancelled, the path, or the list of paths when several were allowed. Save: null
// or the path. Message: true when OK was chosen.
Result<JsonText> dialog_answer(const DialogRequest& request, Result<DialogChoice> choice);

}  // namespace lumo::shell::detail
