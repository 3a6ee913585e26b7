// spawn_named: the one way to start a thread. It names the thread and contains what escapes it.
#pragma once

#include "base/Log.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::base {

// Told about an exception that escaped a thread body: the thread's name and the text of the fault.
// The application records it in its error log; the default writes a line to `log`.
using PanicHandler = std::function<void(std::string_view thread_name, std::string_view text)>;

// Starts `body` on a new thread named `name` (cut to the 15 bytes the OS keeps). An exception
// that escapes `body` ends only this thread: it is handed to `on_panic`, or logged to `log` as
// "[lumo] thread <name> panicked: <text>" when no handler is given.
std::thread spawn_named(std::string name, std::function<void()> body, Logger& log,
                        PanicHandler on_panic = {});

// Short-lived named threads that an owner waits for: each finished one is joined when the next
// starts, and all of them by join_all (also on destruction).
class WorkerThreads {
 public:
  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() { join_all(); }

  // False, with a line logged to `log`, when the system would not start another thread.
  bool start(std::string name, std::function<void()> body, Logger& log);
  // Waits for every thread started so far, and for those started while it waits.
  void join_all();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex m_mutex;
  std::vector<Worker> m_workers;
};

// The message of the exception being handled; nullopt when it is not a std::exception. Call it
// only inside a catch block.
std::optional<std::string> current_exception_text();

}  // namespace lumo::base
