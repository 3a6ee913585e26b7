// Reading and replacing files that other threads and processes touch at the same moment, and
// the small file probes. Opens and renames that hit a transient "held by someone else" error
// are retried on a short, bounded schedule instead of failing.
//
// Within one process an open never runs while a replacing rename runs (a reader-writer lock
// without data: opens share it, renames take it alone), so a reader opening a path sees the
// old file or the new one.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::platform {

using base::Clock;
using base::Logger;

// An open file descriptor, closed when it goes.
class File {
 public:
  File() = default;
  explicit File(int fd) : m_fd(fd) {}
  File(File&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  File& operator=(File&& other) noexcept;
  ~File();

  int fd() const { return m_fd; }
  bool is_open() const { return m_fd >= 0; }
  // Gives up ownership: the caller closes the descriptor.
  int release() { return std::exchange(m_fd, -1); }
  // The whole rest of the file.
  Result<std::string> read_to_end(std::string_view what);
  // Writes all of `bytes`; an interrupted write is resumed. `what` names the file in errors.
  Result<void> write_all(std::string_view bytes, std::string_view what);
  // Flushes what was written to the disk (fsync).
  Result<void> sync(std::string_view what);
  // Closes the file now, reporting a delayed write error (a full disk on some file systems).
  Result<void> close(std::string_view what);

 private:
  int m_fd = -1;
};

// Opens an existing file for reading, once; a folder is refused with an is-a-directory error.
Result<File> open_read(const std::filesystem::path& path);
// Opens an existing regular file for reading, once, without ever waiting on what the path names:
// the open does not block (a FIFO or a device would hold the caller until a writer came), and
// what it opened is looked at through the descriptor, so anything but a regular file is refused
// ("<path> is not a regular file") before a byte is read.
Result<File> open_read_regular(const std::filesystem::path& path);
// Opens an existing file for reading. A transient refusal is retried (1 ms, doubling to 50 ms,
// until 500 ms have passed); a folder is refused at once with an is-a-directory error; a missing
// file fails at once.
Result<File> open_read_retry(const std::filesystem::path& path, Clock& clock);
// The whole file as text; content that is not valid UTF-8 is an invalid-data error.
Result<std::string> read_file_retry(const std::filesystem::path& path, Clock& clock);
// The whole file as bytes.
Result<std::string> read_bytes_retry(const std::filesystem::path& path, Clock& clock);

// Opens a folder for reading the files in it by their names relative to it (the *_in readers), so
// that a reader of many files in one folder walks the folder's path once.
Result<File> open_folder(const std::filesystem::path& folder);
// open_read_retry and read_file_retry of `name`, a path relative to the open `folder`.
Result<File> open_read_in_retry(const File& folder, const std::filesystem::path& name, Clock& clock);
Result<std::string> read_file_in_retry(const File& folder, const std::filesystem::path& name, Clock& clock);
// read_file_in_retry with the stamp (path_stamp below) of the file it read: the open file's own,
// taken before its first byte is read, so a write racing the read changes the stamp again. A
// missing file (or a name below a plain file) has a stamp with `exists` false; a file that can't
// be opened or looked at for another cause, none.
struct StampedRead;
StampedRead read_stamped_file_in_retry(const File& folder, const std::filesystem::path& name, Clock& clock);

// Moves `from` over `to`, replacing it. Transient refusals are retried until 2 s have passed; the
// final failure is logged as "[lumo] couldn't replace <to>: <error>". `from` is left in place on
// failure; the caller removes it.
Result<void> rename_replace_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                                  Clock& clock, Logger& log);

// Equal for two paths that name the same file or folder on one volume (links followed); the
// number is cut to 53 bits. nullopt when the path can't be opened.
std::optional<std::uint64_t> file_identity(const std::filesystem::path& path);

// What the file system says of a path that any change to it alters: replacing it (device and
// inode), rewriting it (size, modification and change times in nanoseconds), and a change of
// owner or mode (change time). Links are followed.
struct PathStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  bool operator==(const PathStamp&) const = default;
};
struct StampedRead {
  std::optional<PathStamp> stamp;
  Result<std::string> text;
};

// A missing path (or one below a file) gives a stamp with `exists` false; none when the file
// system can't tell (no permission, an I/O error).
std::optional<PathStamp> path_stamp(const std::filesystem::path& path);
// The same for a path spelled as text, with no path made of it.
std::optional<PathStamp> path_stamp(const char* path);

// One entry of a folder with the stamp of the file `inner` inside it.
struct EntryStamp {
  std::string name;
  std::optional<PathStamp> stamp;
};
// The entries of `folder` in the file system's listing order ("." and ".." left out), each with
// path_stamp(folder / name / inner), taken relative to the open folder rather than walking the
// whole path again for each entry. Empty when the folder can't be listed.
std::vector<EntryStamp> entry_stamps(const std::filesystem::path& folder, std::string_view inner);
// The same, the stamps of a large folder taken on `threads` threads (the caller's among them):
// one stamp of a warm cache costs microseconds, so a folder of thousands waits mostly on them.
std::vector<EntryStamp> entry_stamps(const std::filesystem::path& folder, std::string_view inner, unsigned threads,
                                     base::Logger& log);

// The identity of one file on disk: equal for two spellings of one file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
// The identity of the file at `relative` below the repository's top folder `root`, the last part
// not followed (a link's own identity); none for a plain folder, a missing path, or a path that
// leaves the root (absolute, "..", or through a linked folder that points out of it).
std::optional<FileId> repo_path_identity(const std::filesystem::path& root, const std::filesystem::path& relative);

// The given paths, in order and with repeats, about which the file system gives no information:
// missing, a link whose target is missing, or metadata that cannot be read.
std::vector<std::string> paths_missing(const std::vector<std::string>& paths);

// Whether a new file can be created in `folder` (tried with a uniquely named file, then removed).
bool folder_is_writable(const std::filesystem::path& folder);
// Whether this process may write to the existing file `path`, as the system judges it (access
// with W_OK): the failure carries the errno.
Result<void> check_file_writable(const std::filesystem::path& path);

// The real, absolute path of an existing file or folder, links and "." / ".." resolved.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Creates `path` as a new file (or truncates it) and writes all of `bytes`; an interrupted write
// is resumed. The file is closed before returning, on every path.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// How far a write must be on the storage device when the call returns.
enum class Durability {
  Buffered,  // left to the system to write out
  Synced,    // on the storage device before the call returns
};

// Who may read a file that Lumo creates.
enum class WriteAccess {
  Shared,   // the usual permissions (0666 less the umask): files in the user's own folders
  Private,  // only the user (0600): everything in the data folder
  // For write_file_atomic: the permissions of the file it replaces (Shared when there is none),
  // so a user's file keeps its mode (an executable script stays executable). create_exclusive
  // reads it as Private.
  KeepTarget,
};

// The permission bits (mode & 07777) of an existing file, links followed; nullopt when it can't
// be examined.
std::optional<std::uint32_t> file_permissions(const std::filesystem::path& path);
// Sets the permission bits of an open file.
Result<void> set_file_permissions(File& file, std::uint32_t mode, std::string_view what);
// Creates `path` for writing only when nothing has that name: an existing file, folder or link
// (a dangling one too) fails with AlreadyExists, and a link is never followed, so a name planted
// in the folder can't redirect the write elsewhere.
Result<File> create_exclusive(const std::filesystem::path& path, WriteAccess access);

// Creates a symbolic link at `path` that holds `target` byte for byte (neither checked nor
// resolved). Anything already at `path`, a dangling link too, fails with AlreadyExists; an empty
// target, or one with a NUL byte, fails with InvalidData and makes nothing.
Result<void> make_symlink(std::string_view target, const std::filesystem::path& path);

// Flushes a folder's entries to the disk (fsync on the folder), so that a file just created or
// renamed in it keeps its name across a power loss.
Result<void> sync_folder(const std::filesystem::path& folder);

// Removes a file, ignoring the outcome (for clean-up after a failure).
void remove_file_quietly(const std::filesystem::path& path);

enum class DirAccess {
  Shared,   // the usual permissions (umask applies)
  Private,  // only the user (0700)
};
// Creates the folder with all missing parents; every folder created here gets `access`, so a
// private folder made inside a data folder that did not exist yet makes that one private too. An
// existing folder is no error and keeps its permissions.
Result<void> create_dirs(const std::filesystem::path& path, DirAccess access = DirAccess::Shared);

// Makes an existing folder private (0700) when it is the user's own: a real folder, not a link
// to one, owned by the user this process runs as. Gives whether it was changed; a link, another
// user's folder or one already private is left as it is (false).
Result<bool> make_own_folder_private(const std::filesystem::path& folder);

// Makes sure a folder that holds Lumo's private data is the user's alone: a missing folder is
// created private; an existing one, also one a link leads to, must belong to the user this
// process runs as and is made 0700. Errors (PermissionDenied) name the folder: another user's,
// or no folder at all; or the call that failed.
Result<void> secure_private_folder(const std::filesystem::path& folder);

// Renames `from` to `to` only when `to` does not exist (AlreadyExists otherwise).
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

std::uint64_t current_process_id();

}  // namespace lumo::platform
