#include "snapshot/RestoreReadAhead.h"

#include "base/Text.h"
#include "base/Thread.h"
#include "snapshot/RestoreEntryPoints.h"
#include "snapshot/Snapshot.h"
#include "workspace/GitRunner.h"

#include <optional>
#include <system_error>
#include <thread>

namespace lumo::snapshot {

namespace fs = std::filesystem;

std::shared_ptr<RestoreReadAhead> RestoreReadAhead::start(const GitRunner& git, fs::path top, fs::path git_dir,
                                                          Argv leading, platform::EnvPairs env, std::string target) {
  // Only a commit's id is passed to git here: nothing in it can read as an option.
  if (!is_full_object_id(target)) return nullptr;
  std::shared_ptr<RestoreReadAhead> ahead(new RestoreReadAhead(std::move(target)));
  try {
    ahead->m_thread = base::spawn_named(
        "restore-read-ahead",
        [raw = ahead.get(), &git, top = std::move(top), git_dir = std::move(git_dir), leading = std::move(leading),
         env = std::move(env)] { raw->read(git, top, git_dir, leading, env); },
        git.logger());
  } catch (const std::system_error&) {
    return nullptr;  // the restore reads for itself
  }
  return ahead;
}

RestoreReadAhead::~RestoreReadAhead() {
  if (m_thread.joinable()) m_thread.join();
}

const ReadAhead* RestoreReadAhead::result_for(std::string_view target) {
  if (m_thread.joinable()) m_thread.join();
  if (target != m_target || !m_result) return nullptr;
  return &*m_result;
}

void RestoreReadAhead::read(const GitRunner& git, const fs::path& top, const fs::path& git_dir, const Argv& leading,
                            const platform::EnvPairs& env) {
  // The index against the target's tree, turned round: the same entries, in the same order, as
  // diff-tree gives from the index's tree to the target's.
  auto listed = run_git_piped_ok(git, top, leading, env,
                                 {"diff-index", "--cached", "-R", "-z", "--raw", "--no-renames", "--full-index", m_target});
  if (!listed) return;
  std::vector<TreeChange> changes = parse_raw_diff(base::to_valid_utf8(*listed));
  // git's check of the paths beside the writing of their files: files written for paths git
  // refuses go with the refusal, and nothing of the work tree is touched here.
  std::optional<Result<void>> checked;
  std::thread checking;
  try {
    checking = base::spawn_named(
        "restore-check", [&] { checked.emplace(check_written_paths(git, top, git_dir, changes)); }, git.logger());
  } catch (const std::system_error&) {
    // No thread: checked below, after the files.
  }
  auto files = ReadyFiles::write(git, top, git_dir, changes);
  if (checking.joinable()) checking.join();
  if (!checked) checked.emplace(check_written_paths(git, top, git_dir, changes));
  if (!*checked || !files) return;
  m_result.emplace(ReadAhead{std::move(changes), std::move(*files)});
}

}  // namespace lumo::snapshot
