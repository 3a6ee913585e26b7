// The one way a file of the data folder is replaced: write a temporary file beside the target,
// flush it to the disk, then rename it over the target, so readers see the old content or the
// new, never a part, and a crash or a power loss never leaves a torn or empty file.
#pragma once

#include "platform/FileAccess.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace lumo::platform {

// Replaces `target` with `content`. The temporary file is ".<name>.<pid>.<n>.tmp" in the
// target's folder (<name> is the target's file name, or "file" when it has none or it is not
// valid UTF-8; <n> comes from next_temp_file_number). It is created only when nothing has that
// name (a link is never followed); a name that is taken is passed over for the next number. The
// target ends up with the permissions of `access` (KeepTarget: those it had).
//
// The new content is always flushed to the disk before the rename, so that after a crash or a
// power loss the target holds the old content or the new, whole, never an empty or torn file.
// With Durability::Synced the folder is flushed after the rename too, so the new content stays
// once the call returns: for settings, lists and chat records, what the user would miss. With
// Buffered the rename is left to the system and a power loss right after the call may undo it:
// for caches, and records of live processes that a power loss makes moot anyway.
//
// On failure the temporary file is removed and the target keeps its old content (or stays
// missing); a failure to flush the folder after the rename is reported although the target
// already holds the new content. The folder must exist.
//
// Each call also sweeps the folder, at most once a minute per folder, of temporary files that
// killed writers left (sweep_stale_temp_files).
Result<void> write_file_atomic(const std::filesystem::path& target, std::string content, WriteAccess access,
                               Durability durability, Clock& clock, Logger& log);

// The process-wide counter of temporary files, shared by everything that makes them: the value
// before this call's increment.
std::uint64_t next_temp_file_number();

// A temporary file of write_file_atomic is left behind only when its writer died between
// creating and renaming it. Such a file is removed when both hold: the writer named by the pid
// in its name no longer runs (a pid reused since only delays the removal), and the file was last
// written more than a minute ago by `clock` (no atomic write takes that long, so a writer in
// another pid namespace or on another machine sharing the folder is never cut short). Files of
// this process are never touched. Gives the number removed.
std::size_t sweep_stale_temp_files(const std::filesystem::path& folder, Clock& clock);

}  // namespace lumo::platform
