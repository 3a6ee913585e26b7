// The Changes view of a workspace: every file that differs from the point where its branch left
// its base (changed by the branch's commits, changed in the work tree, or new and untracked), each
// with its lines added and removed and whether its change is committed already.
#pragma once

#include "base/Clock.h"
#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

struct ChangedFile {
  // Relative to the top of the work tree, with forward slashes, exactly as git wrote it (bytes
  // that are not UTF-8 included; the JSON form shows them as U+FFFD).
  std::string path;
  // Git's letter ("A", "M", "D", "R", "C", "T", ...), "??" for an untracked file, "M" for a file
  // only git's status names as changed.
  std::string status;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  // Nothing about the path is pending in the work tree or the index.
  bool committed = false;

  bool operator==(const ChangedFile&) const = default;
};

// Never fails: a missing folder or one outside any work tree gives an empty list, and each failed
// git run only takes its own part away (counts, tracked entries, untracked entries, or the status,
// after which every entry counts as uncommitted). A path is listed once: tracked changes in git's
// order, then untracked files, then files only the status names.
std::vector<ChangedFile> workspace_changed_files(const GitRunner& git, const records::Workspace& workspace,
                                                 base::Clock& clock);
// The same against `base_revision`, the workspace's workspace_base_revision found by the caller.
std::vector<ChangedFile> workspace_changed_files(const GitRunner& git, const records::Workspace& workspace,
                                                 std::string_view base_revision, base::Clock& clock);

// The lines of an untracked file: 0 for a folder, a link, a file over 8 MiB, a file with a NUL
// among its first 8,000 bytes, an empty or unreadable file; otherwise its line feeds, plus one
// when the last byte is none.
std::uint64_t untracked_line_count(const std::filesystem::path& file, base::Clock& clock);

// The list as the front end gets it: a JSON array of {path, status, added, removed, committed}.
// A longer list is cut as the file list is, to its first kWorkspaceFileListLimit entries
// (WorkspacePaths.h; the tracked changes come first), so no reply or "lumo://ws-changed" grows
// without bound, and says so: {"files": [those], "shown": their count, "total": the whole count}.
std::string changed_files_json(const std::vector<ChangedFile>& changes);

}  // namespace lumo::workspace
