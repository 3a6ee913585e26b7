// Saving a chat's export: `chat_export` makes the reading copy here and streams it to the file the
// user picked in the save dialog; `chat_export_save` writes a document the caller made; and
// `chat_export_markdown` answers the Markdown copy as text.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "commands/ChatExportDocument.h"
#include "platform/Forward.h"

#include <cstdint>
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
// it was; a path that is a link writes the file the link names. Errors are the plain sentences
// the page shows.
Result<void> save_chat_export(std::string_view path, std::string_view body, const std::optional<std::string>& chosen,
                              base::Clock& clock, base::Logger& log);
// The same checks, for an export that comes in parts; the error is the sentence the page shows.
Result<void> check_chat_export_path(std::string_view path, const std::optional<std::string>& chosen);

// "md" or "html"; anything else is refused with the sentence the page shows.
Result<ExportFormat> chat_export_format(std::string_view format);

// Writes the chat's reading copy to `path` as it is made, after the checks of
// check_chat_export_path: into a temporary file beside it that takes its place once whole, so a
// failure leaves what the path held as it was. Answers the bytes written; errors are the plain
// sentences the page shows ("Couldn't save it: " and the system's reason for a failed write).
Result<std::uint64_t> export_chat_to_file(const platform::DataFolder& data, std::string_view folder,
                                          std::string_view sid, ExportFormat format, std::string_view path,
                                          const std::optional<std::string>& chosen, base::Clock& clock,
                                          base::Logger& log, const ExportProgress& progress = {});

// The chat's reading copy as Markdown text (for the clipboard: a copy is held whole anyway).
Result<std::string> chat_export_markdown(const platform::DataFolder& data, std::string_view folder,
                                         std::string_view sid, base::Clock& clock);

}  // namespace lumo::commands
