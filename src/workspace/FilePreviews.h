// A workspace file as the windows show it: its text beside an earlier version (where the branch
// left its base, or a turn's checkpoint), or, for images and PDF documents, the file itself as a
// "data:" URL. Every version at a revision comes from git; sizes are bounded so that one reply
// never carries more than two texts of 1 MiB or one preview of 15 MiB.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"
#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::workspace {

// A text side of a FileChange: the file on disk, or git's output for a revision.
inline constexpr std::uint64_t kTextSideLimit = 1024 * 1024;
// A FilePreview: the file on disk, or the size git gives for a revision.
inline constexpr std::uint64_t kPreviewLimit = 15 * 1024 * 1024;
// A file on disk is binary when a NUL is among its first bytes up to here (a version from git:
// anywhere).
inline constexpr std::size_t kBinaryProbeBytes = 8192;

struct FileChange {
  std::string path;  // as the front end gave it
  std::optional<std::string> base;
  std::optional<std::string> current;
  std::optional<std::string> hash;  // content_hash of the file on disk, when it was read
  bool binary = false;              // then neither text is there
  bool too_large = false;           // a version was over 1 MiB; what couldn't be read is absent
  std::optional<std::string> eol_change;

  bool operator==(const FileChange&) const = default;
};

struct FilePreview {
  std::optional<std::string> url;  // "data:<type>;base64,<bytes>"
  std::uint64_t bytes = 0;         // 0 when there is no file
  std::optional<std::string> hash;
  bool too_large = false;  // over 15 MiB: no url, no hash

  bool operator==(const FilePreview&) const = default;
};

// Whether a commit is an exact snapshot of a work tree, as the turn checkpoints record them; the
// line-ending note between checkpoints is kept only then.
using IsSnapshotCommit = std::function<bool(const std::filesystem::path& folder, std::string_view revision)>;

// The file on disk against the workspace's base version. Errors: the refusals of workspace_path
// (WorkspacePaths.h), the system's reason when the file can't be read, "<path> is a folder" (or
// "<path> isn't a regular file" for a pipe or a device, which is never read).
Result<FileChange> workspace_file_diff(const GitRunner& git, const records::Workspace& workspace,
                                       std::string_view path, base::Clock& clock);

// The version at checkpoint `since` against the one at `until`, or against the file on disk.
// Errors besides those above: "not a checkpoint", "too large" (the earlier version).
Result<FileChange> file_diff_at_checkpoint(const GitRunner& git, const records::Workspace& workspace,
                                           std::string_view path, std::string_view since,
                                           std::optional<std::string_view> until, base::Clock& clock,
                                           const IsSnapshotCommit& is_snapshot);

// A file's text at a checkpoint; none when git can't show it. Errors: "not a checkpoint" (not 7
// to 40 hexadecimal digits; git is not run), "too large" (over 1 MiB).
Result<std::optional<std::string>> checkpoint_file_contents(const GitRunner& git,
                                                            const std::filesystem::path& folder,
                                                            std::string_view checkpoint,
                                                            std::string_view path);

// An image or PDF file of the workspace for preview: `side` "before" (at `since`, else the base
// version) or "after" (at `until`, else on disk). Errors: "not a file Lumo previews", the
// refusals of workspace_path, "not a checkpoint", "side is after or before", the system's reason.
Result<FilePreview> read_workspace_file_preview(const GitRunner& git, const records::Workspace& workspace,
                                                std::string_view path, std::string_view side,
                                                std::optional<std::string_view> since,
                                                std::optional<std::string_view> until, base::Clock& clock);

// A file at a revision, for preview: git is asked for its size first, so an oversized version is
// never read. An empty preview when git can't show it.
FilePreview git_show_file(const GitRunner& git, const std::filesystem::path& folder, std::string_view mime,
                          std::string_view revision, std::string_view path);

FilePreview preview_from_bytes(std::string_view mime, std::string_view bytes);

// The preview's MIME type by the extension of the path's last name (ASCII letters in any case):
// png, jpg, jpeg, gif, webp, avif, svg, bmp, ico and pdf; none for anything else.
std::optional<std::string_view> preview_mime_type(std::string_view path);

// 7 to 40 characters, each 0-9, a-f or A-F.
bool is_checkpoint_id(std::string_view id);

// The JSON objects the front end gets, keys in the order of the members.
std::string file_change_json(const FileChange& change);
std::string file_preview_json(const FilePreview& preview);

}  // namespace lumo::workspace
