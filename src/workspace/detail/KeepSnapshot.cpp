#include "workspace/detail/KeepSnapshot.h"

#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"
#include "workspace/SnapshotServices.h"

namespace lumo::workspace::detail {

Result<std::string> keep_exact_snapshot(const SnapshotContext& context, const std::filesystem::path& top,
                                        const std::filesystem::path& folder, std::string_view message,
                                        const std::string& ref, std::string_view refusal) {
  auto taken = TRY(context.snapshots.snapshot_worktree(folder, message, context.git.identity_env(),
                                                       SnapshotRefresh::Yes));
  if (!taken.hands_off.empty()) {
    std::string paths;
    for (const auto& path : taken.hands_off) {  // a std::set: ascending byte order
      if (!paths.empty()) paths += ", ";
      paths += path;
    }
    return Error(paths + std::string(refusal));
  }
  TRY(context.git.run_git(top, GitArgs{"update-ref"}.revision(ref).revision(taken.commit)));
  return std::move(taken.commit);
}

}  // namespace lumo::workspace::detail
