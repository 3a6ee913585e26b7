// Writing a finished chat export (`chat_export_save`): the front end makes the document, the core
// checks that the file is one the user picked in the save dialog and writes it, whole or, for a
// long chat, in parts as they come (no part needs to hold the whole document).
#pragma once

#include "base/Forward.h"
#include "base/Result.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::commands {

class CommandRegistry;

void add_chat_export_commands(CommandRegistry& registry);

// The form an export path names for the analytics: "html" when it ends in ".html" (exact case),
// otherwise "md".
std::string_view chat_export_form(std::string_view path);

// Writes `body` as the whole of the file at `path`, after these checks in order: `path` is
// absolute; its extension (any case) is md, markdown, htm or html; it is the file the calling
// window's save dialog last chose (`chosen`), or that file with an export extension added when
// the chosen name had none; its folder exists; it is no folder; an existing file is writable.
// The file is replaced whole (a temporary file renamed over it), so a failed write leaves it as
// it was. Errors are the plain sentences the page shows.
Result<void> save_chat_export(std::string_view path, std::string_view body, const std::optional<std::string>& chosen,
                              base::Clock& clock, base::Logger& log);
// The same checks, for an export that comes in parts; the error is the sentence the page shows.
Result<void> check_chat_export_path(std::string_view path, const std::optional<std::string>& chosen);

}  // namespace lumo::commands
