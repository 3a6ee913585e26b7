// Paths that the windows give relative to a workspace folder: the one check that turns such a
// text into a path that stays inside the folder (no "..", no absolute path, no link that leads
// out), and the kind of line endings a text uses, shown with a workspace's files.
#pragma once

#include "base/Result.h"
#include "platform/PathText.h"

#include <filesystem>
#include <string_view>

namespace lumo::platform {

// The folder joined with `relative`, unchanged (a trailing separator kept), or the refusal the
// user sees: "a path inside the workspace is needed" (empty, blank or absolute), "paths may not
// leave the workspace" (a ".." part, a root, a drive or server prefix), "that name isn't one
// Windows can keep (it ends in a dot or a space)" (Windows rules only: an empty part, a part of
// dots and spaces, a part ending in a dot or a space), "that name can't hold a NUL character",
// "workspace folder: <reason>" (the folder can't be resolved), "that path leads outside the
// workspace" (the nearest existing part, resolved with its links, lies outside the resolved
// folder), or "<relative>: <reason>" when that part can't be resolved. The folder is resolved
// (canonical), so the result starts with its canonical form. Parts that don't exist yet are
// allowed; the caller that writes re-resolves what it touches (see resolve_inside).
//
// The check and the use are two steps: another process that swaps a folder for a link in
// between is not caught here.
Result<std::filesystem::path> workspace_path(const std::filesystem::path& folder, std::string_view relative,
                                             PathStyle style = native_path_style());

// The canonical form of an existing `path`, refused with "that path leads outside the workspace"
// unless it lies within `canonical_folder`; the system's reason when it can't be resolved.
Result<std::filesystem::path> resolve_inside(const std::filesystem::path& canonical_folder,
                                             const std::filesystem::path& path);

// "CRLF", "LF" or "CR" when every line ending of the text is of that kind, "mixed" when two kinds
// or more occur, "none" when there is none. A line ends at "\r\n", at "\n", or at a "\r" not
// followed by "\n".
std::string_view line_ending_kind(std::string_view text);

}  // namespace lumo::platform
