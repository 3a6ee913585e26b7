// Folder watching: a watcher calls its handler, on an event thread of its own, with a notice for
// each change below the folders registered with it. Lost notices are never silent: they arrive as
// a notice with the rescan flag, after which the receiver must look at everything again.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::platform {

enum class ChangeKind {
  Access,  // a file was opened or read; not reported by the Linux watcher, which doesn't ask
  Create,
  Modify,
  Remove,
  Other,
};

// The paths of a notice in one buffer, each followed by a NUL (which no path holds), so a burst
// of changes costs one allocation rather than one per path. Iterating gives views into it.
class NoticePaths {
 public:
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    std::string_view operator*() const { return m_path; }
    const_iterator& operator++() {
      m_path = path_at(m_path.data() + m_path.size() + 1, m_end);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return m_path.data() == other.m_path.data(); }

   private:
    friend class NoticePaths;
    const_iterator(const char* at, const char* end) : m_path(path_at(at, end)), m_end(end) {}
    // The path that starts at `at`; an empty view at `end` when there is none.
    static std::string_view path_at(const char* at, const char* end) {
      if (at >= end) return {end, 0};
      return {at, static_cast<std::size_t>(static_cast<const char*>(std::memchr(at, '\0', end - at)) - at)};
    }
    std::string_view m_path;
    const char* m_end = nullptr;
  };

  NoticePaths() = default;
  NoticePaths(std::initializer_list<std::string_view> paths) {
    for (std::string_view path : paths) push_back(path);
  }
  NoticePaths(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) push_back(path);
  }
  // Takes over text already in the form: `count` paths, each followed by a NUL.
  static NoticePaths joined(std::string text, std::size_t count) {
    NoticePaths paths;
    paths.m_text = std::move(text);
    paths.m_count = count;
    return paths;
  }
  // Gives up the buffer (its storage can serve again) and leaves no paths.
  std::string take_text() {
    m_count = 0;
    return std::exchange(m_text, {});
  }

  void push_back(std::string_view path) {
    m_text.append(path);
    m_text.push_back('\0');
    ++m_count;
  }
  std::size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  const_iterator begin() const { return {m_text.data(), m_text.data() + m_text.size()}; }
  const_iterator end() const { return {m_text.data() + m_text.size(), m_text.data() + m_text.size()}; }

  bool operator==(const NoticePaths&) const = default;

 private:
  std::string m_text;
  std::size_t m_count = 0;
};

// One change notice: either an error of the watcher (`error` set, nothing else means anything)
// or a change of `kind` to `paths`, absolute paths as text (changes of one kind that come together
// share a notice; a handler that needs a std::filesystem::path makes one). `rescan` says that notices were lost (the system's queue
// overflowed, or a folder could not be watched) and the paths can't be trusted to say what moved.
struct FolderNotice {
  std::optional<std::string> error;
  ChangeKind kind = ChangeKind::Other;
  NoticePaths paths;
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

  // Whether every change made before the call has reached the handler, which has returned: none
  // is waiting in the system's queue, being decoded or being handled. Cheap (one system call), so
  // a reader can ask before trusting what the notices told it.
  bool caught_up() const;
  // Whether a folder has ever gone unwatched because the system's limit of watched folders was
  // reached. Once true it stays true: a receiver can no longer learn every change from notices.
  bool watches_missed() const;
  // For a watcher dropped at the program's end: the system's release of its watches (about a
  // microsecond each) then runs, where it watches many folders, after the program has ended
  // rather than in its exit. Until then they count against the user's limit of watched folders,
  // so a watcher that is dropped while the program goes on must not ask for it.
  void release_after_exit();

  struct Impl;

 private:
  explicit FolderWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lumo::platform
