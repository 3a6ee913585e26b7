#include "base/Runtime.h"

#include "base/DebugText.h"
#include "base/Thread.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lumo::base {

namespace {

// The quoted form of a fault text: double quotes around it; quotes, backslashes and control
// characters escaped, so the text stays one line.
std::string quote_fault_text(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

thread_local const void* t_worker_of = nullptr;

}  // namespace

std::string BlockingEnd::describe() const {
  switch (how) {
    case How::Finished:
      return {};
    case How::Panicked:
      if (panic_text)
        return fmt::format("task {} panicked with message {}", task, quote_fault_text(*panic_text));
      return fmt::format("task {} panicked", task);
    case How::Cancelled:
      return fmt::format("task {} was cancelled", task);
  }
  return {};
}

struct Runtime::State {
  struct Job {
    std::uint64_t task;
    Task body;
    Done done;
    MonoTime queued;
  };

  RuntimeOptions options;
  Logger& log;
  Clock& clock;

  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  // Set as the workers stop: a task posted after it is dropped (destroyed at once) instead of
  // waiting in a queue nothing runs, so whatever it holds (a waiter's answer) is let go.
  std::mutex post_mutex;
  bool posts_dropped = false;
  std::vector<std::thread> workers;

  std::mutex mutex;
  std::condition_variable job_ready;
  std::deque<Job> jobs;
  std::list<std::thread> blocking;
  std::vector<std::list<std::thread>::iterator> exited;  // ended threads, to be joined
  unsigned alive = 0;     // blocking threads that have not ended
  unsigned starting = 0;  // started, not yet looking for a job
  unsigned idle = 0;
  // Starts the blocking threads past the quick bound, each once a job has waited long enough.
  std::condition_variable grow;
  std::thread grower;
  std::uint64_t next_task = 1;
  bool stopping = false;     // shutdown has begun: no new work, waiting jobs are cancelled
  bool done_inline = false;  // the workers are gone: completions run on the blocking thread

  // Tasks of post_after by their time, and the thread (started with the first) that posts each
  // when its time has come.
  std::mutex timer_mutex;
  std::condition_variable timer_changed;
  std::multimap<MonoTime, Task> timers;
  std::thread timer_thread;
  bool timers_stopped = false;

  State(RuntimeOptions opts, Logger& l, Clock& c) : options(opts), log(l), clock(c), io(1) {}

  void post(Task task) {
    std::lock_guard lock(post_mutex);
    if (posts_dropped) return;
    boost::asio::post(io, [task = std::move(task), &log = log]() mutable {
      try {
        task();
      } catch (...) {
        log.line(fmt::format("[lumo] runtime task panicked: {}", current_exception_text().value_or("a panic")));
      }
    });
  }

  void timer_loop() {
    std::unique_lock lock(timer_mutex);
    while (!timers_stopped) {
      if (timers.empty()) {
        timer_changed.wait(lock);
        continue;
      }
      auto first = timers.begin();
      if (clock.mono_now() < first->first) {
        clock.wait_until(timer_changed, lock, first->first);
        continue;
      }
      Task task = std::move(first->second);
      timers.erase(first);
      post(std::move(task));
    }
  }

  void join_exited_locked() {
    for (auto it : exited) {
      if (it->joinable()) it->join();
      blocking.erase(it);
    }
    exited.clear();
  }

  void complete(Done& done, BlockingEnd end, bool inline_done) {
    if (!done) return;
    if (inline_done) {
      done(std::move(end));
      return;
    }
    boost::asio::post(io, [done = std::move(done), end = std::move(end)]() mutable { done(std::move(end)); });
  }

  unsigned quick_bound() const { return std::min(options.blocking_quick, options.blocking_max); }

  void start_blocking_locked() {
    ++alive;
    ++starting;
    blocking.emplace_back();
    auto self = std::prev(blocking.end());
    *self = spawn_named("lumo-blocking", [this, self] { blocking_loop(self); }, log);
  }

  // After a job was queued: a thread that is free or about to look takes it; else one starts at
  // once below the quick bound, or the grower sees to it.
  void serve_locked() {
    if (jobs.size() <= idle + starting) {
      if (idle > 0) job_ready.notify_one();
      return;
    }
    if (idle > 0) job_ready.notify_one();
    if (alive < quick_bound()) return start_blocking_locked();
    if (alive >= options.blocking_max) return;
    if (!grower.joinable()) grower = spawn_named("lumo-pool-grow", [this] { grow_loop(); }, log);
    grow.notify_one();
  }

  void grow_loop() {
    std::unique_lock lock(mutex);
    std::optional<MonoTime> last_growth;
    const auto after = std::chrono::duration_cast<MonoTime::duration>(options.blocking_grow_after);
    while (!stopping) {
      const std::size_t ready = idle + starting;
      if (jobs.size() <= ready || alive >= options.blocking_max) {
        grow.wait(lock);
        continue;
      }
      // The oldest job that no thread is about to take.
      MonoTime due = jobs[ready].queued + after;
      if (last_growth) due = std::max(due, *last_growth + after);
      if (clock.mono_now() < due) {
        clock.wait_until(grow, lock, due);
        continue;
      }
      start_blocking_locked();
      last_growth = clock.mono_now();
    }
  }

  void blocking_loop(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex);
    --starting;
    for (;;) {
      if (jobs.empty()) {
        if (stopping) break;
        ++idle;
        MonoTime deadline = clock.mono_now() + options.blocking_keep_alive;
        bool timed_out = false;
        while (jobs.empty() && !stopping) {
          if (clock.wait_until(job_ready, lock, deadline) == std::cv_status::timeout && jobs.empty()) {
            timed_out = true;
            break;
          }
        }
        --idle;
        if (timed_out || (jobs.empty() && stopping)) break;
      }
      Job job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();

      BlockingEnd end{job.task, BlockingEnd::How::Finished, std::nullopt};
      try {
        job.body();
      } catch (...) {
        end.how = BlockingEnd::How::Panicked;
        end.panic_text = current_exception_text();
        log.line(fmt::format("[lumo] task {} panicked: {}", job.task, end.panic_text.value_or("a panic")));
      }
      job.body = nullptr;  // release what the job owned before its completion runs
      lock.lock();
      bool inline_done = done_inline;
      lock.unlock();
      complete(job.done, std::move(end), inline_done);
      lock.lock();
    }
    --alive;
    exited.push_back(self);
    grow.notify_one();
  }
};

Runtime::Runtime(RuntimeOptions options, Logger& log, Clock& clock)
    : m_state(std::make_unique<State>(options, log, clock)) {
  State& s = *m_state;
  s.guard.emplace(s.io.get_executor());
  unsigned count = options.workers == 0 ? 1 : options.workers;
  for (unsigned i = 0; i < count; ++i) {
    s.workers.push_back(spawn_named(
        "lumo-runtime",
        [&s] {
          t_worker_of = &s;
          for (;;) {
            try {
              s.io.run();
              return;
            } catch (...) {
              s.log.line(fmt::format("[lumo] runtime task panicked: {}",
                                     current_exception_text().value_or("a panic")));
            }
          }
        },
        s.log));
  }
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::post(Task task) {
  m_state->post(std::move(task));
}

void Runtime::post_after(std::chrono::nanoseconds delay, Task task) {
  State& s = *m_state;
  std::lock_guard lock(s.timer_mutex);
  if (s.timers_stopped) return;
  MonoTime due = s.clock.mono_now() + std::chrono::duration_cast<MonoTime::duration>(delay);
  s.timers.emplace(due, std::move(task));
  if (!s.timer_thread.joinable()) s.timer_thread = spawn_named("lumo-timers", [&s] { s.timer_loop(); }, s.log);
  s.timer_changed.notify_one();
}

std::uint64_t Runtime::spawn_blocking(Task job, Done done) {
  State& s = *m_state;
  std::unique_lock lock(s.mutex);
  std::uint64_t task = s.next_task++;
  if (s.stopping) {
    lock.unlock();
    if (done) done(BlockingEnd{task, BlockingEnd::How::Cancelled, std::nullopt});
    return task;
  }
  s.join_exited_locked();
  s.jobs.push_back(State::Job{task, std::move(job), std::move(done), s.clock.mono_now()});
  // When every thread is busy and the bound is reached, the job waits for the next free one.
  s.serve_locked();
  return task;
}

std::uint64_t Runtime::spawn_blocking(Task job) {
  return spawn_blocking(std::move(job), Done{});
}

boost::asio::io_context& Runtime::io_context() {
  return m_state->io;
}

bool Runtime::on_worker_thread() const {
  return t_worker_of == m_state.get();
}

void Runtime::shutdown() {
  State& s = *m_state;
  {
    std::lock_guard lock(s.timer_mutex);
    s.timers_stopped = true;
    s.timer_changed.notify_all();
  }
  if (s.timer_thread.joinable()) s.timer_thread.join();
  std::multimap<MonoTime, Task> dropped;
  {
    std::lock_guard lock(s.timer_mutex);
    dropped.swap(s.timers);
  }
  dropped.clear();
  std::deque<State::Job> cancelled;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopping && s.workers.empty()) return;
    s.stopping = true;
    cancelled.swap(s.jobs);
    s.job_ready.notify_all();
    s.grow.notify_all();
  }
  if (s.grower.joinable()) s.grower.join();
  for (auto& job : cancelled)
    if (job.done) job.done(BlockingEnd{job.task, BlockingEnd::How::Cancelled, std::nullopt});

  // Running blocking jobs end on their own; their completions may still be posted to the workers
  // while those run, so the workers stop only after the blocking threads are gone.
  std::list<std::thread> threads;
  {
    std::lock_guard lock(s.mutex);
    threads.swap(s.blocking);
    s.exited.clear();
  }
  for (auto& thread : threads)
    if (thread.joinable()) thread.join();

  s.guard.reset();
  {
    std::lock_guard dropping(s.post_mutex);
    s.posts_dropped = true;
  }
  s.io.stop();
  for (auto& worker : s.workers)
    if (worker.joinable()) worker.join();
  s.workers.clear();
  std::lock_guard lock(s.mutex);
  s.done_inline = true;
}

}  // namespace lumo::base
