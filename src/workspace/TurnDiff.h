// What one agent turn changed in its workspace: the files that differ between the turn's
// checkpoint and the next one (or the workspace as it is now, for the latest turn), with their
// line counts. A checkpoint holds the work tree's bytes exactly, an ordinary commit what git's
// clean filters made of them, so between one of each a file can differ only by its line endings
// or its filter; such files are left out.
#pragma once

#include "workspace/ChangedFiles.h"
#include "workspace/GitReaders.h"
#include "workspace/SnapshotContext.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// The changes from `before` to `after`, or to a snapshot of the folder taken now, in git's order
// (renames under their new path). `committed` is not used. Never fails: a folder outside any work
// tree, a failed snapshot or a failed diff gives fewer or no entries.
std::vector<ChangedFile> compute_turn_diff(const SnapshotContext& context, const std::filesystem::path& folder,
                                           std::string_view before, std::optional<std::string_view> after);

// Whether a name-status entry between the plain commit and the snapshot commit stays: anything
// but a plain modification stays, and so does a file whose snapshot bytes, cleaned as git would
// clean them at that path, differ from the plain commit's blob. Any failure keeps the entry.
bool differs_beyond_filters(const SnapshotContext& context, const std::filesystem::path& folder,
                            std::string_view plain, std::string_view snapshot, const NameStatus& entry);

// The result of the turn diff command: {"since", "until", "files": [{path, status, added,
// removed}]}.
std::string turn_diff_json(std::string_view since, const std::optional<std::string>& until,
                           const std::vector<ChangedFile>& files);

}  // namespace lumo::workspace
