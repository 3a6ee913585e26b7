// The window thread "lumo-windows": every operation that opens, shows, hides or brings forward a
// window runs there, one after another. The operation hands itself to run_on_window_thread and
// does its real work only when told it already runs there. A caller on the event-loop thread never
// waits (its job is queued and a failure is reported); every other caller waits for the result.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace lumo::app {

// A window operation, run once on the window thread.
using WindowJob = std::move_only_function<Result<void>()>;

// The dispatcher's answer: either "run here" (the caller is the window thread; the job was
// dropped and the caller does the work inline), or a result.
struct WindowAnswer {
  bool run_here = false;
  Result<void> result;
};

// What the window thread asks of its owner.
class WindowThreadOwner {
 public:
  virtual ~WindowThreadOwner() = default;
  // Whether the calling thread runs the event loop (false while no loop runs).
  virtual bool on_event_loop_thread() = 0;
  // The label and text of a failure nobody waits for.
  virtual void report_window_failure(std::string_view label, std::string_view message) = 0;
};

// No event loop runs, and failures nobody waits for go unreported.
class NoWindowThreadOwner final : public WindowThreadOwner {
 public:
  bool on_event_loop_thread() override { return false; }
  void report_window_failure(std::string_view, std::string_view) override {}
};

class WindowThread {
 public:
  // `owner` must outlive the thread; `log` gets a fault that escapes the thread itself.
  WindowThread(WindowThreadOwner& owner, base::Logger& log);
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;
  // Closes as close() does.
  ~WindowThread();

  // Starts the window thread on first use (once, even when called from several threads at once).
  WindowAnswer run_on_window_thread(std::string_view label, WindowJob job);

  // Ends the window thread after the jobs already sent; later dispatches fail with "Lumo's window
  // thread has stopped". Called off the window thread, it waits for the thread to end and joins
  // it, so no job still runs when what the jobs use goes (a job still running after a few seconds
  // is logged, then waited for).
  void close();

  bool on_window_thread() const;

 private:
  struct Shared;
  void start();

  WindowThreadOwner& m_owner;
  base::Logger& m_log;
  std::once_flag m_started;
  std::shared_ptr<Shared> m_shared;
  std::string m_start_failure;  // set when the system refused the thread
  std::atomic<std::thread::id> m_thread_id;
  // The window thread, made once by start() and joined by close().
  std::mutex m_join_mutex;
  std::thread m_thread;
};

}  // namespace lumo::app
