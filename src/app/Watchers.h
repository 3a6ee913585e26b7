// The folder watchers of the application: the four watchers with their consumer threads, the
// rescan after lost notices or a wake from sleep, and the wake notices. The application owns one
// and starts it once, early, on a thread of its own.
#pragma once

#include "base/Forward.h"
#include "base/Thread.h"
#include "platform/FolderWatcher.h"
#include "platform/Forward.h"
#include "platform/WakeNotices.h"
#include "store/Rescan.h"
#include "store/StoreEvents.h"
#include "store/Watch.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::store {
class AgentIndexCache;
class ChatFolderWatch;
class EventSink;
}  // namespace lumo::store

namespace lumo::app {

// One watcher that another part of the core builds: the handler the watcher calls and the
// consumer that drains its queue. The handler holds the queue's sending end, so dropping a
// watcher closes the queue and ends the consumer.
struct WatcherParts {
  platform::NoticeHandler handler;
  // The consumer's body: runs the debounce loop until the queue closes.
  std::function<void()> consume;
  // Registers the watcher's first folders once it is in its slot; may be empty.
  std::function<void()> register_folders;
};

// What the other watchers' owners plug in. A watcher given as nullopt is not started.
class WatcherSources {
 public:
  virtual ~WatcherSources() = default;
  // The workspace watcher.
  virtual std::optional<WatcherParts> workspace() = 0;
  // Registers the workspace watcher's folders; runs whether or not that watcher started.
  virtual void watch_git_common_dirs() = 0;
  // The agent-folder watcher; nullopt when the agents' session folders can't be had, which also
  // skips the first rescan of the agents' histories.
  virtual std::optional<WatcherParts> agent_folders() = 0;
  // The install and sign-in watcher.
  virtual std::optional<WatcherParts> installs() = 0;
  // Further work after a wake from sleep (the sign-in recheck, the live voice's reconnection),
  // run on a thread of its own.
  virtual void on_wake() = 0;
};

// The store watcher's notices of chat records (store::StoreWatchHooks), on its consumer thread.
class ChatRecordNotices {
 public:
  virtual ~ChatRecordNotices() = default;
  virtual void chat_record_changed(const std::string& folder, std::string_view sid) = 0;
  virtual void chat_records_lost() = 0;
};

// The store watcher's hooks are its own: the rescan, the sources' folders and the chats' notices.
class Watchers : private store::StoreWatchHooks {
 public:
  // All must outlive this object. The store watcher feeds `chat_folders` (the chat lists' watch)
  // its notices, so the chats folders need no watches of their own; when it can't start, that
  // watch is told to watch alone. The wake notices hear logind where `wake` says.
  Watchers(const platform::DataFolder& data, store::EventSink& events, store::WorkspacesSync& workspaces,
           store::SessionsSync& sessions, store::AgentIndexCache& index, store::ChatFolderWatch& chat_folders,
           base::Clock& clock, base::Logger& log, platform::WakeNoticeOptions wake = {});
  ~Watchers() override;
  Watchers(const Watchers&) = delete;
  Watchers& operator=(const Watchers&) = delete;

  store::Watch& watch() { return m_watch; }
  // Logs the reason and refreshes every known project on a thread of its own.
  void spawn_rescan(std::string_view reason) override { m_rescanner.spawn_rescan(reason); }

  // Creates the watchers in order, registers their first folders and starts their consumers, the
  // first rescan of the agents' histories and the wake notices. Failures are logged and the other
  // watchers still start. A second call does nothing. Both must outlive the watchers' threads
  // (stop() first).
  void start_watchers(WatcherSources& sources, ChatRecordNotices& chats);
  // Stops the wake notices and drops the watchers (their consumers end), without waiting for the
  // threads: the system releases the watches on threads of their own, beside what the caller does
  // next, or those of a watcher of many folders after the program has ended. For the program's
  // end only: nothing is watched or started again.
  void release_watches();
  // Releases the watches as above and waits for every thread.
  void stop();

 private:
  void start_store_watcher();
  // Creates a watcher for `parts`, stores it in `slot` and starts its consumer; logs
  // "[lumo] <name> failed to start: <error>" instead when it can't be made.
  bool start_watcher(store::WatcherSlot& slot, WatcherParts parts, std::string_view name);
  void spawn_worker(std::string name, std::function<void()> body);
  void on_wake();
  // store::StoreWatchHooks (the rescan above too), on the store consumer's thread, which starts
  // once start_watchers has set the sources and the chats.
  void watch_git_common_dirs() override { m_sources->watch_git_common_dirs(); }
  void chat_record_changed(const std::string& folder, std::string_view sid) override {
    m_chats->chat_record_changed(folder, sid);
  }
  void chat_records_lost() override { m_chats->chat_records_lost(); }

  const platform::DataFolder& m_data;
  store::EventSink& m_events;
  store::SessionsSync& m_sessions;
  store::AgentIndexCache& m_index;
  store::ChatFolderWatch& m_chat_folders;
  base::Clock& m_clock;
  base::Logger& m_log;
  store::Watch m_watch;
  store::Rescanner m_rescanner;
  platform::WakeNoticeOptions m_wake_options;
  // Set once by start_watchers, before any thread that reads them starts.
  WatcherSources* m_sources = nullptr;
  ChatRecordNotices* m_chats = nullptr;

  std::mutex m_mutex;
  bool m_started = false;
  bool m_stopped = false;
  // The watchers' consumers, the first rescan and the work of each wake, all joined at the stop:
  // each one that has ended is joined when the next starts, so a laptop that sleeps and wakes for
  // weeks keeps no stack of each wake's.
  base::WorkerThreads m_workers;
  std::unique_ptr<platform::WakeNotices> m_wake;
};

}  // namespace lumo::app
