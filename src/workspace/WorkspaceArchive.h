// Archiving a workspace: its folder's exact files go into a snapshot commit held by
// "refs/lumo-archive/<name>", its worktree is removed and its record marked "archived", so that it
// can be brought back later on the same branch, which stays. When git leaves part of the folder
// behind, the removal is finished in the background or the workspace's chat is told where the
// files stay.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"
#include "base/Thread.h"
#include "records/Workspace.h"
#include "workspace/MergedWork.h"
#include "workspace/WorkspaceRemoval.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace lumo::workspace {

inline constexpr std::string_view kArchiveRefPrefix = "refs/lumo-archive/";
// The background removal of an archived folder that only empty folders still hold.
inline constexpr std::size_t kFolderRetryAttempts = 120;
inline constexpr std::chrono::milliseconds kFolderRetryInterval{500};

// "refs/lumo-archive/<name>".
std::string archive_ref_for(std::string_view name);

// The background removals of archived folders, on threads of their own: their owner's end cuts
// their waits short and waits for them.
class FolderRemovals {
 public:
  FolderRemovals(base::Clock& clock, base::Logger& log) : m_clock(clock), m_log(log) {}
  FolderRemovals(const FolderRemovals&) = delete;
  FolderRemovals& operator=(const FolderRemovals&) = delete;
  ~FolderRemovals();

  // Runs `body` on a thread named "archive-retry"; false, with a line logged, when none starts.
  bool start(std::function<void()> body);
  // Waits `interval` on the clock; false at once (and from then on) once the removals are ending.
  bool pause(std::chrono::nanoseconds interval);

 private:
  base::Clock& m_clock;
  base::Logger& m_log;
  std::mutex m_mutex;
  std::condition_variable m_ending_signal;
  bool m_ending = false;
  base::WorkerThreads m_threads;
};

// Archives the workspace; the archived record, or: "no such workspace", "the root workspace can't
// be archived", "<name> is already archived", "not a git repository", "<folder> isn't a git worktree any
// more, but it still holds files: ...", the settling's and the leftovers' texts, the snapshot's error,
// "<paths> can't be archived: ...", git's text, and "<name> wasn't archived: git didn't remove its worktree
// ..." (the record is then as it was, with a new `updated`). A folder that is gone, or holds only empty
// folders, when it is no worktree any more is marked archived without a snapshot. The project's
// archive script runs from the project folder's settings, never the worktree's.
Result<records::Workspace> archive_workspace(const RemovalContext& context, std::string_view project_folder,
                                             std::string_view id);
// The workspace an archive would take, or its first refusal: "no such workspace", "the root
// workspace can't be archived", "<name> is already archived", "<name> is still being made: try again
// once it's ready". Asked before anything of the workspace is
// stopped.
Result<records::Workspace> workspace_to_archive(const GitRunner& git, const platform::DataFolder& data,
                                                std::string_view project_folder, std::string_view id);

// After git removed the worktree but not the whole folder: logs it, then removes what is left when
// only empty folders remain (in the background when some are still held), or tells the
// workspace's chat that some files stay in the folder for now. Never fails.
void finish_archived_folder(const RemovalContext& context, std::string_view project_folder,
                            const records::Workspace& archived, std::string_view error);

// The background removal's body: waits one interval, then stops once the folder is gone, the
// record is missing or no longer "archived", or remove_dir_tree succeeds; after `attempts` failed
// attempts it logs "[lumo] <folder> is still held: the empty folder stays". With `removals`, its
// waits are theirs, and it stops when they end.
void retry_folder_removal(const SnapshotContext& context, const std::filesystem::path& folder,
                          const std::string& project_folder, const std::string& id, std::size_t attempts,
                          std::chrono::nanoseconds interval, FolderRemovals* removals = nullptr);

// The archive as the merged-work archive and the commands reach it.
class WorkspaceArchive final : public WorkspaceArchiver {
 public:
  // What the context names must outlive the archive and its background removals.
  explicit WorkspaceArchive(RemovalContext context) : m_context(std::move(context)) {}

  // As the free function; an archive of a workspace while one still runs is refused with "this
  // workspace is already being archived", and while its deletion runs with "this workspace is being
  // deleted".
  Result<records::Workspace> archive_workspace(std::string_view project_folder, std::string_view id) override;

 private:
  RemovalContext m_context;
};

}  // namespace lumo::workspace
