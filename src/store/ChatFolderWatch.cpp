#include "store/ChatFolderWatch.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/PathText.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace lumo::store {

namespace {

// After a watcher could not be made, or ran into the system's limit of watched folders (its
// watches are then given back, so the other watchers keep theirs), lists look at everything for
// this long before another watcher is tried.
constexpr std::chrono::seconds kRetryPause{60};
constexpr std::chrono::microseconds kCatchUpStep{100};
// Past this many changed chats between two takes, the whole folder is looked at instead.
constexpr std::size_t kMaxDirty = 4096;

// The folder as the watcher names it: absolute and normal, without a trailing separator.
std::string watch_root(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  std::string text = (error ? folder : absolute).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::optional<platform::FileId> folder_identity(const std::filesystem::path& folder) {
  std::optional<platform::PathStamp> stamp = platform::path_stamp(folder);
  if (!stamp || !stamp->exists) return std::nullopt;
  return platform::FileId{stamp->device, stamp->inode};
}

}  // namespace

ChatFolderWatch::ChatFolderWatch(std::size_t max_folders, WatcherMaker make, std::chrono::milliseconds catch_up_wait)
    : m_max_folders(std::max<std::size_t>(max_folders, 1)), m_make(std::move(make)), m_catch_up_wait(catch_up_wait) {
  if (!m_make)
    m_make = [](platform::NoticeHandler handler, base::Logger& log) {
      return platform::FolderWatcher::create(std::move(handler), log);
    };
}

ChatFolderWatch::ChatFolderWatch(AwaitFeed, std::size_t max_folders, WatcherMaker make,
                                 std::chrono::milliseconds catch_up_wait)
    : ChatFolderWatch(max_folders, std::move(make), catch_up_wait) {
  m_source = Source::AwaitingFeed;
}

ChatFolderWatch::~ChatFolderWatch() {
  // Stops the event thread before the state its handler touches goes. The feed's functions go
  // first too: they may hold the last share of its watcher.
  std::shared_ptr<platform::FolderWatcher> watcher;
  std::optional<Feed> feed;
  {
    std::lock_guard lock(m_mutex);
    watcher = std::move(m_watcher);
    feed.swap(m_feed);
  }
}

ChatFolderWatch::Watched* ChatFolderWatch::arm_locked(const std::string& key, const std::filesystem::path& folder,
                                                      base::Clock& clock, base::Logger& log,
                                                      Dropped& dropped) {
  if (m_source == Source::Fed && m_feed->watches_missed()) {
    // The feed's watcher left some folder unwatched and nothing says which: no folder can be
    // trusted from its notices any more, and the watch goes on with a watcher of its own, after
    // the pause a watcher of its own would also have taken.
    log.line("[lumo] the chat list's folders are watched apart from the store's, which ran out of watches");
    dropped.feed.swap(m_feed);
    ++m_feeds;
    m_source = Source::Own;
    m_watched.clear();
    m_retry_after = clock.mono_now() + kRetryPause;
  }
  if (m_source == Source::AwaitingFeed) return nullptr;
  if (m_watcher && m_watcher->watches_missed()) {
    // Some folder went unwatched and nothing says which: no folder can be trusted any more.
    dropped.watcher = std::move(m_watcher);
    m_watched.clear();
    m_retry_after = clock.mono_now() + kRetryPause;
  }
  auto found = std::ranges::find_if(m_watched, [&key](const auto& watched) { return watched->key == key; });
  if (found != m_watched.end()) {
    Watched& watched = **found;
    if (!watched.replaced && watched.identity && watched.identity == folder_identity(folder)) return &watched;
    // The folder was replaced under its name: the watch follows the old one. The feed's watcher
    // follows a folder made below its root by itself.
    if (m_watcher) (void)m_watcher->unwatch(watched.root);
    m_watched.erase(found);
  }

  if (m_source == Source::Own && !m_watcher) {
    if (m_retry_after && clock.mono_now() < *m_retry_after) return nullptr;
    auto made = m_make([this](const platform::FolderNotice& notice) { note(notice); }, log);
    if (!made) {
      log.line(fmt::format("[lumo] the chat list can't watch its folders ({}); it looks at every chat instead",
                           made.error().message()));
      m_retry_after = clock.mono_now() + kRetryPause;
      return nullptr;
    }
    m_watcher = std::move(*made);
    m_retry_after.reset();
  }
  if (m_watched.size() >= m_max_folders) {
    auto oldest = std::ranges::min_element(m_watched, {}, [](const auto& watched) { return watched->listed; });
    if (m_watcher) (void)m_watcher->unwatch((*oldest)->root);  // a folder gone already needs no unwatching
    m_watched.erase(oldest);
  }
  // The identity is taken before the watch is placed: a folder replaced in between is caught by
  // the next take's comparison.
  auto watched = std::make_unique<Watched>();
  watched->key = key;
  watched->identity = folder_identity(folder);
  if (!watched->identity) return nullptr;
  if (m_source == Source::Fed) {
    // The feed's watcher names paths below its canonical root; a folder outside it is never
    // followed, so each of its takes looks at everything.
    auto canonical = platform::canonical_path(folder);
    if (!canonical) return nullptr;
    watched->root = watch_root(*canonical);
    if (!platform::path_is_within(watched->root, m_feed->root)) return nullptr;
  } else {
    watched->root = key;
    if (!m_watcher->watch(key, platform::Recursive::Yes)) return nullptr;
  }
  m_watched.push_back(std::move(watched));
  return m_watched.back().get();
}

void ChatFolderWatch::arm(const std::filesystem::path& folder, base::Clock& clock, base::Logger& log) {
  const std::string key = watch_root(folder);
  Dropped dropped;
  std::lock_guard lock(m_mutex);
  // A folder that could not be watched is tried again by a later take.
  (void)arm_locked(key, folder, clock, log, dropped);
}

ChatFolderChanges ChatFolderWatch::take(const std::filesystem::path& folder, base::Clock& clock, base::Logger& log) {
  const std::string key = watch_root(folder);
  Dropped dropped;
  std::shared_ptr<platform::FolderWatcher> watcher;
  std::function<bool()> feed_caught_up;
  std::uint64_t feeds = 0;
  {
    std::lock_guard lock(m_mutex);
    Watched* watched = arm_locked(key, folder, clock, log, dropped);
    if (!watched) return {};
    watched->listed = ++m_takes;
    watcher = m_watcher;
    if (m_feed) {
      feed_caught_up = m_feed->caught_up;
      ++m_feed_takes;
    }
    feeds = m_feeds;
  }
  // Changes already made must have reached note() before the changed set is taken; a change
  // noted after the take stays for the next one.
  auto is_caught_up = [&watcher, &feed_caught_up] { return watcher ? watcher->caught_up() : feed_caught_up(); };
  bool caught_up = is_caught_up();
  for (auto waited = kCatchUpStep; !caught_up && waited <= m_catch_up_wait; waited += kCatchUpStep) {
    clock.sleep_for(kCatchUpStep);
    caught_up = is_caught_up();
  }

  ChatFolderChanges changes;
  std::lock_guard lock(m_mutex);
  if (feed_caught_up && --m_feed_takes == 0) m_feed_idle.notify_all();
  auto found = std::ranges::find_if(m_watched, [&key](const auto& watched) { return watched->key == key; });
  if (found == m_watched.end()) return {};
  Watched& watched = **found;
  changes.trusted =
      caught_up && !watched.everything && !watched.replaced && m_watcher == watcher && m_feeds == feeds;
  watched.everything = false;
  if (changes.trusted) changes.chats.assign(watched.dirty.begin(), watched.dirty.end());
  watched.dirty.clear();
  return changes;
}

void ChatFolderWatch::note(const platform::FolderNotice& notice) {
  std::lock_guard lock(m_mutex);
  if (notice.error || notice.rescan) {
    for (auto& watched : m_watched) {
      watched->everything = true;
      watched->dirty.clear();
    }
    return;
  }
  for (std::string_view path : notice.paths) {
    for (auto& slot : m_watched) {
      Watched& watched = *slot;
      if (watched.root.starts_with(path) && platform::path_is_within(watched.root, path)) {
        // The folder itself (or one above it) moved or went.
        watched.replaced = true;
        watched.everything = true;
        continue;
      }
      if (watched.everything) continue;
      if (!path.starts_with(watched.root) || !platform::path_is_within(path, watched.root)) continue;
      std::string_view below = path.substr(watched.root.size() + 1);
      const std::size_t slash = below.find('/');
      if (slash == std::string_view::npos || watched.dirty.size() >= kMaxDirty) {
        // A chat made, removed or renamed: the folder's listing changed, and with it the order.
        watched.everything = true;
        watched.dirty.clear();
        continue;
      }
      watched.dirty.emplace(below.substr(0, slash));
    }
  }
}

void ChatFolderWatch::let_feed_go_locked(std::unique_lock<std::mutex>& lock, Dropped& dropped) {
  dropped.feed.swap(m_feed);
  ++m_feeds;
  m_watched.clear();
  // A take still waiting on the feed's watcher calls its functions: the feed goes once none does.
  m_feed_idle.wait(lock, [this] { return m_feed_takes == 0; });
}

void ChatFolderWatch::feed(Feed feed) {
  Dropped dropped;
  std::unique_lock lock(m_mutex);
  dropped.watcher = std::move(m_watcher);
  let_feed_go_locked(lock, dropped);
  m_feed = std::move(feed);
  m_source = Source::Fed;
}

void ChatFolderWatch::end_feed() {
  Dropped dropped;
  std::unique_lock lock(m_mutex);
  if (m_source == Source::Fed) {
    let_feed_go_locked(lock, dropped);
    m_source = Source::AwaitingFeed;
  }
  // A feed given up before (its watcher ran out of watches) may still be waited on.
  m_feed_idle.wait(lock, [this] { return m_feed_takes == 0; });
}

void ChatFolderWatch::watch_alone() {
  Dropped dropped;
  std::unique_lock lock(m_mutex);
  if (m_source == Source::Own) return;
  let_feed_go_locked(lock, dropped);
  m_source = Source::Own;
}

}  // namespace lumo::store
