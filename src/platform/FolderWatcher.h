// Folder watching: a watcher calls its handler, on an event thread of its own, with a notice for
// each change below the folders registered with it. Lost notices are never silent: they arrive as
// a notice with the rescan flag, after which the receiver must look at everything again.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::platform {

enum class ChangeKind {
  Access,  // a file was opened or read; not reported by the Linux watcher, which doesn't ask
  Create,
  Modify,
  Remove,
  Other,
};

// One change notice: either an error of the watcher (`error` set, nothing else means anything)
// or a change of `kind` to `paths`, absolute paths as text (changes of one kind that come together
// share a notice; a handler that needs a std::filesystem::path makes one). `rescan` says that notices were lost (the system's queue
// overflowed, or a folder could not be watched) and the paths can't be trusted to say what moved.
struct FolderNotice {
  std::optional<std::string> error;
  ChangeKind kind = ChangeKind::Other;
  std::vector<std::string> paths;
  bool rescan = false;

  bool operator==(const FolderNotice&) const = default;
};

// Runs on the watcher's event thread, one notice at a time. It is never called while the watcher
// holds a lock of its own, so it may take locks that registering code also holds.
using NoticeHandler = std::function<void(const FolderNotice&)>;

// Yes: the folder and every folder below it, including folders made later. No: the folder's own
// entries only.
enum class Recursive { No, Yes };

struct FolderWatcherOptions {
  // Bytes read from the system at once. Smaller buffers mean more reads, never lost notices.
  std::size_t read_buffer_bytes = 64 * 1024;
  // A new folder below a recursive watch gets creation notices for what is already in it (it may
  // have been filled before its watch was placed); past this many entries a rescan notice is sent
  // instead.
  std::size_t new_folder_entry_limit = 1000;
};

class FolderWatcher {
 public:
  // Starts the event thread. Fails when the system's watcher can't be made (the per-user limit
  // of watcher instances, for one).
  [[nodiscard]] static Result<std::unique_ptr<FolderWatcher>> create(NoticeHandler handler, base::Logger& log,
                                                                     FolderWatcherOptions options = {});
  // Stops the event thread; once it returns the handler is not called again. Must not run on
  // the event thread (from inside the handler).
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Watches an existing folder. Takes effect before it returns: a change made afterwards is
  // reported. It runs on the calling thread and never waits for the handler. Watching a folder
  // again replaces its flag. When the system's limit of watched folders is reached the call
  // fails (or, below a recursive folder, the folders past the limit go unwatched) and a rescan
  // notice follows.
  [[nodiscard]] Result<void> watch(const std::filesystem::path& folder, Recursive recursive);
  // Stops watching a folder registered with watch(); folders below it that another registration
  // still covers stay watched. Fails for a folder that was not registered.
  [[nodiscard]] Result<void> unwatch(const std::filesystem::path& folder);

  struct Impl;

 private:
  explicit FolderWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lumo::platform
