#include "app/Watchers.h"

#include "base/Log.h"
#include "base/Thread.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/WakeNotices.h"
#include "store/ChatFolderWatch.h"
#include "store/StoreEvents.h"

#include <fmt/format.h>

namespace lumo::app {

namespace {

constexpr std::string_view kWakeReason = "the computer woke from sleep";

}  // namespace

Watchers::Watchers(const platform::DataFolder& data, store::EventSink& events,
                   store::WorkspacesSync& workspaces, store::SessionsSync& sessions,
                   store::AgentIndexCache& index, store::ChatFolderWatch& chat_folders, base::Clock& clock,
                   base::Logger& log, platform::WakeNoticeOptions wake)
    : m_data(data),
      m_events(events),
      m_sessions(sessions),
      m_index(index),
      m_chat_folders(chat_folders),
      m_clock(clock),
      m_log(log),
      m_rescanner(data, events, workspaces, log),
      m_wake_options(std::move(wake)) {}

Watchers::~Watchers() {
  stop();
}

void Watchers::spawn_worker(std::string name, std::function<void()> body) {
  std::lock_guard guard(m_mutex);
  if (m_stopped) return;
  // best effort: a thread that can't start is logged, and the next wake or notice catches up
  (void)m_workers.start(std::move(name), std::move(body), m_log);
}

bool Watchers::start_watcher(store::WatcherSlot& slot, WatcherParts parts, std::string_view name) {
  auto watcher = platform::FolderWatcher::create(std::move(parts.handler), m_log);
  if (!watcher) {
    m_log.line(fmt::format("[lumo] {} failed to start: {}", name, watcher.error().message()));
    return false;
  }
  slot.store(std::move(*watcher));
  if (parts.register_folders) parts.register_folders();
  if (parts.consume) spawn_worker(std::string("lumo-") + std::string(name.substr(0, name.find(' '))), std::move(parts.consume));
  return true;
}

void Watchers::start_store_watcher() {
  // No home, or no projects folder that can be made and resolved: no store watcher, silently.
  std::optional<std::filesystem::path> projects;
  if (auto folder = m_data.subfolder("projects"))
    if (auto canonical = platform::canonical_path(*folder)) projects = std::move(*canonical);
  if (!projects) {
    m_chat_folders.watch_alone();
    return;
  }
  const std::filesystem::path root = std::move(*projects);

  auto [sender, queue] = store::make_watch_queue<store::StoreChange>();
  // The chats folders lie below the projects folder: the chat lists learn their changed chats
  // from the same notices, on the event thread, as soon as the store's classification has.
  auto watcher = platform::FolderWatcher::create(
      [root, sender = sender, chats = &m_chat_folders](const platform::FolderNotice& notice) {
        store::classify_store_event(notice, root, sender);
        chats->note(notice);
      },
      m_log);
  Result<void> registered = watcher ? (*watcher)->watch(root, platform::Recursive::Yes) : Result<void>(watcher.error());
  if (!registered) {
    m_log.line(fmt::format("[lumo] store watcher failed to start: {}", registered.error().message()));
    m_chat_folders.watch_alone();
    return;
  }
  m_watch.store_watcher.store(std::move(*watcher));
  store::WatcherSlot& slot = m_watch.store_watcher;
  m_chat_folders.feed({
      .root = root.string(),
      .caught_up = [&slot] { return slot.with([](platform::FolderWatcher* w) { return w && w->caught_up(); }); },
      .watches_missed =
          [&slot] { return slot.with([](platform::FolderWatcher* w) { return w && w->watches_missed(); }); },
  });
  spawn_worker("lumo-store-watch", [this, queue = queue] {
    store::watch_store(*queue, m_clock, store::kStoreDebounce, m_data, m_events, *this);
  });
}

void Watchers::start_watchers(WatcherSources& sources, ChatRecordNotices& chats) {
  {
    std::lock_guard guard(m_mutex);
    if (m_started || m_stopped) return;
    m_started = true;
    m_sources = &sources;
    m_chats = &chats;
  }
  start_store_watcher();

  if (std::optional<WatcherParts> parts = sources.workspace())
    start_watcher(m_watch.workspace_watcher, std::move(*parts), "workspace watcher");
  sources.watch_git_common_dirs();

  if (std::optional<WatcherParts> parts = sources.agent_folders()) {
    start_watcher(m_watch.agent_folder_watcher, std::move(*parts), "agent-folder watcher");
    spawn_worker("lumo-histories", [this] { store::rescan_agent_histories(m_data, m_index, m_sessions); });
  }

  if (std::optional<WatcherParts> parts = sources.installs())
    start_watcher(m_watch.install_watcher, std::move(*parts), "install / sign-in watcher");

  auto wake = platform::WakeNotices::start([this] { on_wake(); }, m_clock, m_log, m_wake_options);
  if (!wake) {
    m_log.line(fmt::format("[lumo] wake notices unavailable ({})", wake.error().message()));
    return;
  }
  std::lock_guard guard(m_mutex);
  if (!m_stopped) m_wake = std::move(*wake);
}

void Watchers::on_wake() {
  m_rescanner.spawn_rescan(kWakeReason);
  spawn_worker("lumo-histories", [this] { store::rescan_agent_histories(m_data, m_index, m_sessions); });
  spawn_worker("lumo-wake-check", [sources = m_sources] { sources->on_wake(); });
}

void Watchers::release_watches() {
  std::unique_ptr<platform::WakeNotices> wake;
  {
    std::lock_guard guard(m_mutex);
    m_stopped = true;
    wake = std::move(m_wake);
  }
  // The wake notices first: their callback starts workers.
  wake.reset();
  // The chat lists stop trusting the store watcher before it goes.
  m_chat_folders.end_feed();
  // Dropping the watchers closes their queues, so the consumers end. Nothing watches after this:
  // the program is ending.
  m_watch.stop();
}

void Watchers::stop() {
  release_watches();
  m_workers.join_all();
}

}  // namespace lumo::app
