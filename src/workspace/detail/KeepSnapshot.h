// The one way a workspace operation that takes a folder away keeps its files first: an exact
// snapshot of the folder, refused when it can't hold some file exactly, under a ref of its own.
#pragma once

#include "base/Result.h"
#include "workspace/SnapshotContext.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace lumo::workspace::detail {

// The snapshot's commit, now named by `ref`. Errors: the snapshot's; the files it holds no exact
// copy of, in byte order joined by ", ", followed by `refusal` (the commit then stays
// unreferenced and nothing else changed); git's text when the ref can't be written.
Result<std::string> keep_exact_snapshot(const SnapshotContext& context, const std::filesystem::path& top,
                                        const std::filesystem::path& folder, std::string_view message,
                                        const std::string& ref, std::string_view refusal);

}  // namespace lumo::workspace::detail
