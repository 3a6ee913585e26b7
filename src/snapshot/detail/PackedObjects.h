// Whether one of a repository's packs holds an object, read from git's own pack index files
// (".idx", version 2) without a git run: a check that runs at every snapshot costs a few reads.
#pragma once

#include <filesystem>
#include <string_view>

namespace lumo::snapshot::detail {

// True when a version-2 index in `objects`/pack lists the object `id` (full hex, of the
// repository's hash) and its pack file is there beside it. False says only that none of them
// does: an object that is loose, in an alternate store, in an index of another version or in a
// pack still being written is git's to answer.
bool listed_in_a_pack(const std::filesystem::path& objects, std::string_view id);

}  // namespace lumo::snapshot::detail
