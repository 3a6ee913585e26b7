#include "platform/FolderWatcher.h"

#include "base/Error.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "platform/ProcessCommand.h"
#include "platform/detail/InotifyMasks.h"
#include "platform/detail/WdPaths.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lumo::platform {

namespace {

// Folder paths are kept as normalised absolute texts without a trailing "/".
std::string folder_key(const std::filesystem::path& folder) {
  std::string text = folder.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// `path` is `folder` or lies below it, component by component.
bool is_within(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  if (path.size() == folder.size()) return true;
  return folder == "/" || path[folder.size()] == '/';
}

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path != "/") path += '/';
  path += name;
  return path;
}

bool is_folder_entry(const std::string& parent, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::lstat(join(parent, entry.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What a watcher keeps per watched folder: tens of thousands of entries for a large store, which
// take as long to free as the system takes to release that many watches.
struct FolderTables {
  std::map<std::string, Recursive> roots;
  detail::WdPaths path_of_wd;
  detail::WdIndex wd_of_path;
};

// The system releases a watch instance's watches when the last descriptor of it is closed, about
// a microsecond each, and every close of an instance waits for the releases already under way.
// Past this many watches, a watcher closed for the program's end hands its release to a child.
constexpr std::size_t kWatchesReleasedAfterExit = 4096;
constexpr std::string_view kHoldingProgram = "/bin/cat";

// Gives a child a copy of the instance (as its output) and a pipe as its input, whose writing end
// is kept open until the system closes it in this program's exit: the child then reads to the
// pipe's end and ends, and its close of the copy is the last one, so the release runs after this
// program has gone. Where no child starts, the caller's close makes the release.
void hold_until_exit(int fd) {
  ProcCommand command{std::string(kHoldingProgram)};
  command.set_stdin(Stdio::Pipe).set_stdout_descriptor(fd).set_stderr(Stdio::Null);
  auto holder = command_spawn(command);
  if (!holder) return;
  // Kept on purpose: the exit closes it.
  (void)holder->stdin_pipe().release();
}

// The threads that close ended watchers' instances and free their folder tables: each is joined
// once it is done, at the next close, and all of them when the program ends (a static object's
// end), so none outlives it.
class WatchEnds {
 public:
  // False when no thread could start (the caller closes the instance itself). The watcher's
  // folder tables are freed on a second thread beside the close, or on the caller's when that one
  // can't start. With `after_exit` the release of the instance's watches is left to a child that
  // holds it until the program has ended (where one can start).
  bool close(int fd, bool after_exit, std::unique_ptr<FolderTables> tables, base::Logger& log) {
    const auto end = [fd, after_exit] {
      if (after_exit) hold_until_exit(fd);
      ::close(fd);
    };
    if (!m_threads.start("lumo-watch-end", end, log)) return false;
    if (!tables) return true;
    // Where no second thread starts, the tables are freed here, as the work is dropped.
    (void)m_threads.start(
        "lumo-watch-free", [tables = std::shared_ptr<FolderTables>(std::move(tables))]() mutable { tables.reset(); },
        log);
    return true;
  }

 private:
  base::WorkerThreads m_threads;
};

WatchEnds& watch_ends() {
  static WatchEnds ends;
  return ends;
}

}  // namespace

struct FolderWatcher::Impl {
  Impl(NoticeHandler handler, base::Logger& log, FolderWatcherOptions options)
      : handler(std::move(handler)), log(log), options(options) {}

  ~Impl() {
    if (wake_fd >= 0) ::close(wake_fd);
    if (inotify_fd >= 0) close_aside(inotify_fd, log);
  }

  // The close of a watch instance waits for the system's grace period of its watches (tens of
  // milliseconds, however few they are) and takes longer the more folders it watches, as does
  // the freeing of the folder tables: each is done on a thread of its own, so the closes of
  // the watchers a quit drops one after another overlap instead of adding up, and the quit goes
  // on meanwhile. WatchEnds owns those threads and joins them. Where no thread can start, the
  // close is made here.
  void close_aside(int fd, base::Logger& log) {
    const bool after_exit = release_after_exit.load() && path_of_wd.size() >= kWatchesReleasedAfterExit;
    auto tables = std::make_unique<FolderTables>(FolderTables{
        .roots = std::move(roots), .path_of_wd = std::move(path_of_wd), .wd_of_path = std::move(wd_of_path)});
    if (!watch_ends().close(fd, after_exit, std::move(tables), log)) ::close(fd);
  }

  NoticeHandler handler;
  base::Logger& log;
  FolderWatcherOptions options;
  int inotify_fd = -1;
  int wake_fd = -1;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> release_after_exit{false};
  // A rescan notice the event thread still has to deliver (a watch limit met on another thread).
  std::atomic<bool> pending_rescan{false};
  // Set before the event thread reads the system's queue and cleared once the handler has seen
  // all it read, so caught_up() can tell a read in progress from an idle thread.
  std::atomic<bool> busy{false};
  std::atomic<bool> watches_missed{false};

  // Guards what follows. Held while watches are placed or removed and while the event thread
  // decodes a read; never while the handler runs.
  std::mutex mutex;
  std::map<std::string, Recursive> roots;
  detail::WdPaths path_of_wd;
  detail::WdIndex wd_of_path;
  bool limit_logged = false;
  // The paths of the notice being gathered (the last one, while `gathering`), in NoticePaths'
  // form. A complete notice takes the buffer over; once the handler is done with the notice its
  // buffer comes back to `spare`, so a steady stream of reads allocates no path buffers. Only the
  // event thread touches these.
  std::string gathered;
  std::size_t gathered_count = 0;
  bool gathering = false;
  std::vector<std::string> spare;

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_fd, &one, sizeof one);
  }

  void note_limit_locked(std::string_view folder) {
    watches_missed.store(true);
    if (!limit_logged) {
      limit_logged = true;
      log.line(fmt::format(
          "[lumo] the limit of watched folders (fs.inotify.max_user_watches) was reached at {}: changes "
          "there are found only by rescans",
          folder));
    }
  }

  // A folder no registration covers any more.
  bool needed_locked(std::string_view path) const {
    for (const auto& [root, recursive] : roots) {
      if (root == path) return true;
      if (recursive == Recursive::Yes && is_within(path, root)) return true;
    }
    return false;
  }

  bool covered_recursively_locked(std::string_view path) const {
    for (const auto& [root, recursive] : roots)
      if (recursive == Recursive::Yes && is_within(path, root)) return true;
    return false;
  }

  // Places one watch; the errno on failure.
  int add_one_locked(const std::string& path, std::uint32_t extra) {
    int wd = ::inotify_add_watch(inotify_fd, path.c_str(), detail::kWatchMask | extra);
    if (wd < 0) return errno;
    if (const std::string* old = path_of_wd.find(wd); old && *old != path) wd_of_path.erase(*old, wd);
    path_of_wd.set(wd, path);
    wd_of_path.set(path, wd, path_of_wd);
    return 0;
  }

  void remove_one_locked(const std::string& path) {
    const int wd = wd_of_path.find(path, path_of_wd);
    if (wd == 0) return;
    ::inotify_rm_watch(inotify_fd, wd);
    wd_of_path.erase(path, wd);
    path_of_wd.erase(wd);
  }

  // Takes off one watch, by its descriptor: two descriptors can name one path for a while (the
  // folder that left it and the one that came), and the path's index names only the newer.
  void remove_wd_locked(int wd, const std::string& path) {
    ::inotify_rm_watch(inotify_fd, wd);
    wd_of_path.erase(path, wd);
    path_of_wd.erase(wd);
  }

  std::vector<std::pair<int, std::string>> watched_within_locked(std::string_view folder) const {
    std::vector<std::pair<int, std::string>> found;
    path_of_wd.for_each([&](int wd, const std::string& path) {
      if (is_within(path, folder)) found.emplace_back(wd, path);
    });
    return found;
  }

  // Whether the folder at `path` now is the one `wd` watches: placing a watch on a folder watched
  // already gives back its descriptor (with the mask it has). A watch that this look places
  // afresh is taken off again; `gone` tells that nothing is at `path` any more.
  bool watches_path_locked(int wd, const std::string& path, bool& gone) {
    const std::uint32_t follow = roots.contains(path) ? 0 : IN_DONT_FOLLOW;
    const int now = ::inotify_add_watch(inotify_fd, path.c_str(), detail::kWatchMask | follow);
    gone = now < 0 && (errno == ENOENT || errno == ENOTDIR);
    if (now == wd) return true;
    if (now > 0 && !path_of_wd.find(now)) ::inotify_rm_watch(inotify_fd, now);
    return false;
  }

  // The folder `wd` watches moved away from `old`, the path it has here. Its watch and those
  // below it would go on under the old names, so they go, but for the ones that already name
  // their folders again: the notice of a move is read after the notices made before it, and
  // meanwhile the folder may have been found at its new place (a walk of the folder it moved
  // into gives the watch its new path) or another folder watched under the old name.
  void drop_moved_locked(int wd, const std::string& old) {
    bool gone = false;
    if (watches_path_locked(wd, old, gone)) return;
    const std::vector<std::pair<int, std::string>> below = watched_within_locked(old);
    remove_wd_locked(wd, old);
    for (const auto& [other, path] : below) {
      if (other == wd) continue;
      // Nothing is below a path that is gone; elsewhere each watch is looked at.
      bool missing = false;
      if (gone || !watches_path_locked(other, path, missing)) remove_wd_locked(other, path);
    }
  }

  // Removes the watches at and below `folder` that no registration needs.
  void prune_locked(std::string_view folder) {
    std::vector<std::string> gone;
    path_of_wd.for_each([&](int, const std::string& path) {
      if (is_within(path, folder) && !needed_locked(path)) gone.push_back(path);
    });
    for (const std::string& path : gone) remove_one_locked(path);
  }

  struct WalkResult {
    bool limit_reached = false;
    bool too_many = false;
  };

  // Watches the folders below `top` (which is watched already). With `found`, every entry met
  // is added to it, up to the option's limit.
  WalkResult watch_below_locked(const std::string& top, std::vector<std::string>* found) {
    WalkResult result;
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
      std::string folder = std::move(pending.back());
      pending.pop_back();
      DIR* dir = ::opendir(folder.c_str());
      if (!dir) continue;  // gone already, or not ours to read
      while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join(folder, name);
        if (found) {
          if (found->size() >= options.new_folder_entry_limit)
            result.too_many = true;
          else
            found->push_back(path);
        }
        if (!is_folder_entry(folder, *entry)) continue;
        int err = add_one_locked(path, IN_DONT_FOLLOW);
        if (err == ENOSPC) {
          note_limit_locked(path);
          result.limit_reached = true;
          ::closedir(dir);
          return result;
        }
        if (err == 0) pending.push_back(std::move(path));
      }
      ::closedir(dir);
    }
    return result;
  }

  void run() {
    std::vector<char> buffer(std::max(options.read_buffer_bytes, sizeof(inotify_event) + NAME_MAX + 1));
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    std::vector<FolderNotice> notices;
    while (!stopping.load()) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        handler(FolderNotice{.error = base::Error::from_errno("poll", "the folder watcher", errno).message()});
        return;
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t got = ::read(wake_fd, &count, sizeof count);
      }
      if (stopping.load()) return;
      notices.clear();
      busy.store(true);
      if (pending_rescan.exchange(false)) notices.push_back(FolderNotice{.rescan = true});
      if (fds[0].revents & POLLIN) {
        ssize_t got = ::read(inotify_fd, buffer.data(), buffer.size());
        if (got < 0 && errno != EAGAIN && errno != EINTR) {
          handler(FolderNotice{.error = base::Error::from_errno("read", "the folder watcher", errno).message()});
          return;
        }
        if (got > 0) decode(buffer.data(), static_cast<std::size_t>(got), notices);
      }
      for (FolderNotice& notice : notices) {
        if (stopping.load()) return;
        handler(notice);
        recycle(notice.paths.take_text());
      }
      busy.store(false);
    }
  }

  void decode(const char* data, std::size_t size, std::vector<FolderNotice>& notices) {
    std::lock_guard guard(mutex);
    // A burst mostly names one folder several times in a row: its lookup serves them all until
    // an event that can change the watches comes.
    int cached_wd = -1;
    const std::string* cached = nullptr;
    for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
      inotify_event event;
      std::memcpy(&event, data + at, sizeof event);
      std::string_view name(data + at + sizeof event, event.len);
      name = name.substr(0, name.find('\0'));
      at += sizeof event + event.len;

      detail::MaskMeaning meaning = detail::mask_meaning(event.mask);
      if (meaning.rescan) {
        add_rescan(notices);
        continue;
      }
      const std::string* folder = event.wd == cached_wd ? cached : path_of_wd.find(event.wd);
      if (event.mask & (IN_IGNORED | IN_MOVE_SELF | IN_ISDIR)) {
        cached_wd = -1;
      } else {
        cached_wd = event.wd;
        cached = folder;
      }
      if (event.mask & IN_IGNORED) {
        // The kernel dropped the watch (its folder is gone, or it was removed here).
        if (folder) {
          wd_of_path.erase(*folder, event.wd);
          path_of_wd.erase(event.wd);
        }
        continue;
      }
      if (!folder || !meaning.report) continue;
      add_change(notices, meaning.kind, *folder, name);

      if (event.mask & IN_MOVE_SELF) {
        drop_moved_locked(event.wd, std::string(*folder));
        continue;
      }
      if (!(event.mask & IN_ISDIR) || name.empty()) continue;
      const std::string path = join(*folder, name);
      if (event.mask & IN_MOVED_FROM) {
        // Whatever is watched under the name that went: a folder that comes under it again is
        // watched afresh by the notice of its coming, which follows.
        for (const auto& [wd, watched] : watched_within_locked(path)) remove_wd_locked(wd, watched);
      } else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && covered_recursively_locked(path)) {
        watch_new_folder_locked(path, notices);
      }
    }
    finish_notice(notices);
  }

  // A folder appeared below a recursive watch. Whatever was put in it before its watch was
  // placed is reported as created, so nothing made in that gap is missed.
  void watch_new_folder_locked(const std::string& path, std::vector<FolderNotice>& notices) {
    int err = add_one_locked(path, IN_DONT_FOLLOW);
    if (err == ENOSPC) {
      note_limit_locked(path);
      add_rescan(notices);
      return;
    }
    if (err != 0) return;  // gone again, or not a folder after all
    std::vector<std::string> found;
    WalkResult walk = watch_below_locked(path, &found);
    if (walk.limit_reached || walk.too_many) {
      add_rescan(notices);
      return;
    }
    for (const std::string& entry : found) add_change(notices, ChangeKind::Create, entry, {});
  }

  // Changes of one kind that follow each other make one notice with their paths in order, so a
  // burst costs the handler one call per read rather than one per file. The path is `folder`
  // with `name` below it (or `folder` alone when `name` is empty).
  void add_change(std::vector<FolderNotice>& notices, ChangeKind kind, std::string_view folder, std::string_view name) {
    if (!gathering || notices.back().kind != kind) {
      finish_notice(notices);
      notices.push_back(FolderNotice{.kind = kind});
      gathering = true;
    }
    gathered.append(folder);
    if (!name.empty()) {
      if (folder != "/") gathered.push_back('/');
      gathered.append(name);
    }
    gathered.push_back('\0');
    ++gathered_count;
  }

  void add_rescan(std::vector<FolderNotice>& notices) {
    finish_notice(notices);
    notices.push_back(FolderNotice{.rescan = true});
  }

  // Gives the notice being gathered its paths, and starts the next on a spare buffer.
  void finish_notice(std::vector<FolderNotice>& notices) {
    if (!gathering) return;
    notices.back().paths = NoticePaths::joined(std::move(gathered), gathered_count);
    gathered.clear();
    if (!spare.empty()) {
      gathered = std::move(spare.back());
      spare.pop_back();
    }
    gathered_count = 0;
    gathering = false;
  }

  // A path buffer the handler is done with. A few are kept: a read rarely makes more notices.
  void recycle(std::string text) {
    static constexpr std::size_t kSpareBuffers = 4;
    if (text.capacity() == 0 || spare.size() >= kSpareBuffers) return;
    text.clear();
    spare.push_back(std::move(text));
  }
};

FolderWatcher::FolderWatcher(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::create(NoticeHandler handler, base::Logger& log,
                                                             FolderWatcherOptions options) {
  auto impl = std::make_unique<Impl>(std::move(handler), log, options);
  impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) return base::Error::from_errno("inotify_init1", "for a folder watcher", errno);
  impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->wake_fd < 0) return base::Error::from_errno("eventfd", "for a folder watcher", errno);
  Impl* raw = impl.get();
  impl->thread = base::spawn_named("lumo-watch", [raw] { raw->run(); }, log);
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(impl)));
}

FolderWatcher::~FolderWatcher() {
  m_impl->stopping.store(true);
  m_impl->wake();
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

Result<void> FolderWatcher::watch(const std::filesystem::path& folder, Recursive recursive) {
  std::string key = folder_key(std::filesystem::absolute(folder));
  std::lock_guard guard(m_impl->mutex);
  if (int err = m_impl->add_one_locked(key, 0); err != 0) {
    if (err == ENOSPC) {
      m_impl->note_limit_locked(key);
      m_impl->pending_rescan.store(true);
      m_impl->wake();
      return base::Error(fmt::format("{} can't be watched: the limit of watched folders is reached", key),
                         base::ErrorKind::Other, err);
    }
    return base::Error::from_errno("inotify_add_watch", key, err);
  }
  m_impl->roots[key] = recursive;
  if (recursive == Recursive::Yes) {
    if (m_impl->watch_below_locked(key, nullptr).limit_reached) {
      m_impl->pending_rescan.store(true);
      m_impl->wake();
    }
  } else {
    // A folder that was recursive before keeps only its own watch.
    m_impl->prune_locked(key);
  }
  return {};
}

bool FolderWatcher::caught_up() const {
  // The queue is looked at before the flag: what was read before the look was read while the
  // flag was up, and the flag comes down only once the handler has seen it.
  int queued = 0;
  if (::ioctl(m_impl->inotify_fd, FIONREAD, &queued) != 0 || queued > 0) return false;
  return !m_impl->pending_rescan.load() && !m_impl->busy.load();
}

void FolderWatcher::release_after_exit() {
  m_impl->release_after_exit.store(true);
}

bool FolderWatcher::watches_missed() const {
  return m_impl->watches_missed.load();
}

Result<void> FolderWatcher::unwatch(const std::filesystem::path& folder) {
  std::string key = folder_key(std::filesystem::absolute(folder));
  std::lock_guard guard(m_impl->mutex);
  if (m_impl->roots.erase(key) == 0)
    return base::Error(fmt::format("{} is not watched", key), base::ErrorKind::NotFound);
  m_impl->prune_locked(key);
  return {};
}

}  // namespace lumo::platform
