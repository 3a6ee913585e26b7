/*
 * Turns path text into paths checked to lie inside a workspace folder, and lists that folder's
 * files. A path passes in stages: the text is checked without touching the disk, the workspace
 * folder is made canonical, the two are joined, and the nearest existing part is resolved and
 * compared with that folder. The editing variant then looks for .git, first in the text and
 * afterwards in the resolved holding folder. The file list comes from git, or from a walk when git
 * fails, and both end in the same sort and limit. Nothing is kept between calls.
 */
#include "workspace/WorkspacePaths.h"

#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"
#include "workspace/GitReaders.h"
#include "workspace/detail/FileBytes.h"

#include <algorithm>
#include <system_error>

namespace lumo::workspace {

namespace {

constexpr std::string_view kNeedsInside = "a path inside the workspace is needed";
constexpr std::string_view kMayNotLeave = "paths may not leave the workspace";
constexpr std::string_view kBadName = "that name isn't one Windows can keep (it ends in a dot or a space)";
constexpr std::string_view kNul = "that name can't hold a NUL character";
constexpr std::string_view kOutside = "that path leads outside the workspace";
constexpr std::string_view kGitFolder = " is in git's own folder (.git), which Lumo doesn't change";

// Letter case is ignored because ".GIT" opens the same folder on a file system that ignores case.
bool is_git_name(std::string_view name) {
  return base::ascii_lower(name) == ".git";
}

Error git_folder_refusal(std::string_view text) {
  return Error(std::string(text) + std::string(kGitFolder), base::ErrorKind::PermissionDenied);
}

bool is_separator(char c, platform::PathStyle style) {
  return c == '/' || (style == platform::PathStyle::Windows && c == '\\');
}

bool is_drive_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// With the Windows style, "\x" and "C:x" don't count as absolute here;
// check_workspace_relative_path turns them away with a different message.
bool is_absolute_text(std::string_view text, platform::PathStyle style) {
  if (style == platform::PathStyle::Posix) return text.starts_with('/');
  // "C:\x", and "\\server\share" or "\\?\..." (two separators first).
  if (text.size() >= 3 && is_drive_letter(text[0]) && text[1] == ':' && is_separator(text[2], style))
    return true;
  return text.size() >= 2 && is_separator(text[0], style) && is_separator(text[1], style);
}

// The loop runs one past the end so that the last piece is pushed too. Empty pieces are kept:
// "a//b/" gives "a", "", "b" and "". The pieces are views, so `text` has to outlive them.
std::vector<std::string_view> pieces_of(std::string_view text, platform::PathStyle style) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i], style)) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

bool is_excluded_name(std::string_view name) {
  return std::find(std::begin(kExcludedFolderNames), std::end(kExcludedFolderNames), name) !=
         std::end(kExcludedFolderNames);
}

// Splits at "/" alone because git prints its paths that way on every platform, and on Linux a "\"
// can be part of a name.
bool has_excluded_segment(std::string_view path) {
  for (std::string_view segment : pieces_of(path, platform::PathStyle::Posix))
    if (is_excluded_name(segment)) return true;
  return false;
}

// Sorting comes before the cut, so a list that is too long keeps its first names in byte order.
// Duplicates do occur: git lists a path in a merge conflict once for each of its index stages.
std::vector<std::string> sorted_unique(std::vector<std::string> files) {
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  if (files.size() > kWorkspaceFileListLimit) files.resize(kWorkspaceFileListLimit);
  return files;
}

// The walk used without git: depth first, the folder pushed last read next; no link followed or
// listed; unreadable folders and entries passed over.
std::vector<std::string> walk_files(const std::filesystem::path& root) {
  std::vector<std::string> files;
  std::vector<std::string> stack{""};
  while (!stack.empty() && files.size() < kWorkspaceFileListLimit) {
    const std::string relative = std::move(stack.back());
    stack.pop_back();
    auto names = platform::list_folder(relative.empty() ? root : root / relative);
    if (!names) continue;
    for (const std::string& name : *names) {
      const std::string path = relative.empty() ? name : relative + "/" + name;
      auto kind = platform::entry_kind(root / path);
      if (!kind) continue;
      // In a linked worktree .git is a file, not a folder, so the name is left out in both
      // branches.
      if (*kind == platform::EntryKind::Folder) {
        if (!is_excluded_name(name)) stack.push_back(path);
      } else if (*kind == platform::EntryKind::File && name != ".git") {
        // Only the listed text is made valid UTF-8; the stack keeps the names as read, since they
        // are needed to open the folders.
        files.push_back(base::to_valid_utf8(path));
        if (files.size() >= kWorkspaceFileListLimit) break;
      }
    }
  }
  return sorted_unique(std::move(files));
}

// The nearest part of `from` (itself or a folder above it) that exists, links resolved, lies
// within the canonical `folder`: a link inside the workspace may point outside it.
Result<void> check_nearest_inside(const std::filesystem::path& folder, const std::filesystem::path& from,
                                  std::string_view text) {
  // Climbs until something exists: for "a/b/c.txt" where only "a" is there, "c.txt" and "b" are
  // passed over and "a" is resolved. One part is enough, as its canonical form already follows the
  // links in the folders above it.
  for (std::filesystem::path part = from;; part = part.parent_path()) {
    if (platform::path_exists(part)) {
      auto real = platform::canonical_path(part);
      if (!real)
        return real.error().with_message(std::string(text) + ": " + detail::system_text(real.error()));
      if (!platform::path_is_within(*real, folder))
        return Error(std::string(kOutside), base::ErrorKind::PermissionDenied);
      return {};
    }
    // The root is its own parent, so without this stop the climb would never end when nothing on
    // the way exists.
    if (part == part.parent_path() || !part.has_relative_path()) return {};
  }
}

}  // namespace

Result<void> check_workspace_relative_path(std::string_view text, platform::PathStyle style) {
  if (base::is_blank(text) || is_absolute_text(text, style)) return Error(std::string(kNeedsInside));
  if (text.find('\0') != std::string_view::npos) return Error(std::string(kNul));
  const bool windows = style == platform::PathStyle::Windows;
  // A rooted text ("/x" is absolute already; "\x" on Windows) and a drive-relative one ("C:x")
  // start outside the workspace.
  if (is_separator(text[0], style) ||
      (windows && text.size() >= 2 && is_drive_letter(text[0]) && text[1] == ':'))
    return Error(std::string(kMayNotLeave));
  // A ".." is refused even where it would stay inside, as in "a/../b"; only whole pieces count, so
  // "a..b" passes.
  for (std::string_view piece : pieces_of(text, style))
    if (piece == "..") return Error(std::string(kMayNotLeave));
  if (!windows) return {};
  // Trailing separators are dropped first, so "a/" passes although it splits into "a" and an empty
  // piece. An empty piece in the middle, as in "a//b", is still refused.
  std::string_view body = text;
  while (!body.empty() && is_separator(body.back(), style))
    body.remove_suffix(1);
  for (std::string_view piece : pieces_of(body, style)) {
    const bool dots_and_spaces = piece.find_first_not_of(". ") == std::string_view::npos;
    if (piece.empty() || dots_and_spaces || piece.ends_with('.') || piece.ends_with(' '))
      return Error(std::string(kBadName));
  }
  return {};
}

Result<std::filesystem::path> canonical_workspace_folder(const std::filesystem::path& workspace_folder) {
  auto folder = platform::canonical_path(workspace_folder);
  if (!folder) return folder.error().with_message("workspace folder: " + detail::system_text(folder.error()));
  return folder;
}

Result<std::filesystem::path> workspace_path(const std::filesystem::path& workspace_folder,
                                             std::string_view text, platform::PathStyle style) {
  TRY(check_workspace_relative_path(text, style));
  const std::filesystem::path folder = TRY(canonical_workspace_folder(workspace_folder));
  // Joining with an absolute right-hand side would discard the folder on the left, so the text
  // check has to come before this.
  const std::filesystem::path candidate = folder / std::filesystem::path(std::string(text));
  TRY(check_nearest_inside(folder, candidate, text));
  return candidate;
}

Result<std::filesystem::path> workspace_entry_path(const std::filesystem::path& workspace_folder,
                                                   std::string_view text, platform::PathStyle style) {
  TRY(check_workspace_relative_path(text, style));
  const std::filesystem::path folder = TRY(canonical_workspace_folder(workspace_folder));
  const std::filesystem::path candidate = folder / std::filesystem::path(std::string(text));
  // With an error code symlink_status doesn't throw; after a failure the entry isn't taken for a
  // link and is checked in full. So is "link/", which has no filename.
  std::error_code ec;
  const bool link =
      candidate.has_filename() && std::filesystem::is_symlink(std::filesystem::symlink_status(candidate, ec));
  TRY(check_nearest_inside(folder, link ? candidate.parent_path() : candidate, text));
  return candidate;
}

Result<void> refuse_git_folder(const std::filesystem::path& canonical_folder,
                               const std::filesystem::path& resolved, std::string_view text) {
  // Only the part below the workspace folder is searched, so a workspace that itself lies under
  // some .git folder isn't refused for that. The native style fits because `resolved` comes from
  // the system, not from the typed text.
  auto below = platform::path_under_prefix(resolved.string(), canonical_folder.string());
  if (!below) return {};
  for (std::string_view piece : pieces_of(*below, platform::native_path_style()))
    if (is_git_name(piece)) return git_folder_refusal(text);
  return {};
}

Result<std::filesystem::path> editable_workspace_path(const std::filesystem::path& workspace_folder,
                                                      std::string_view text, platform::PathStyle style) {
  std::filesystem::path candidate = TRY(workspace_path(workspace_folder, text, style));
  // The text is searched as typed, so ".GIT/config" and "sub/.git/x" are refused whether or not
  // they exist.
  for (std::string_view piece : pieces_of(text, style))
    if (is_git_name(piece)) return git_folder_refusal(text);
  // The folders on the way, links followed: a link inside the workspace may lead into ".git". The
  // entry itself is not followed, so a link that names ".git" can still be moved or renamed.
  const std::filesystem::path folder = TRY(canonical_workspace_folder(workspace_folder));
  std::filesystem::path holder = candidate;
  if (!holder.has_filename()) holder = holder.parent_path();  // "a/" names "a"
  for (std::filesystem::path part = holder.parent_path();; part = part.parent_path()) {
    if (platform::path_exists(part)) {
      if (auto real = platform::canonical_path(part)) TRY(refuse_git_folder(folder, *real, text));
      break;
    }
    if (part == part.parent_path() || !part.has_relative_path()) break;
  }
  return candidate;
}

Result<std::filesystem::path> resolve_inside(const std::filesystem::path& canonical_folder,
                                             const std::filesystem::path& path) {
  auto real = platform::canonical_path(path);
  if (!real) return real.error().with_message(detail::system_text(real.error()));
  if (!platform::path_is_within(*real, canonical_folder))
    return Error(std::string(kOutside), base::ErrorKind::PermissionDenied);
  return real;
}

std::string_view line_ending_kind(std::string_view text) {
  bool crlf = false, lf = false, cr = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        // The "\n" of the pair is stepped over so that it doesn't count as a break of its own:
        // "a\r\nb" gives "CRLF", while "a\r\nb\rc" gives "mixed".
        crlf = true;
        ++i;
      } else {
        cr = true;
      }
    } else if (text[i] == '\n') {
      lf = true;
    }
  }
  if (crlf) return lf || cr ? "mixed" : "CRLF";
  if (lf && cr) return "mixed";
  if (lf) return "LF";
  if (cr) return "CR";
  return "none";
}

std::vector<std::string> workspace_file_list(const GitRunner& git,
                                             const std::filesystem::path& workspace_folder) {
  // "-z": the names as they are, not quoted the way git quotes unusual names in lines.
  auto listed = git.read_only().run_git_bytes(workspace_folder,
                                              {"ls-files", "-z", "--cached", "--others", "--exclude-standard"});
  // The walk knows no ignore rules, so after a git failure ignored files outside the excluded
  // folders are listed as well.
  if (!listed) return walk_files(workspace_folder);
  std::vector<std::string> files;
  // The folder names are applied to tracked files too: "build/a.txt" is left out even when it is
  // committed.
  for (std::string_view name : nul_fields(*listed))
    if (!name.empty() && !has_excluded_segment(name)) files.push_back(base::to_valid_utf8(name));
  return sorted_unique(std::move(files));
}

}  // namespace lumo::workspace
