// The analytics queue's background work (sends, scheduled rounds, the snapshot thread) against the
// queue's end: a job that starts after the queue closed does nothing, and closing waits for the
// jobs under way.
#pragma once

#include "backend/AnalyticsQueue.h"

#include <condition_variable>
#include <mutex>

namespace lumo::backend {

struct AnalyticsQueue::Jobs {
  // Runs `work` unless the queue closed; true when it ran.
  template <class Work>
  bool run(Work&& work) {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      ++running;
    }
    struct Leave {
      Jobs& jobs;
      ~Leave() {
        std::lock_guard lock(jobs.mutex);
        --jobs.running;
        jobs.idle.notify_all();
      }
    } leave{*this};
    work();
    return true;
  }

  bool is_closed() {
    std::lock_guard lock(mutex);
    return closed;
  }

  // No job starts after this; waits (in real time: a send ends by its own time limit, or when
  // the HTTP client closes) for those under way.
  void close() {
    std::unique_lock lock(mutex);
    closed = true;
    idle.wait(lock, [this] { return running == 0; });
  }

  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  bool closed = false;
};

}  // namespace lumo::backend
