// The active project and the watch on its helper request folder: activating a project makes its
// data folder with the private "req" folder, watches that folder (inotify), hands each request
// file the watcher reports to the request bridge, and ends the watch of the project activated
// before. Requests that an earlier run left in the folder are answered as cancelled once, when
// the folder is first watched in this run, so no agent waits on them for ever; requests of this
// run written before that are handled then, and so are those written while another project was
// the active one, each time the project is activated again. A request folder removed while it is
// watched is made and watched again.
#pragma once

#include "base/Clock.h"
#include "base/Forward.h"
#include "platform/Forward.h"
#include "turn/RequestBridge.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace lumo::platform {
class FolderWatcher;
}

namespace lumo::turn {

class WatchState {
 public:
  // `started` is when this run began: requests older than that are an earlier run's. All must
  // outlive this object.
  WatchState(const platform::DataFolder& data, RequestBridge& bridge, base::WallTime started, base::Logger& log);
  ~WatchState();
  WatchState(const WatchState&) = delete;
  WatchState& operator=(const WatchState&) = delete;

  // Makes `folder` the active project and watches its request folder. A data folder that can't
  // be made, or a request folder that is not a real folder, leaves the project without a watch
  // (logged); the folder is still the active one.
  void activate_project_folder(const std::string& folder);
  std::optional<std::string> active_folder() const;
  // When `folder` is the active project: no project is active any more and its watch ends; true
  // then.
  bool deactivate_project_folder(const std::string& folder);
  // Whether the active project's request folder is watched.
  bool watching() const;
  // Ends the watch; no request is handed on afterwards.
  void stop();

 private:
  // The request folder `req` of `folder` was removed while `watcher` watched it: makes it again,
  // watches it and takes up what is in it. Runs on the watcher's thread.
  void watch_again(const std::string& folder, const std::filesystem::path& req,
                   platform::FolderWatcher* watcher);
  // Hands every request file now in `req`, the request folder of `folder`, to the bridge.
  void queue_requests_in(const std::string& folder, const std::filesystem::path& req);
  // A watcher of `req` handing its requests on as `folder`'s; null with `failure` set when the
  // system won't give one.
  std::unique_ptr<platform::FolderWatcher> make_watcher(const std::string& folder,
                                                        const std::filesystem::path& req,
                                                        std::string& failure);
  // What a new watch of `req` takes up: the earlier run's leftovers the first time, else the
  // requests that came while it wasn't watched.
  void take_up_requests(const std::string& folder, const std::filesystem::path& req);
  // A request folder that couldn't be watched is tried again on a thread of its own while its
  // project stays the active one and nothing else watches.
  void start_retry();
  void retry_watch();
  // One try for `folder`, the active project with no watch; true when it is settled (the active
  // project is watched, by this try or another).
  bool watch_unwatched(const std::string& folder);
  // Drops the watcher, ending the watch of the active project's request folder.
  void end_watch();

  const platform::DataFolder& m_data;
  RequestBridge& m_bridge;
  base::WallTime m_started;
  base::Logger& m_log;
  // The two parts have a lock each, never held together.
  mutable std::mutex m_folder_mutex;
  std::optional<std::string> m_folder;
  mutable std::mutex m_watch_mutex;
  std::unique_ptr<platform::FolderWatcher> m_watcher;
  std::set<std::string> m_swept;  // request folders whose leftovers were answered
  // The retry of a watch that couldn't be made; ended by stop().
  std::mutex m_retry_mutex;
  std::condition_variable m_retry_cv;
  bool m_retrying = false;
  bool m_retry_ended = false;
  std::thread m_retry;
};

}  // namespace lumo::turn
