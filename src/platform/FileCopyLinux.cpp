/*
 * Copies a regular file or a whole folder tree to a place below a root folder, working from open
 * folder descriptors rather than full paths on the target side. Both entry points first walk and
 * make the target's folders, then hand the last open folder on. Files and links are each built
 * under a temporary name in that folder and renamed into place, while folders are entered and
 * their entries copied recursively. The `shown` paths serve only error messages; the descriptors
 * decide where things land.
 */
#include "platform/FileCopy.h"

#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"

#include <fmt/format.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumo::platform {

namespace {

namespace fs = std::filesystem;

// Unlike the parts below it, `root` itself may be reached through a link. It must exist, as it is
// never made here.
Result<File> open_root_folder(const fs::path& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno("open", root.string(), errno);
  return File(fd);
}

// The folder `name` in `parent`, made when missing; a link or anything but a folder there is an
// error, so the walk never leaves `root`.
Result<File> enter_folder(const File& parent, const std::string& name, const fs::path& shown) {
  // Making the folder first and judging the name by the open that follows leaves no gap between a
  // check and its use. EEXIST says only that something is there, not that it is a folder.
  if (::mkdirat(parent.fd(), name.c_str(), 0777) != 0 && errno != EEXIST)
    return Error::from_errno("mkdir", shown.string(), errno);
  int fd = ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR)
      return Error(fmt::format("{} isn't a folder (a link or a file is in its place)", shown.string()),
                   base::ErrorKind::AlreadyExists);
    return Error::from_errno("open", shown.string(), errno);
  }
  return File(fd);
}

// The folder that holds `relative` below `root`, walked and made part by part.
Result<File> target_parent(const fs::path& root, const fs::path& relative) {
  // For "a/b/c.txt" this opens the root, then "a" in it, then "b" in "a", and gives "b". For a
  // bare "c.txt" the loop doesn't run and the root is given. The walk relies on `relative` having
  // no ".." part, since that name would open like an ordinary folder.
  File folder = TRY(open_root_folder(root));
  fs::path shown = root;
  fs::path parent = relative.parent_path();
  for (const fs::path& part : parent) {
    shown /= part;
    folder = TRY(enter_folder(folder, part.string(), shown));
  }
  return folder;
}

// The process id keeps processes apart and the number keeps calls apart: "a.txt" in process 42
// with number 7 gives ".a.txt.42.7.copy".
std::string temp_name(const std::string& name) {
  return fmt::format(".{}.{}.{}.copy", name, ::getpid(), next_temp_file_number());
}

// Writes a copy of the open file `from` beside the target as a new file, then renames it over
// `name`: a file or link there is replaced, a folder is not.
Result<void> place_file(int from, mode_t mode, const File& folder, const std::string& name,
                        const fs::path& shown) {
  std::string temp = temp_name(name);
  // The temporary file sits in the target's own folder because a rename can't cross file systems.
  // O_EXCL refuses a name already taken, and 0600 keeps the unfinished copy to its owner.
  int fd = ::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error::from_errno("create", shown.string(), errno);
  File out(fd);
  // The caller's Error is built before this runs, so the cleanup can't overwrite the errno it
  // reports.
  auto fail = [&](Error error) -> Result<void> {
    out = File();
    ::unlinkat(folder.fd(), temp.c_str(), 0);
    return error;
  };
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::from_errno("read", shown.string(), errno));
    if (n == 0) break;
    if (auto written = out.write_all(std::string_view(buffer, static_cast<std::size_t>(n)), shown.string());
        !written)
      return fail(written.error());
  }
  // The mask drops the file type bits: 0100755 becomes 0755. Unlike the mode given to an open,
  // fchmod isn't narrowed by the umask.
  if (::fchmod(out.fd(), mode & 07777) != 0) return fail(Error::from_errno("chmod", shown.string(), errno));
  // Closing can report a late write error, so it comes before the rename, while the old target is
  // still in place.
  if (auto closed = out.close(shown.string()); !closed) return fail(closed.error());
  if (::renameat(folder.fd(), temp.c_str(), folder.fd(), name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(folder.fd(), temp.c_str(), 0);
    return Error::from_errno("rename", shown.string(), err);
  }
  return {};
}

Result<void> copy_file_to(const fs::path& source, const File& folder, const std::string& name,
                          const fs::path& shown) {
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno("open", source.string(), errno);
  File in(fd);
  struct stat info {};
  // Asking the open descriptor ties the type and mode to the very file that is read.
  if (::fstat(in.fd(), &info) != 0) return Error::from_errno("stat", source.string(), errno);
  if (!S_ISREG(info.st_mode)) return Error(fmt::format("{} isn't a file", source.string()));
  return place_file(in.fd(), info.st_mode, folder, name, shown);
}

Result<void> copy_link_to(int source_folder, const std::string& entry, const File& folder,
                          const std::string& name, const fs::path& shown) {
  std::vector<char> target(4096);
  ssize_t n;
  // readlinkat cuts a long target silently and adds no terminator, so a completely filled buffer
  // may be a cut one: 4096 bytes returned means another try with 8192.
  while ((n = ::readlinkat(source_folder, entry.c_str(), target.data(), target.size())) ==
         static_cast<ssize_t>(target.size()))
    target.resize(target.size() * 2);
  if (n < 0) return Error::from_errno("readlink", shown.string(), errno);
  std::string link(target.data(), static_cast<std::size_t>(n));
  std::string temp = temp_name(name);
  // symlinkat can't replace an existing name, hence the rename here too. The link's text is kept
  // as it is, so a relative link resolves from its new folder.
  if (::symlinkat(link.c_str(), folder.fd(), temp.c_str()) != 0)
    return Error::from_errno("symlink", shown.string(), errno);
  if (::renameat(folder.fd(), temp.c_str(), folder.fd(), name.c_str()) != 0) {
    int err = errno;
    ::unlinkat(folder.fd(), temp.c_str(), 0);
    return Error::from_errno("rename", shown.string(), err);
  }
  return {};
}

// Copies the entries of the open source folder into the open target folder.
Result<void> copy_entries(int source, const fs::path& source_shown, const File& target,
                          const fs::path& shown) {
  // closedir closes the descriptor it was given, and `source` is still needed for the entries
  // below. The duplicate shares its read position, hence the rewind.
  int listing_fd = ::dup(source);
  if (listing_fd < 0) return Error::from_errno("dup", source_shown.string(), errno);
  DIR* dir = ::fdopendir(listing_fd);
  if (!dir) {
    int err = errno;
    ::close(listing_fd);
    return Error::from_errno("opendir", source_shown.string(), err);
  }
  ::rewinddir(dir);
  // Listing all names first closes the stream before any recursion and keeps entries added during
  // the copying out of the loop.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);

  for (const std::string& name : names) {
    struct stat info {};
    // An entry that can't be examined, such as one removed since the listing, is skipped without
    // an error.
    if (::fstatat(source, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    fs::path from_shown = source_shown / name;
    fs::path to_shown = shown / name;
    if (S_ISLNK(info.st_mode)) {
      TRY(copy_link_to(source, name, target, name, to_shown));
    } else if (S_ISREG(info.st_mode)) {
      // O_NOFOLLOW makes the open fail if a link has taken the file's place since the check above.
      int fd = ::openat(source, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return Error::from_errno("open", from_shown.string(), errno);
      File in(fd);
      TRY(place_file(in.fd(), info.st_mode, target, name, to_shown));
    } else if (S_ISDIR(info.st_mode)) {
      int fd = ::openat(source, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return Error::from_errno("open", from_shown.string(), errno);
      File inner(fd);
      // Each level of nesting keeps `inner` and `inner_target` open until its subtree is done. The
      // source folder's permission bits aren't carried over.
      File inner_target = TRY(enter_folder(target, name, to_shown));
      TRY(copy_entries(inner.fd(), from_shown, inner_target, to_shown));
    }
  }
  return {};
}

}  // namespace

Result<void> copy_file_within(const fs::path& source, const fs::path& root, const fs::path& relative) {
  File folder = TRY(target_parent(root, relative));
  return copy_file_to(source, folder, relative.filename().string(), root / relative);
}

Result<void> copy_dir_within(const fs::path& source, const fs::path& root, const fs::path& relative) {
  // Opened before the target is walked, so a missing source folder leaves no new folders behind.
  int fd = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno("open", source.string(), errno);
  File from(fd);
  File parent = TRY(target_parent(root, relative));
  File target = TRY(enter_folder(parent, relative.filename().string(), root / relative));
  return copy_entries(from.fd(), source, target, root / relative);
}

}  // namespace lumo::platform
