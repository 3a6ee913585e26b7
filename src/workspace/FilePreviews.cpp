#include "workspace/FilePreviews.h"

#include "base/Base64.h"
#include "base/Text.h"
#include "records/RecordWriter.h"
#include "workspace/FileText.h"
#include "workspace/GitArgs.h"
#include "workspace/GitReaders.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/WorkspacePaths.h"
#include "workspace/detail/FileBytes.h"
#include "workspace/detail/TextParts.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lumo::records {
template <>
struct RecordKeys<workspace::FileChange> {
  static constexpr std::string_view name = "FileChange";
  static constexpr auto fields = std::make_tuple(
      key("path", &workspace::FileChange::path), key("base", &workspace::FileChange::base),
      key("current", &workspace::FileChange::current), key("hash", &workspace::FileChange::hash),
      key("binary", &workspace::FileChange::binary), key("too_large", &workspace::FileChange::too_large),
      key("eol_change", &workspace::FileChange::eol_change));
};
template <>
struct RecordKeys<workspace::FilePreview> {
  static constexpr std::string_view name = "FilePreview";
  static constexpr auto fields = std::make_tuple(
      key("url", &workspace::FilePreview::url), key("bytes", &workspace::FilePreview::bytes),
      key("hash", &workspace::FilePreview::hash), key("too_large", &workspace::FilePreview::too_large));
};
}  // namespace lumo::records

namespace lumo::workspace {

namespace {

using detail::DiskKind;

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kPreviewTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"pdf", "application/pdf"},
}};

// The argument that names a file at a revision. "./" makes the path relative to the workspace
// folder, which is what the front end's paths are, also when that folder lies below the top of
// its repository.
std::string file_at(std::string_view revision, std::string_view path) {
  return std::string(revision) + ":./" + std::string(path);
}

// A file's version at a revision, as bytes; none when git can't show it. Read as the blob it
// names: "git show" takes a name with "*", "?" or "[" that names no file for a pattern of paths,
// and answers it with nothing, as if the file were there and empty.
std::optional<std::string> show_file(const GitRunner& git, const std::filesystem::path& folder,
                                     std::string_view revision, std::string_view path) {
  auto output = git.run_git_bytes(folder, GitArgs{"cat-file", "blob"}.revision(file_at(revision, path)));
  if (!output) return std::nullopt;
  return std::move(*output);
}

GitArgv quiet_diff(std::initializer_list<std::string_view> revisions, std::string_view path) {
  GitArgv args = {"--literal-pathspecs"};
  for (std::string& arg : git_diff_prefix())
    args.push_back(std::move(arg));
  args.emplace_back("--quiet");
  for (std::string_view revision : revisions)
    args.emplace_back(revision);
  args.emplace_back("--");
  args.emplace_back(path);
  return args;
}

Result<std::string> path_status(const GitRunner& git, const std::filesystem::path& folder,
                                std::string_view path) {
  return git.read_only().run_git_bytes(folder,
                                       {"--literal-pathspecs", "status", "--porcelain", "--", std::string(path)});
}

bool has_nul(std::string_view bytes) {
  return bytes.find('\0') != std::string_view::npos;
}

// Git settles a note: the same text with other line endings may be only what git's checkout
// wrote (its line-ending settings), or may be a change git sees as none.
std::optional<std::string> settle_note(const GitRunner& runner, const std::filesystem::path& folder,
                                       std::string_view base_revision, std::string_view path,
                                       std::optional<std::string> note, std::string_view base_text,
                                       std::string_view current_text) {
  // The diffs and the status only look.
  const GitRunner git = runner.read_only();
  if (!note) {
    if (base_text != current_text) return std::nullopt;
    auto status = path_status(git, folder, path);
    if (status && status->size() > 1 && status->starts_with(" M") &&
        git.run_git_bytes(folder, quiet_diff({}, path)))
      return std::string("Line endings changed from git's checkout");
    return std::nullopt;
  }
  if (!git.run_git_bytes(folder, quiet_diff({base_revision}, path))) return note;
  auto status = path_status(git, folder, path);
  if (!status || !base::trim(*status).empty()) return note;
  return std::nullopt;
}

// The file on disk (`file`, checked by workspace_entry_path) as the current side of a change: its text
// and hash, or the binary or too-large mark; nothing when it is missing. A link is its own text,
// the name it points at, as git keeps a link and so as the other side holds it: read through, the
// diff set the old name against the bytes of whatever file the link now leads to.
Result<FileChange> disk_side(const std::filesystem::path& file, std::string_view path, base::Clock& clock) {
  FileChange change{std::string(path)};
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) {
    const std::filesystem::path target = std::filesystem::read_symlink(file, ec);
    if (ec) return Error::from_error_code(ec.message(), ec);
    const std::string text = base::path_text(target);
    change.hash = content_hash(text);
    change.current = base::to_valid_utf8(text);
    return change;
  }
  std::uint64_t size = 0;
  auto kind = detail::disk_kind(file, &size);
  if (!kind) return kind.error();
  if (*kind == DiskKind::Folder) return Error(std::string(path) + " is a folder");
  // A pipe or a device would block the reader or never end.
  if (*kind == DiskKind::Other) return Error(std::string(path) + " isn't a regular file");
  if (*kind == DiskKind::Missing) return change;
  if (size > kTextSideLimit) {
    change.too_large = true;
    return change;
  }
  std::string bytes = TRY(detail::read_bounded(file, kTextSideLimit, clock));
  if (bytes.size() > kTextSideLimit) {  // it grew since
    change.too_large = true;
    return change;
  }
  change.hash = content_hash(bytes);
  if (has_nul(std::string_view(bytes).substr(0, kBinaryProbeBytes)))
    change.binary = true;
  else
    change.current = base::to_valid_utf8(bytes);
  return change;
}

}  // namespace

bool is_checkpoint_id(std::string_view id) {
  if (id.size() < 7 || id.size() > 40) return false;
  return std::ranges::all_of(id, [](char c) { return base::hex_digit_value(c) >= 0; });
}

std::optional<std::string_view> preview_mime_type(std::string_view path) {
  std::string_view name = path.substr(std::min(path.find_last_of('/') + 1, path.size()));
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension = base::ascii_lower(name.substr(dot + 1));
  for (const auto& [ext, mime] : kPreviewTypes)
    if (ext == extension) return mime;
  return std::nullopt;
}

FilePreview preview_from_bytes(std::string_view mime, std::string_view bytes) {
  FilePreview preview;
  preview.bytes = bytes.size();
  if (bytes.size() > kPreviewLimit) {
    preview.too_large = true;
    return preview;
  }
  preview.url = "data:" + std::string(mime) + ";base64," + base::base64_encode(bytes);
  preview.hash = content_hash(bytes);
  return preview;
}

FilePreview git_show_file(const GitRunner& git, const std::filesystem::path& folder, std::string_view mime,
                          std::string_view revision, std::string_view path) {
  const std::string file = file_at(revision, path);
  auto size_text = git.run_git(folder, GitArgs{"cat-file", "-s"}.revision(file));
  if (!size_text) return {};
  const std::optional<std::uint64_t> size = base::parse_unsigned_decimal(*size_text);
  if (!size) return {};
  if (*size > kPreviewLimit) return FilePreview{std::nullopt, *size, std::nullopt, true};
  auto bytes = git.run_git_bytes(folder, GitArgs{"cat-file", "blob"}.revision(file));
  if (!bytes) return {};
  return preview_from_bytes(mime, *bytes);
}

// A file's text at a checkpoint: none when git can't show it, or only the mark that it is over
// the limit.
struct CheckpointText {
  std::optional<std::string> text;
  bool too_large = false;
};

static Result<CheckpointText> checkpoint_text(const GitRunner& git, const std::filesystem::path& folder,
                                              std::string_view checkpoint, std::string_view path) {
  if (!is_checkpoint_id(checkpoint)) return Error("not a checkpoint");
  auto bytes = show_file(git, folder, checkpoint, path);
  if (!bytes) return CheckpointText{};
  if (bytes->size() > kTextSideLimit) return CheckpointText{std::nullopt, true};
  return CheckpointText{base::to_valid_utf8(*bytes), false};
}

Result<std::optional<std::string>> checkpoint_file_contents(const GitRunner& git,
                                                            const std::filesystem::path& folder,
                                                            std::string_view checkpoint,
                                                            std::string_view path) {
  CheckpointText got = TRY(checkpoint_text(git, folder, checkpoint, path));
  if (got.too_large) return Error("too large");
  return std::move(got.text);
}

Result<FileChange> workspace_file_diff(const GitRunner& git, const records::Workspace& workspace,
                                       std::string_view path, base::Clock& clock) {
  const std::filesystem::path folder = workspace.directory;
  const std::filesystem::path file = TRY(workspace_entry_path(folder, path));
  FileChange change = TRY(disk_side(file, path, clock));
  if (change.binary || change.too_large) return change;

  const std::string base_revision = workspace_base_revision(git, workspace);
  if (auto base = show_file(git, folder, base_revision, path)) {
    if (base->size() > kTextSideLimit) {
      change.too_large = true;
    } else if (has_nul(*base)) {
      change.binary = true;
      change.current.reset();
      return change;
    } else {
      change.base = base::to_valid_utf8(*base);
    }
  }
  if (!change.current || !change.base) return change;
  change.eol_change = settle_note(git, folder, base_revision, path, line_ending_note(*change.base, *change.current),
                                 *change.base, *change.current);
  return change;
}

Result<FileChange> file_diff_at_checkpoint(const GitRunner& git, const records::Workspace& workspace,
                                           std::string_view path, std::string_view since,
                                           std::optional<std::string_view> until, base::Clock& clock,
                                           const IsSnapshotCommit& is_snapshot) {
  const std::filesystem::path folder = workspace.directory;
  const std::filesystem::path file = TRY(workspace_entry_path(folder, path));
  FileChange change{std::string(path)};
  if (until) {
    CheckpointText later = TRY(checkpoint_text(git, folder, *until, path));
    if (later.too_large) {
      change.too_large = true;
      return change;
    }
    change.current = std::move(later.text);
    if (change.current && has_nul(*change.current)) {
      change.current.reset();
      change.binary = true;
      return change;
    }
  } else {
    // Only the file on disk: the workspace's base version plays no part here.
    FileChange on_disk = TRY(disk_side(file, path, clock));
    if (on_disk.binary || on_disk.too_large) return on_disk;
    change.current = std::move(on_disk.current);
    change.hash = std::move(on_disk.hash);
  }
  change.base = TRY(checkpoint_file_contents(git, folder, since, path));
  if (change.base && change.current) {
    bool exact = is_snapshot && is_snapshot(folder, since) && (!until || is_snapshot(folder, *until));
    if (exact) change.eol_change = line_ending_note(*change.base, *change.current);
  }
  return change;
}

Result<FilePreview> read_workspace_file_preview(const GitRunner& git, const records::Workspace& workspace,
                                                std::string_view path, std::string_view side,
                                                std::optional<std::string_view> since,
                                                std::optional<std::string_view> until, base::Clock& clock) {
  auto mime = preview_mime_type(path);
  if (!mime) return Error("not a file Lumo previews");
  const std::filesystem::path folder = workspace.directory;
  const std::filesystem::path file = TRY(workspace_path(folder, path));
  if ((since && !is_checkpoint_id(*since)) || (until && !is_checkpoint_id(*until)))
    return Error("not a checkpoint");
  if (side == "before") {
    std::string revision = since ? std::string(*since) : workspace_base_revision(git, workspace);
    return git_show_file(git, folder, *mime, revision, path);
  }
  if (side != "after") return Error("side is after or before");
  if (until) return git_show_file(git, folder, *mime, *until, path);
  std::uint64_t size = 0;
  auto kind = detail::disk_kind(file, &size);
  if (!kind) return kind.error();
  if (*kind != DiskKind::File) return FilePreview{};
  if (size > kPreviewLimit) return FilePreview{std::nullopt, size, std::nullopt, true};
  std::string bytes = TRY(detail::read_bounded(file, kPreviewLimit, clock));
  return preview_from_bytes(*mime, bytes);
}

std::string file_change_json(const FileChange& change) {
  return records::to_json_text(change);
}

std::string file_preview_json(const FilePreview& preview) {
  return records::to_json_text(preview);
}

}  // namespace lumo::workspace
