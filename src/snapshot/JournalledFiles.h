// The file operations of a restore that keep the restore journal one step ahead of the work
// tree: moving whatever stands at a path aside into the journal folder, recording a file just
// written, and making missing folders. Each appends its step before it changes anything, returns
// the first failure and undoes nothing itself: the restore that called it is rolled back from the
// journal. Full paths come from check_writable_repo_path (RepoPaths.h).
#pragma once

#include "base/Result.h"
#include "snapshot/RestoreJournal.h"

#include <filesystem>
#include <string_view>

namespace lumo::snapshot {

// Renames `source` over `target`. Across volumes a file is copied (content, permissions and
// last-write time) and the source deleted, a read-only source after clearing that; a link is
// never copied (the rename's error stands). After a failed copy or delete no second copy is left
// at the target. Fails with the file error.
Result<void> move_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Deletes the file or link at `path`; a refusal for lack of permission is tried once more after
// clearing the read-only state (no write permission for the owner), as Windows needs for
// read-only files.
Result<void> remove_clearing_read_only(const std::filesystem::path& path);

// Moves the entry at `full` (a file, or a link as itself) to the journal's next "saved-<n>" copy,
// after appending its "Saved" step. False when nothing stands there. A real folder there fails
// with "<rel> is a folder here, and the snapshot has a file" and nothing is journalled.
Result<bool> save_aside(RestoreJournal& journal, std::string_view rel, const std::filesystem::path& full);

// Appends the "Wrote" step of a file or link just written at `full` (its size and last-write
// time, so a later rollback can tell whether anybody changed it since).
Result<void> record_wrote(RestoreJournal& journal, std::string_view rel, const std::filesystem::path& full);

// Creates the missing folders of `folder`, from the top down, each after its "MadeDir" step.
// Folders already made stay made (and journalled) when a later one fails.
Result<void> make_missing_dirs(RestoreJournal& journal, std::string_view rel, const std::filesystem::path& folder);

}  // namespace lumo::snapshot
