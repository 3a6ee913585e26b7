// Which chats of a project's chats folder changed since the chat list last looked, learned from
// a folder watch, so the list can trust the rest of its rows without taking their file stamps.
// Whenever the watch can't vouch for every change (not armed yet, notices lost, a folder past the
// system's limit, the folder replaced) the answer says so and the list looks at everything. The
// watch places watches of its own, or learns from a watcher another part of the program owns
// that already watches the folders above the chats folders (the store's): one set of the
// system's watches then serves both.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "platform/FileAccess.h"
#include "platform/FolderWatcher.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace lumo::store {

// What changed in one chats folder since the last take.
struct ChatFolderChanges {
  // False: the watch can't vouch for the folder, so every entry must be looked at (and the
  // folder listed again). True: only the entries in `chats` can differ from the last look.
  bool trusted = false;
  // Names of the folder's entries whose contents changed.
  std::vector<std::string> chats;
};

class ChatFolderWatch {
 public:
  // Makes the watcher that reports to `handler`; tests pass one that fails or that hands them
  // the handler, so they can deliver notices of their own.
  using WatcherMaker =
      std::function<Result<std::unique_ptr<platform::FolderWatcher>>(platform::NoticeHandler, base::Logger&)>;

  // Notices that arrive before a take are normally settled within microseconds; a watcher that is
  // still busy after this long leaves the take to look at everything.
  static constexpr std::chrono::milliseconds kCatchUpWait{5};

  // A watcher another part of the program owns, whose handler passes every notice to note(): it
  // watches `root` (canonical) and every folder below it.
  struct Feed {
    std::string root;
    // The watcher's caught_up(); false once it is gone.
    std::function<bool()> caught_up;
    // The watcher's watches_missed().
    std::function<bool()> watches_missed;
  };
  // Tag of a watch that waits for a feed rather than making a watcher of its own.
  struct AwaitFeed {};

  // At most `max_folders` folders are watched at once; the one listed least recently is dropped
  // to make room. An empty maker uses the system's watcher. A take waits up to `catch_up_wait`
  // for the watcher to hand over the notices of changes already made.
  explicit ChatFolderWatch(std::size_t max_folders = 64, WatcherMaker make = {},
                           std::chrono::milliseconds catch_up_wait = kCatchUpWait);
  // Makes no watcher: until feed() every take looks at everything. The maker serves once the
  // feed is given up for a watcher of its own (watch_alone(), or the feed's watcher ran out of
  // watches).
  explicit ChatFolderWatch(AwaitFeed, std::size_t max_folders = 64, WatcherMaker make = {},
                           std::chrono::milliseconds catch_up_wait = kCatchUpWait);
  ~ChatFolderWatch();
  ChatFolderWatch(const ChatFolderWatch&) = delete;
  ChatFolderWatch& operator=(const ChatFolderWatch&) = delete;

  // Watches `folder` (an existing chats folder, chats one level down) if it isn't watched yet,
  // waits briefly for the notices of changes already made, and hands over what changed since
  // the last take of this folder. The first take after arming is never trusted: changes made
  // before the watch was placed are unknown.
  ChatFolderChanges take(const std::filesystem::path& folder, base::Clock& clock, base::Logger& log);
  // Watches `folder` now unless it is watched already, so that no take has to wait while the
  // watches of a large folder are placed; the first take after it still looks at everything.
  void arm(const std::filesystem::path& folder, base::Clock& clock, base::Logger& log);

  // The watcher's handler (the feed's too).
  void note(const platform::FolderNotice& notice);

  // From now on the chats folders below the feed's root are followed through its notices; the
  // first take of each folder after this looks at everything.
  void feed(Feed feed);
  // The feed's watcher is going: no take trusts what it told any more, and once this returns no
  // take calls the feed's functions.
  void end_feed();
  // No feed will come (the watcher that would give it could not start): the watch makes a
  // watcher of its own.
  void watch_alone();

 private:
  enum class Source { Own, AwaitingFeed, Fed };
  struct Watched {
    std::string key;   // the folder as takes name it: absolute and normal
    std::string root;  // the folder as the watcher names it
    std::optional<platform::FileId> identity;
    std::unordered_set<std::string> dirty;
    bool everything = true;  // a look at the whole folder is owed
    bool replaced = false;   // the folder itself moved or went: watch it again
    std::uint64_t listed = 0;
  };
  // A watcher or a feed let go under the lock, to go once the lock is released (its handler may
  // be waiting for the lock).
  struct Dropped {
    std::shared_ptr<platform::FolderWatcher> watcher;
    std::optional<Feed> feed;
  };
  Watched* arm_locked(const std::string& key, const std::filesystem::path& folder, base::Clock& clock,
                      base::Logger& log, Dropped& dropped);
  // Gives up the feed (into `dropped`) and waits until no take uses it.
  void let_feed_go_locked(std::unique_lock<std::mutex>& lock, Dropped& dropped);

  std::size_t m_max_folders;
  WatcherMaker m_make;
  std::chrono::milliseconds m_catch_up_wait;
  std::mutex m_mutex;
  Source m_source = Source::Own;
  std::optional<Feed> m_feed;
  // Counts the feeds given and ended, so a take tells the feed it waited on from a later one.
  std::uint64_t m_feeds = 0;
  // The takes waiting on the feed's watcher, outside the lock.
  std::size_t m_feed_takes = 0;
  std::condition_variable m_feed_idle;
  std::vector<std::unique_ptr<Watched>> m_watched;
  std::uint64_t m_takes = 0;
  // No watcher is made again before this time after one could not be made or ran out of watches.
  std::optional<std::chrono::steady_clock::time_point> m_retry_after;
  // Shared, so a take waiting on it keeps it alive while another take drops it. Declared last:
  // it goes first, and its handler never runs once it is gone. None while the watch is fed (the
  // feed's watcher must be gone before this object is).
  std::shared_ptr<platform::FolderWatcher> m_watcher;
};

}  // namespace lumo::store
