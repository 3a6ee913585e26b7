// The sentences that tell the user what a restore of a workspace's files could not do or kept
// aside: files a redo removed that were made after the undo, submodules left at a newer commit,
// and the wrapping of a failed restore of an archived workspace.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// The texts joined by `separator`.
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator);

// Names the first five paths, then " and <k> more" for the rest.
std::string first_five_names(const std::vector<std::string>& paths);

// "Redo removed <names>, which was made after the Undo. ..." with how to get them back from the
// held snapshot (its first ten characters) and its ref; none for no paths.
std::optional<std::string> redo_removed_note(const std::vector<std::string>& paths, std::string_view held,
                                             std::string_view keep_ref);

// "Everything else went back, but the submodule <names> stays at the newer commit: ..."; none
// for no paths.
std::optional<std::string> submodule_note(const std::vector<std::string>& paths);

// The text followed by ".".
std::string add_full_stop(std::string_view text);

// "Restore couldn't finish: <text>".
std::string restore_failure_text(std::string_view text);

}  // namespace lumo::workspace
