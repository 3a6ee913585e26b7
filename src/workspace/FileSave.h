// Saving a workspace file that the user edited in the windows. The editor works on plain text and
// may hand back other line breaks than the file had, so each line gets back the ending it had on
// disk (new lines get the file's most common one) and an unchanged line is written with the very
// bytes it had. A save is refused when the file changed since the editor read it, and it never
// truncates the file: the new content goes to a temporary file beside it, which then replaces it
// in one rename, keeping its permissions.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "records/Workspace.h"
#include "workspace/UserEdits.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::workspace {

// The bytes to write for `text` over a file that held `old`: every new line ending that is there
// replaced by the ending of the old line it matches or stands in for (or by the dominant ending of
// the old file), matched lines written with their old bytes. The text as it is when the old file
// has no line endings.
std::string text_with_kept_line_endings(std::string_view old, std::string_view text);

// Saves `text` at `path` (relative to the workspace folder) and gives the content_hash of the
// bytes written; notes "edited <path>" for the next turn. A link inside the workspace is written
// through (the file it names is replaced, the link stays).
//
// Errors: the refusals of editable_workspace_path (WorkspacePaths.h) and resolve_inside, also for
// a link that leads into git's own folder; "changed-on-disk"
// when `expected_hash` is given and the file can't be read or its content_hash differs (nothing is
// written); "<path> is a folder"; "<path> isn't a regular file"; "save <path>: <reason>" (no note
// then).
Result<std::string> save_workspace_file(UserEditTable& edits, const records::Workspace& workspace,
                                        std::string_view path, std::string_view text,
                                        std::optional<std::string_view> expected_hash, base::Clock& clock,
                                        base::Logger& log);

}  // namespace lumo::workspace
