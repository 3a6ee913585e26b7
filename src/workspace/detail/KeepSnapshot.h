// The one way a workspace operation that takes a folder away keeps its files first: an exact
// snapshot of the folder, refused when it can't hold some file exactly, under a ref of its own.
#pragma once

#include "base/Result.h"
#include "workspace/SnapshotContext.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::workspace::detail {

// The snapshot's commit, now named by `ref`. Errors: "the changes inside the submodule(s) <paths>"
// and `refusal` when a submodule checked out in the folder holds files or a commit of its own (a
// snapshot keeps only the commit a submodule points to), also one the folder's own commit records
// that neither a remote of the submodule nor the project's checkout of it has, before any snapshot
// is made; git's text when it can't tell; the snapshot's; the files it holds no exact copy of, in
// byte order joined by ", ", followed by `refusal` (the commit then stays unreferenced and nothing
// else changed); git's text when the ref can't be written. With `unwritable_refusal`, for files that Lumo's restore
// brings back, also the files of names the restore won't write, each quoted and joined by ", ",
// followed by that refusal (the commit unreferenced as above).
Result<std::string> keep_exact_snapshot(const SnapshotContext& context, const std::filesystem::path& top,
                                        const std::filesystem::path& folder, std::string_view message,
                                        const std::string& ref, std::string_view refusal,
                                        std::optional<std::string_view> unwritable_refusal = std::nullopt);

}  // namespace lumo::workspace::detail
