#include "turn/WatchState.h"

#include "base/Log.h"
#include "base/Thread.h"
#include "platform/DataFolder.h"
#include "platform/FileTree.h"
#include "platform/FolderWatcher.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace lumo::turn {

WatchState::WatchState(const platform::DataFolder& data, RequestBridge& bridge, base::WallTime started,
                       base::Logger& log)
    : m_data(data), m_bridge(bridge), m_started(started), m_log(log) {}

WatchState::~WatchState() {
  stop();
}

namespace {

// How often a request folder that couldn't be watched (too many open files, the system's limit of
// watches) is tried again while its project stays the active one: its helpers withdraw a request
// no one takes within a minute, and tell the agent Lumo isn't running.
constexpr std::chrono::seconds kWatchRetry{2};

}  // namespace

std::unique_ptr<platform::FolderWatcher> WatchState::make_watcher(const std::string& folder,
                                                                  const std::filesystem::path& req,
                                                                  std::string& failure) {
  // The watcher, for its own handler; set before it watches, and the handler never runs
  // after the watcher has gone.
  auto own = std::make_shared<std::atomic<platform::FolderWatcher*>>(nullptr);
  auto made = platform::FolderWatcher::create(
      [this, folder, req, own](const platform::FolderNotice& notice) {
        if (notice.error) return;
        if (notice.rescan) {
          // Notices were lost: every request still in the folder is looked at again.
          queue_requests_in(folder, req);
          return;
        }
        if (notice.kind == platform::ChangeKind::Remove) {
          for (std::string_view path : notice.paths)
            if (std::filesystem::path(path) == req) watch_again(folder, req, own->load());
          return;
        }
        if (notice.kind != platform::ChangeKind::Create && notice.kind != platform::ChangeKind::Modify)
          return;
        for (std::string_view path : notice.paths) {
          std::filesystem::path file(path);
          if (is_request_file_name(file.filename().string())) m_bridge.spawn_request(folder, std::move(file));
        }
      },
      m_log);
  if (made) own->store(made->get());
  Result<void> watched = made ? (*made)->watch(req, platform::Recursive::No) : Result<void>(made.error());
  if (watched) return std::move(*made);
  failure = watched.error().message();
  return nullptr;
}

void WatchState::activate_project_folder(const std::string& folder) {
  std::unique_ptr<platform::FolderWatcher> watcher;
  std::filesystem::path req;
  bool retry = false;
  if (auto data_dir = m_data.project_data_dir(folder)) {
    req = *data_dir / "req";
    auto kind = platform::entry_kind(req);
    if (!kind || *kind != platform::EntryKind::Folder) {
      m_log.line(fmt::format("[lumo] {} is not a folder of its own; helper requests are not watched", req.string()));
    } else {
      std::string failure;
      watcher = make_watcher(folder, req, failure);
      if (!watcher) {
        m_log.line(
            fmt::format("[lumo] the request folder of {} can't be watched: {} (tried again every {} s)",
                        folder, failure, kWatchRetry.count()));
        retry = true;
      }
    }
  }
  {
    std::lock_guard guard(m_folder_mutex);
    m_folder = folder;
  }
  bool watching = false;
  {
    std::unique_ptr<platform::FolderWatcher> previous;
    std::lock_guard guard(m_watch_mutex);
    previous = std::move(m_watcher);
    m_watcher = std::move(watcher);
    watching = m_watcher != nullptr;
  }
  if (watching) take_up_requests(folder, req);
  if (retry) start_retry();
}

void WatchState::take_up_requests(const std::string& folder, const std::filesystem::path& req) {
  bool sweep = false;
  {
    std::lock_guard guard(m_watch_mutex);
    sweep = m_swept.insert(req.string()).second;
  }
  if (sweep) {
    // best effort: the leftovers are answered again at the next run's sweep
    (void)m_bridge.answer_leftovers(folder, req, m_started);
  } else {
    // Requests written while another project was the active one came with no notice to any
    // watcher: their helpers still wait for them.
    queue_requests_in(folder, req);
  }
}

void WatchState::start_retry() {
  std::lock_guard guard(m_retry_mutex);
  if (m_retry_ended || m_retrying) return;
  if (m_retry.joinable()) m_retry.join();  // the last one has ended
  m_retrying = true;
  m_retry = base::spawn_named(
      "lumo-req-watch", [this] { retry_watch(); }, m_log);
}

void WatchState::retry_watch() {
  base::Clock& clock = m_data.clock();
  std::unique_lock lock(m_retry_mutex);
  while (!m_retry_ended) {
    const base::MonoTime due = clock.mono_now() + kWatchRetry;
    while (!m_retry_ended && clock.mono_now() < due)
      clock.wait_until(m_retry_cv, lock, due);
    if (m_retry_ended) break;
    const std::optional<std::string> folder = active_folder();
    if (!folder || watching()) break;
    lock.unlock();
    const bool settled = watch_unwatched(*folder);
    lock.lock();
    if (settled) break;
  }
  m_retrying = false;
}

bool WatchState::watch_unwatched(const std::string& folder) {
  auto data_dir = m_data.project_data_dir(folder);
  if (!data_dir) return false;
  const std::filesystem::path req = *data_dir / "req";
  auto kind = platform::entry_kind(req);
  if (!kind || *kind != platform::EntryKind::Folder) return false;
  std::string failure;
  std::unique_ptr<platform::FolderWatcher> watcher = make_watcher(folder, req, failure);
  if (!watcher) return false;
  {
    std::lock_guard guard(m_watch_mutex);
    // Another project made active meanwhile has its own watch, or is the next round's to try; the
    // locks are taken in this order only here.
    if (m_watcher) return true;
    if (active_folder() != folder) return false;
    m_watcher = std::move(watcher);
  }
  m_log.line(fmt::format("[lumo] the request folder of {} is watched now", folder));
  take_up_requests(folder, req);
  return true;
}

void WatchState::watch_again(const std::string& folder, const std::filesystem::path& req,
                             platform::FolderWatcher* watcher) {
  // The folder's watch went with it. The data folder's own lookup makes it again as it makes it at
  // first (a helper may have made it meanwhile), and what the helpers put in it since is taken up.
  if (!watcher || !m_data.project_data_dir(folder)) return;
  if (auto watched = watcher->watch(req, platform::Recursive::No); !watched) {
    m_log.line(fmt::format("[lumo] the request folder of {} can't be watched again: {}", folder,
                           watched.error().message()));
    return;
  }
  queue_requests_in(folder, req);
}

void WatchState::queue_requests_in(const std::string& folder, const std::filesystem::path& req) {
  auto names = platform::list_folder(req);
  if (!names) return;
  for (const std::string& name : *names)
    if (is_request_file_name(name)) m_bridge.spawn_request(folder, req / name);
}

std::optional<std::string> WatchState::active_folder() const {
  std::lock_guard guard(m_folder_mutex);
  return m_folder;
}

bool WatchState::deactivate_project_folder(const std::string& folder) {
  {
    std::lock_guard guard(m_folder_mutex);
    if (m_folder != folder) return false;
    m_folder.reset();
  }
  // A retry going on ends at its next round, with no project to watch; a later activation may
  // need one again.
  end_watch();
  return true;
}

bool WatchState::watching() const {
  std::lock_guard guard(m_watch_mutex);
  return m_watcher != nullptr;
}

void WatchState::stop() {
  {
    std::lock_guard guard(m_retry_mutex);
    m_retry_ended = true;
  }
  m_retry_cv.notify_all();
  if (m_retry.joinable()) m_retry.join();
  end_watch();
}

void WatchState::end_watch() {
  std::unique_ptr<platform::FolderWatcher> watcher;
  {
    std::lock_guard guard(m_watch_mutex);
    watcher = std::move(m_watcher);
  }
}

}  // namespace lumo::turn
