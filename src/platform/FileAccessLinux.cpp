#include "platform/FileAccess.h"

#include "platform/FileRange.h"

#include "base/Text.h"
#include "base/Thread.h"
#include "base/Uuid.h"
#include "platform/detail/FileSystems.h"
#include "platform/detail/RetrySchedule.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <shared_mutex>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumo::platform {

using base::ErrorKind;

namespace {

// Opens share it; renames take it alone. It guards no data.
std::shared_mutex& global_file_lock() {
  static std::shared_mutex lock;
  return lock;
}

// The refusals worth waiting out: the file is busy in another process.
bool is_transient(const Error& error) {
  return error.kind() == ErrorKind::Busy;
}

Error os_error(std::string_view call, const std::filesystem::path& path, int err) {
  return Error::from_errno(call, path.string(), err);
}

// Opens `name` relative to the folder `at` (AT_FDCWD for a path of its own) under the shared side
// of the file lock.
Result<File> open_locked(int at, const std::filesystem::path& name, int flags) {
  int fd;
  {
    std::shared_lock lock(global_file_lock());
    fd = ::openat(at, name.c_str(), flags);
  }
  if (fd < 0) return os_error("open", name, errno);
  return File(fd);
}

constexpr auto kOpenRetryLimit = std::chrono::milliseconds(500);
constexpr auto kRenameRetryLimit = std::chrono::seconds(2);

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

File::~File() {
  if (m_fd >= 0) ::close(m_fd);
}

Result<std::string> File::read_to_end(std::string_view what) {
  std::string data;
  struct stat st {};
  if (::fstat(m_fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("read", what, errno);
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

Result<void> File::write_all(std::string_view bytes, std::string_view what) {
  while (!bytes.empty()) {
    ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("write", what, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> File::sync(std::string_view what) {
  while (::fsync(m_fd) != 0) {
    if (errno != EINTR) return Error::from_errno("fsync", what, errno);
  }
  return {};
}

Result<void> File::close(std::string_view what) {
  // The descriptor is gone after close whatever it reports, so it is never closed twice.
  if (::close(release()) != 0) return Error::from_errno("close", what, errno);
  return {};
}

Result<File> open_read(const std::filesystem::path& path) {
  File file = TRY(open_locked(AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  // Linux opens folders for reading without complaint; callers want a file.
  struct stat st {};
  if (::fstat(file.fd(), &st) == 0 && S_ISDIR(st.st_mode)) return os_error("open", path, EISDIR);
  return file;
}

Result<File> open_read_regular(const std::filesystem::path& path) {
  File file = TRY(open_locked(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return os_error("fstat", path, errno);
  if (!S_ISREG(st.st_mode))
    return Error(fmt::format("{} is not a regular file", path.string()), ErrorKind::InvalidData);
  // Reads of a regular file never wait on the flag; it is cleared so the file reads as any other.
  const int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error("fcntl", path, errno);
  return file;
}

Result<File> open_read_retry(const std::filesystem::path& path, Clock& clock) {
  return detail::retry_with_backoff(clock, kOpenRetryLimit, [&] { return open_read(path); }, is_transient);
}

namespace {

// What a look at a file takes: its kind, and its size and generation.
constexpr unsigned kInfoMask = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME;
// More than the chats a user has live turns in at once; past it the kept files are let go at once.
constexpr std::size_t kKeptFiles = 16;

// Opens `path` for reading and takes the open file's own look (`st`), which refuses a folder.
Result<File> open_read_statx(const std::string& path, struct statx& st) {
  // Read without marking the file read: the first read after each write would otherwise change
  // the file's record on disk, and a follower reads right after every line. Only the owner may
  // ask that, so another's file is opened the usual way.
  auto opened = open_locked(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (!opened && opened.error().os_code() == EPERM) opened = open_locked(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  File file = TRY(std::move(opened));
  if (::statx(file.fd(), "", AT_EMPTY_PATH, kInfoMask, &st) != 0) return os_error("statx", path, errno);
  if (S_ISDIR(st.stx_mode)) return os_error("open", path, EISDIR);
  return file;
}

Result<OpenedFile> open_read_info(const std::string& path) {
  struct statx st {};
  File file = TRY(open_read_statx(path, st));
  return OpenedFile{std::move(file), detail::open_file_info_of(st)};
}

}  // namespace

Result<OpenedFile> open_read_info_retry(const std::string& path, Clock& clock) {
  return detail::retry_with_backoff(clock, kOpenRetryLimit, [&] { return open_read_info(path); }, is_transient);
}

Result<KeptFiles::Look> KeptFiles::look(const std::string& path, Clock& clock) {
  struct statx st {};
  int rc;
  {
    std::shared_lock lock(global_file_lock());
    rc = ::statx(AT_FDCWD, path.c_str(), 0, kInfoMask, &st);
  }
  if (rc == 0 && !S_ISDIR(st.stx_mode)) {
    std::lock_guard guard(m_mutex);
    auto it = m_kept.find(path);
    if (it != m_kept.end() && it->second.inode == st.stx_ino && it->second.device_major == st.stx_dev_major &&
        it->second.device_minor == st.stx_dev_minor)
      return Look{it->second.file, detail::open_file_info_of(st)};
  }
  // Anything else is the open's to tell: a new file under the name, none, or one that can't be read.
  auto opened = detail::retry_with_backoff(
      clock, kOpenRetryLimit, [&] { return open_read_statx(path, st); }, is_transient);
  std::lock_guard guard(m_mutex);
  if (!opened) {
    m_kept.erase(path);
    return Error(std::move(opened).error());
  }
  auto file = std::make_shared<const File>(std::move(*opened));
  if (m_kept.size() >= kKeptFiles) m_kept.clear();
  m_kept.insert_or_assign(path, Kept{file, st.stx_dev_major, st.stx_dev_minor, st.stx_ino});
  return Look{std::move(file), detail::open_file_info_of(st)};
}

Result<std::string> read_bytes_retry(const std::filesystem::path& path, Clock& clock) {
  auto file = TRY(open_read_retry(path, clock));
  return file.read_to_end(path.string());
}

Result<std::string> read_file_retry(const std::filesystem::path& path, Clock& clock) {
  auto bytes = TRY(read_bytes_retry(path, clock));
  if (!base::is_valid_utf8(bytes))
    return Error(fmt::format("{} is not valid UTF-8 text", path.string()), ErrorKind::InvalidData);
  return bytes;
}

namespace {

// Opens `name` relative to the folder `at` (AT_FDCWD for a path of its own), refusing a folder as
// open_read does; `st` is the open file's own look, `looked` false when the system gave none.
Result<File> open_read_at(int at, const std::filesystem::path& name, struct stat& st, bool& looked) {
  File file = TRY(open_locked(at, name, O_RDONLY | O_CLOEXEC));
  st = {};
  looked = ::fstat(file.fd(), &st) == 0;
  if (looked && S_ISDIR(st.st_mode)) return os_error("open", name, EISDIR);
  return file;
}

std::optional<PathStamp> stamp_of_stat(int result, const struct stat& st) {
  if (result != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PathStamp{};
    return std::nullopt;
  }
  PathStamp stamp;
  stamp.exists = true;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  stamp.mode = static_cast<std::uint32_t>(st.st_mode);
  stamp.owner = static_cast<std::uint32_t>(st.st_uid);
  return stamp;
}

// The rest of an open file as text, sized from the open's look at it (`size`), so the read needs
// none of its own; a file that grew since is read on to its end.
Result<std::string> read_open_text(const File& file, const std::filesystem::path& name, std::uint64_t size) {
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t done = 0;
  while (true) {
    if (done == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(file.fd(), bytes.data() + done, bytes.size() - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("read", name.string(), errno);
    }
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  if (!base::is_valid_utf8(bytes))
    return Error(fmt::format("{} is not valid UTF-8 text", name.string()), ErrorKind::InvalidData);
  return bytes;
}

}  // namespace

Result<File> open_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error("open", folder, errno);
  return File(fd);
}

Result<File> open_read_in_retry(const File& folder, const std::filesystem::path& name, Clock& clock) {
  struct stat st {};
  bool looked = false;
  return detail::retry_with_backoff(
      clock, kOpenRetryLimit, [&] { return open_read_at(folder.fd(), name, st, looked); }, is_transient);
}

Result<std::string> read_file_in_retry(const File& folder, const std::filesystem::path& name, Clock& clock) {
  return std::move(read_stamped_file_in_retry(folder, name, clock).text);
}

StampedRead read_stamped_file_in_retry(const File& folder, const std::filesystem::path& name, Clock& clock) {
  struct stat st {};
  bool looked = false;
  auto file = detail::retry_with_backoff(
      clock, kOpenRetryLimit, [&] { return open_read_at(folder.fd(), name, st, looked); }, is_transient);
  if (!file) {
    const int code = file.error().os_code();
    std::optional<PathStamp> stamp;
    if (code == ENOENT || code == ENOTDIR) stamp = PathStamp{};
    return StampedRead{stamp, Error(std::move(file).error())};
  }
  StampedRead read{looked ? stamp_of_stat(0, st) : std::nullopt, std::string()};
  read.text =
      read_open_text(*file, name, looked && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
  return read;
}

Result<void> rename_replace_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                                  Clock& clock, Logger& log) {
  auto attempt = [&]() -> Result<void> {
    int rc;
    {
      std::unique_lock lock(global_file_lock());
      rc = ::rename(from.c_str(), to.c_str());
    }
    if (rc != 0)
      return Error::from_errno("rename", fmt::format("{} to {}", from.string(), to.string()), errno);
    return {};
  };
  auto result = detail::retry_with_backoff(clock, kRenameRetryLimit, attempt, is_transient);
  if (!result) log.line(fmt::format("[lumo] couldn't replace {}: {}", to.string(), result.error().message()));
  return result;
}

std::optional<std::uint64_t> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_ino) & detail::kWebNumberMask;
}

std::optional<PathStamp> path_stamp(const std::filesystem::path& path) {
  return path_stamp(path.c_str());
}

std::optional<PathStamp> path_stamp(const char* path) {
  struct stat st {};
  const int result = ::stat(path, &st);
  return stamp_of_stat(result, st);
}

namespace {

// Below this many entries, one thread takes every stamp: helpers cost more than they save.
constexpr std::size_t kStampsShared = 1024;

// Helpers are started only with a log for them.
std::vector<EntryStamp> listed_stamps(const std::filesystem::path& folder, std::string_view inner, unsigned threads,
                                      base::Logger* log) {
  std::vector<EntryStamp> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(EntryStamp{std::string(name), std::nullopt});
  }
  const int fd = ::dirfd(dir);
  auto stamp_share = [fd, inner, &entries](std::size_t first, std::size_t step) {
    std::string relative;
    for (std::size_t i = first; i < entries.size(); i += step) {
      relative.assign(entries[i].name);
      relative += '/';
      relative += inner;
      struct stat st {};
      const int result = ::fstatat(fd, relative.c_str(), &st, 0);
      entries[i].stamp = stamp_of_stat(result, st);
    }
  };
  if (!log || threads <= 1 || entries.size() < kStampsShared) {
    stamp_share(0, 1);
  } else {
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t)
      helpers.push_back(base::spawn_named("lumo-stamps", [&stamp_share, t, threads] { stamp_share(t, threads); }, *log));
    stamp_share(0, threads);
    for (std::thread& helper : helpers) helper.join();
  }
  ::closedir(dir);
  return entries;
}

}  // namespace

std::vector<EntryStamp> entry_stamps(const std::filesystem::path& folder, std::string_view inner) {
  return listed_stamps(folder, inner, 1, nullptr);
}

std::vector<EntryStamp> entry_stamps(const std::filesystem::path& folder, std::string_view inner, unsigned threads,
                                     base::Logger& log) {
  return listed_stamps(folder, inner, threads, &log);
}

std::optional<FileId> repo_path_identity(const std::filesystem::path& root, const std::filesystem::path& relative) {
  if (relative.empty() || relative.is_absolute() || root.empty()) return std::nullopt;
  for (const auto& part : relative)
    if (part == ".." || part == "." || part.empty()) return std::nullopt;
  // The folders on the way must resolve inside the root; the last part is not followed.
  std::error_code error;
  const std::filesystem::path top = std::filesystem::canonical(root, error);
  if (error) return std::nullopt;
  const std::filesystem::path full = root / relative;
  if (relative.has_parent_path()) {
    const std::filesystem::path parent = std::filesystem::canonical(full.parent_path(), error);
    if (error) return std::nullopt;
    auto [end, _] = std::mismatch(top.begin(), top.end(), parent.begin(), parent.end());
    if (end != top.end()) return std::nullopt;
  }
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<std::string> paths_missing(const std::vector<std::string>& paths) {
  std::vector<std::string> missing;
  for (const std::string& path : paths) {
    std::error_code error;
    // status() follows links, so a link to a missing target counts as missing.
    std::filesystem::file_status status = std::filesystem::status(std::filesystem::path(path), error);
    if (error || status.type() == std::filesystem::file_type::not_found) missing.push_back(path);
  }
  return missing;
}

bool folder_is_writable(const std::filesystem::path& folder) {
  auto probe = folder / (".lumo-write-check-" + base::new_uuid_v4());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

Result<void> check_file_writable(const std::filesystem::path& path) {
  if (::access(path.c_str(), W_OK) != 0) return os_error("access", path, errno);
  return {};
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return os_error("realpath", path, ec.value());
  return resolved;
}

Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error("open", path, errno);
  File file(fd);
  TRY(file.write_all(bytes, path.string()));
  return file.close(path.string());
}

std::optional<std::uint32_t> file_permissions(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(st.st_mode & 07777);
}

Result<void> set_file_permissions(File& file, std::uint32_t mode, std::string_view what) {
  if (::fchmod(file.fd(), static_cast<mode_t>(mode & 07777)) != 0) return Error::from_errno("chmod", what, errno);
  return {};
}

Result<File> create_exclusive(const std::filesystem::path& path, WriteAccess access) {
  mode_t mode = access == WriteAccess::Shared ? 0666 : 0600;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return os_error("open", path, errno);
  return File(fd);
}

Result<void> make_symlink(std::string_view target, const std::filesystem::path& path) {
  if (target.empty() || target.find('\0') != std::string_view::npos)
    return Error(fmt::format("symlink {} failed: a link can't point to that", path.string()), ErrorKind::InvalidData);
  if (::symlink(std::string(target).c_str(), path.c_str()) != 0) return os_error("symlink", path, errno);
  return {};
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  const auto& name = folder.empty() ? std::filesystem::path(".") : folder;
  int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error("open", name, errno);
  return File(fd).sync(name.string());
}

void remove_file_quietly(const std::filesystem::path& path) {
  ::unlink(path.c_str());
}

Result<void> create_dirs(const std::filesystem::path& path, DirAccess access) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {};
  // The missing folders, nearest the root first.
  std::vector<std::filesystem::path> missing;
  for (auto folder = path; !folder.empty(); folder = folder.parent_path()) {
    if (std::filesystem::is_directory(folder, ec)) break;
    missing.push_back(folder);
    if (!folder.has_relative_path() || folder.parent_path() == folder) break;
  }
  mode_t mode = access == DirAccess::Private ? 0700 : 0777;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0) {
      int err = errno;
      // Another process may have made it meanwhile.
      if (err == EEXIST && std::filesystem::is_directory(*it, ec)) continue;
      return os_error("mkdir", *it, err);
    }
  }
  return {};
}

Result<bool> make_own_folder_private(const std::filesystem::path& folder) {
  // Opened once without following a link, so the folder checked is the folder changed.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP || err == ENOTDIR) return false;  // a link, or not a folder
    return os_error("open", folder, err);
  }
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error("stat", folder, errno);
  if (st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 07777) == 0700) return false;
  if (::fchmod(fd, 0700) != 0) return os_error("chmod", folder, errno);
  return true;
}

Result<void> secure_private_folder(const std::filesystem::path& folder) {
  struct stat link {};
  if (::lstat(folder.c_str(), &link) != 0) {
    if (errno == ENOENT) return create_dirs(folder, DirAccess::Private);
    return os_error("lstat", folder, errno);
  }
  // Opened once, following a link, so the folder checked is the folder changed.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOTDIR)
      return Error(fmt::format("{} isn't a folder", base::to_valid_utf8(folder.string())), ErrorKind::PermissionDenied);
    return os_error("open", folder, err);
  }
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error("stat", folder, errno);
  if (st.st_uid != ::geteuid())
    return Error(fmt::format("{}{} belongs to another user (uid {}), so others could read or change it",
                             base::to_valid_utf8(folder.string()), S_ISLNK(link.st_mode) ? " (a link)" : "",
                             st.st_uid),
                 ErrorKind::PermissionDenied);
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) return os_error("chmod", folder, errno);
  return {};
}

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS)
    return Error::from_errno("rename", fmt::format("{} to {}", from.string(), to.string()), err);
  // File systems without the no-replace rename: a hard link fails when the name exists.
  if (::link(from.c_str(), to.c_str()) != 0)
    return Error::from_errno("link", fmt::format("{} to {}", from.string(), to.string()), errno);
  ::unlink(from.c_str());
  return {};
}

std::uint64_t current_process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

}  // namespace lumo::platform
