/*
 * Looks at, lists, removes and links folder entries through system calls and std::filesystem, and
 * turns each failure into an error naming the call and the path. No state is kept between calls,
 * so what a query answered may have changed by the time a removal acts on it.
 */
#include "platform/FileTree.h"

#include "platform/detail/DirList.h"

#include <fmt/format.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo::platform {

namespace {

Error tree_error(std::string_view call, const std::filesystem::path& path, int err) {
  return Error::from_errno(call, path.string(), err);
}

}  // namespace

Result<EntryKind> entry_kind(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return tree_error("lstat", path, errno);
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  return EntryKind::Other;
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  // Any failure gives false, so an entry below a folder that can't be searched counts as absent
  // too.
  return ::lstat(path.c_str(), &st) == 0;
}

bool exists_following_links(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder_following_links(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::vector<std::string>> list_folder(const std::filesystem::path& folder) {
  std::error_code error;
  auto entries = detail::list_dir(folder, error);
  // The error code doesn't say which step failed, so the entries decide the name: none gathered is
  // put down to opendir, some to readdir. Names read before the failure are dropped.
  if (error) return tree_error(entries.empty() ? "opendir" : "readdir", folder, error.value());
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& entry : entries)
    names.push_back(entry.path().filename().string());
  return names;
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return tree_error("unlink", path, errno);
  return {};
}

Result<void> remove_empty_folder(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) return tree_error("rmdir", path, errno);
  return {};
}

Result<void> remove_tree(const std::filesystem::path& path) {
  // std::filesystem::remove_all removes links inside the tree and does not follow them.
  std::error_code ec;
  // A path that is already missing leaves `ec` clear and so counts as success, while remove_file
  // reports ENOENT for it.
  std::filesystem::remove_all(path, ec);
  if (ec) return tree_error("remove", path, ec.value());
  return {};
}

Result<void> link_or_copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  // Kept at once, since later calls may change errno.
  int err = errno;
  // Only these reasons lead on to a copy, EMLINK being a file that has its full number of links.
  // EEXIST is not among them, so an existing `to` fails here.
  if (err != EXDEV && err != EPERM && err != ENOTSUP && err != EMLINK)
    return Error::from_errno("link", fmt::format("{} to {}", from.string(), to.string()), err);
  std::error_code ec;
  // With no options set, copy_file refuses a `to` that appeared after the link failed, rather than
  // overwriting it.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec);
  if (ec) return Error::from_errno("copy", fmt::format("{} to {}", from.string(), to.string()), ec.value());
  return {};
}

}  // namespace lumo::platform
