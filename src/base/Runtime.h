// The asynchronous runtime: one Asio io_context driven by a small pool of worker threads, for
// tasks and asynchronous I/O, plus a bounded pool of blocking threads for work that may hold a
// thread for long (files, git, child processes, a whole agent turn).
#pragma once

#include "base/Clock.h"
#include "base/Log.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace lumo::base {

struct RuntimeOptions {
  // Threads that run the io_context (tasks, sockets, timers).
  unsigned workers = 2;
  // Up to this many blocking threads start as soon as jobs wait for one: a burst of short jobs
  // (a window loading its lists) shares them instead of each taking a thread of its own.
  unsigned blocking_quick = 8;
  // At most this many blocking jobs run at once; further jobs wait in order for a free thread.
  // Past `blocking_quick` threads, one more starts only once a job has waited
  // `blocking_grow_after` for a thread, and at most one per that interval, so that jobs that hold
  // their thread for long (a turn, a clone) never keep the others waiting for long either.
  unsigned blocking_max = 64;
  std::chrono::milliseconds blocking_grow_after = std::chrono::milliseconds(50);
  // An idle blocking thread ends after this long without work.
  std::chrono::milliseconds blocking_keep_alive = std::chrono::seconds(10);
};

// How one blocking job ended. `task` is the runtime's number of the job (from 1, per runtime).
struct BlockingEnd {
  enum class How { Finished, Panicked, Cancelled };
  std::uint64_t task = 0;
  How how = How::Finished;
  // The fault's text when the job panicked with one (an exception with a message).
  std::optional<std::string> panic_text;

  // "task <n> panicked with message \"<text>\"", "task <n> panicked", "task <n> was cancelled";
  // empty for a finished job.
  std::string describe() const;
};

class Runtime {
 public:
  using Task = std::move_only_function<void()>;
  using Done = std::move_only_function<void(BlockingEnd)>;

  Runtime(RuntimeOptions options, Logger& log, Clock& clock);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Runs `task` on a worker thread. An exception that escapes it is logged and ends only the
  // task. After shutdown() the task is dropped.
  void post(Task task);

  // Runs `task` on a worker thread once `delay` has passed on the runtime's clock (so a test's
  // FakeClock moves it). Tasks whose time has not come by shutdown() are dropped.
  void post_after(std::chrono::nanoseconds delay, Task task);

  // Runs `job` exactly once on a blocking thread, then `done` on a worker thread with how the job
  // ended. A job still waiting for a thread when the runtime shuts down never runs; its `done`
  // is called at shutdown with How::Cancelled. Returns the job's task number.
  std::uint64_t spawn_blocking(Task job, Done done);
  // The same for a job whose end nobody waits to hear of: nothing is posted to a worker when it
  // ends (a panic is still logged).
  std::uint64_t spawn_blocking(Task job);

  // The io_context the workers drive, for sockets and timers (include <boost/asio/io_context.hpp>).
  boost::asio::io_context& io_context();

  // True on one of this runtime's worker threads.
  bool on_worker_thread() const;

  // Stops the workers (queued tasks are dropped), cancels waiting blocking jobs and waits for the
  // running ones to end. Called by the destructor; safe to call twice.
  void shutdown();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// The typed form of spawn_blocking: `done` receives the job's value, or the end that kept it
// from giving one.
template <class T>
struct BlockingResult {
  BlockingEnd end;
  std::optional<T> value;  // set when end.how == Finished
};

template <class T>
std::uint64_t run_blocking(Runtime& runtime, std::move_only_function<T()> job,
                           std::move_only_function<void(BlockingResult<T>)> done) {
  auto slot = std::make_shared<std::optional<T>>();
  return runtime.spawn_blocking([slot, job = std::move(job)]() mutable { slot->emplace(job()); },
                                [slot, done = std::move(done)](BlockingEnd end) mutable {
                                  BlockingResult<T> result{std::move(end), std::nullopt};
                                  if (result.end.how == BlockingEnd::How::Finished)
                                    result.value = std::move(*slot);
                                  done(std::move(result));
                                });
}

}  // namespace lumo::base
