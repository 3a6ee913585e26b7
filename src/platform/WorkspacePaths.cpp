/*
 * Turns a relative text into a path under a workspace folder in two stages, first by its text
 * alone and then against the disk. The text checks run in a fixed order, so a text with several
 * faults gets the first one's message, and joining to the folder relies on them having refused
 * roots and drives. The disk check then resolves links from the nearest existing part upwards.
 * resolve_inside applies the same containment test to a path that must already exist, and
 * line_ending_kind works on text alone.
 */
#include "platform/WorkspacePaths.h"

#include "base/Text.h"
#include "platform/FileTree.h"

#include <string>
#include <system_error>
#include <vector>

namespace lumo::platform {

namespace {

constexpr std::string_view kNeeded = "a path inside the workspace is needed";
constexpr std::string_view kLeaves = "paths may not leave the workspace";
constexpr std::string_view kWindowsName =
    "that name isn't one Windows can keep (it ends in a dot or a space)";
constexpr std::string_view kNul = "that name can't hold a NUL character";
constexpr std::string_view kOutside = "that path leads outside the workspace";

bool is_separator_of(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

bool is_drive_letter_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An absolute path: "/x" on POSIX; "C:\x", "C:/x" or a server path ("\\server") on Windows.
bool is_absolute_text(std::string_view text, PathStyle style) {
  if (style == PathStyle::Posix) return text.starts_with('/');
  // Windows needs the separator after the colon: "C:\x" matches here, while "C:x" and "\x" don't
  // and are left for leaves_folder to refuse.
  if (text.size() >= 3 && is_drive_letter_char(text[0]) && text[1] == ':' && is_separator_of(text[2], style))
    return true;
  return text.size() >= 2 && is_separator_of(text[0], style) && is_separator_of(text[1], style);
}

// The pieces are views into `text`, so they live no longer than it does. Empty pieces are kept:
// "a//b" gives "a", "", "b", and an empty text gives one empty piece.
std::vector<std::string_view> split_pieces(std::string_view text, PathStyle style) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one step past the last character so that the final piece, which no separator follows, is
  // pushed too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator_of(text[i], style)) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// A root, a drive ("C:"), or a ".." part takes the path out of the folder.
bool leaves_folder(std::string_view text, PathStyle style) {
  if (!text.empty() && is_separator_of(text[0], style)) return true;
  if (style == PathStyle::Windows && text.size() >= 2 && is_drive_letter_char(text[0]) && text[1] == ':')
    return true;
  // Only a whole piece counts: "a..b" passes, but "a/../b" is refused even though it would end up
  // inside the folder.
  for (std::string_view piece : split_pieces(text, style))
    if (piece == "..") return true;
  return false;
}

// Windows keeps no name that is empty, only dots and spaces, or ends in a dot or a space.
bool has_name_windows_cannot_keep(std::string_view text) {
  // Trailing separators are dropped first, since "docs/" would otherwise split into "docs" and an
  // empty piece and be refused. An empty piece in the middle, as in "a//b", still is.
  while (!text.empty() && is_separator_of(text.back(), PathStyle::Windows))
    text.remove_suffix(1);
  for (std::string_view piece : split_pieces(text, PathStyle::Windows)) {
    if (piece.empty() || piece.find_first_not_of(". ") == std::string_view::npos) return true;
    if (piece.back() == '.' || piece.back() == ' ') return true;
  }
  return false;
}

}  // namespace

Result<std::filesystem::path> workspace_path(const std::filesystem::path& folder, std::string_view relative,
                                             PathStyle style) {
  if (base::trim(relative).empty() || is_absolute_text(relative, style)) return Error(std::string(kNeeded));
  if (relative.find('\0') != std::string_view::npos) return Error(std::string(kNul));
  if (leaves_folder(relative, style)) return Error(std::string(kLeaves));
  if (style == PathStyle::Windows && has_name_windows_cannot_keep(relative))
    return Error(std::string(kWindowsName));

  std::error_code ec;
  std::filesystem::path canonical_folder = std::filesystem::canonical(folder, ec);
  if (ec) return Error("workspace folder: " + ec.message());
  // operator/ drops its left side when the right side is absolute, so this join stays under the
  // folder only because the checks above have run.
  std::filesystem::path candidate = canonical_folder / std::filesystem::path(std::string(relative));

  // The nearest part that exists decides where the path really leads.
  for (std::filesystem::path at = candidate; !at.empty(); at = at.parent_path()) {
    if (!path_exists(at)) {
      // The root is its own parent, so without this stop the walk would never end.
      if (at == at.parent_path()) break;
      continue;
    }
    // With only /w/a present, "a/new/f.txt" walks up from /w/a/new/f.txt to /w/a and resolves
    // that. If /w/a is a link to /etc, the result is outside /w and is refused.
    std::filesystem::path resolved = std::filesystem::canonical(at, ec);
    if (ec) return Error(std::string(relative) + ": " + ec.message());
    if (!path_is_within(resolved, canonical_folder)) return Error(std::string(kOutside));
    // The unresolved join is returned, so links that stay inside the folder remain in the path as
    // given.
    return candidate;
  }
  return candidate;
}

Result<std::filesystem::path> resolve_inside(const std::filesystem::path& canonical_folder,
                                             const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  // A missing path gets its own error kind, so callers can tell it from other failures without
  // reading the message.
  if (ec)
    return Error(ec.message(), ec == std::errc::no_such_file_or_directory ? base::ErrorKind::NotFound
                                                                          : base::ErrorKind::Other);
  // Both sides must be canonical for this comparison to mean anything; the caller sees to the
  // folder's side.
  if (!path_is_within(resolved, canonical_folder)) return Error(std::string(kOutside));
  return resolved;
}

std::string_view line_ending_kind(std::string_view text) {
  bool crlf = false, lf = false, cr = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lf = true;
    } else if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        crlf = true;
        // Skips the "\n" of the pair, which would otherwise count as a lone LF and make every CRLF
        // text "mixed".
        ++i;
      } else {
        cr = true;
      }
    }
  }
  if (crlf) return lf || cr ? "mixed" : "CRLF";
  if (lf) return cr ? "mixed" : "LF";
  return cr ? "CR" : "none";
}

}  // namespace lumo::platform
