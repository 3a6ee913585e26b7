// What a restore from a work tree's present files to a snapshot reads before it touches anything,
// read while git writes the tree of the present files' own snapshot: the differences of that
// snapshot's index from the target's tree (the entries a diff of the two trees gives), git's
// check of the paths the restore would write, and the target's files for them written out ahead
// (ReadyFiles). The restore takes the reading when it is for its target; it reads for itself
// otherwise.
#pragma once

#include "platform/ProcessCommand.h"
#include "snapshot/SnapshotCompare.h"
#include "snapshot/SnapshotFiles.h"
#include "snapshot/SnapshotGit.h"
#include "workspace/SnapshotServices.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::snapshot {

struct ReadAhead {
  std::vector<TreeChange> changes;  // from the present files to the target, as diff-tree lists them
  ReadyFiles files;                 // their new content, for the paths git's check let through
};

class RestoreReadAhead final : public workspace::SnapshotReadAhead {
 public:
  // Starts reading on a thread of its own: `leading` and `env` point git at the index of the
  // present files (complete, its tree not written yet), `target` is the snapshot commit's id.
  // None when the target is no full object id or no thread can be started.
  static std::shared_ptr<RestoreReadAhead> start(const GitRunner& git, std::filesystem::path top,
                                                 std::filesystem::path git_dir, Argv leading, platform::EnvPairs env,
                                                 std::string target);
  RestoreReadAhead(const RestoreReadAhead&) = delete;
  RestoreReadAhead& operator=(const RestoreReadAhead&) = delete;
  // Waits for the reading; the files it wrote go.
  ~RestoreReadAhead() override;

  // Waits for the reading: what it read for `target`, or none when it read for another commit or
  // any part of it failed.
  const ReadAhead* result_for(std::string_view target);

 private:
  explicit RestoreReadAhead(std::string target) : m_target(std::move(target)) {}
  void read(const GitRunner& git, const std::filesystem::path& top, const std::filesystem::path& git_dir,
            const Argv& leading, const platform::EnvPairs& env);

  std::string m_target;
  std::optional<ReadAhead> m_result;
  std::thread m_thread;
};

}  // namespace lumo::snapshot
