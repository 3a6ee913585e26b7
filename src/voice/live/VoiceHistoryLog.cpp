/*
 * Runs one voice's history writes on a background thread, fed through a queue guarded by m_mutex.
 * The public calls only change shared state and wake the thread, except wait_synced(), which also
 * waits for it. run() takes the whole queue at once, works through it in order with the lock
 * released, flushes when due, and then publishes failures and answered sync requests. The file
 * handle and the dirty flag are locals of run(), so they need no lock.
 */
#include "voice/live/VoiceHistoryLog.h"

#include "base/Thread.h"
#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"
#include "platform/FileAppend.h"

#include <utility>

namespace lumo::voice::live {

VoiceHistoryLog::VoiceHistoryLog(std::filesystem::path file, base::Clock& clock, base::Logger& log)
    : m_file(std::move(file)), m_clock(clock), m_log(log) {
  // Started in the body, when the mutex, the queue and the counters that run() uses are all
  // initialised.
  m_thread = base::spawn_named("voice-history", [this] { run(); }, m_log);
}

VoiceHistoryLog::~VoiceHistoryLog() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void VoiceHistoryLog::replace(std::string content) {
  {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back({true, std::move(content)});
  }
  m_wake.notify_all();
}

void VoiceHistoryLog::append(std::string lines) {
  {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back({false, std::move(lines)});
  }
  m_wake.notify_all();
}

void VoiceHistoryLog::request_sync() {
  {
    std::lock_guard lock(m_mutex);
    // A count rather than a flag: a request made while the writer is busy stays above m_syncs_done
    // and so gets a later round.
    ++m_sync_asks;
  }
  m_wake.notify_all();
}

void VoiceHistoryLog::wait_synced() {
  std::unique_lock lock(m_mutex);
  // Asked after everything handed in so far: the writer takes those jobs with the request.
  const std::uint64_t ask = ++m_sync_asks;
  m_wake.notify_all();
  // The writer answers every request it takes, also at its end, so this wait always ends.
  m_settled_cv.wait(lock, [&] { return m_syncs_done >= ask; });
}

bool VoiceHistoryLog::take_failed() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_failed, false);
}

void VoiceHistoryLog::run() {
  platform::File file;
  bool dirty = false;
  base::MonoTime last_sync = m_clock.mono_now();
  for (;;) {
    std::deque<Job> jobs;
    std::uint64_t asks = 0;
    bool sync = false;
    bool stopping = false;
    {
      std::unique_lock lock(m_mutex);
      for (;;) {
        if (m_stopping || !m_jobs.empty() || m_sync_asks > m_syncs_done) break;
        if (!dirty) {
          m_wake.wait(lock);
          continue;
        }
        // After a flush at 10 s, a write at 10.5 s leaves the thread sleeping until 12 s unless it
        // is woken; a write at 20 s is already past due and is flushed in its own round.
        const base::MonoTime due = last_sync + kVoiceHistorySyncInterval;
        if (m_clock.mono_now() >= due) break;
        m_clock.wait_until(m_wake, lock, due);
      }
      jobs = std::exchange(m_jobs, {});
      asks = m_sync_asks;
      sync = asks > m_syncs_done;
      stopping = m_stopping;
    }

    bool failed = false;
    for (Job& job : jobs) {
      if (job.replace) {
        // The append handle would point at the replaced file: it is opened again after.
        file = platform::File();
        // Unflushed lines belonged to the old file, and the atomic write is itself synced, so the
        // flush below has nothing to do for it.
        dirty = false;
        if (auto written = platform::write_file_atomic(m_file, std::move(job.bytes), platform::WriteAccess::Private,
                                                       platform::Durability::Synced, m_clock, m_log);
            !written) {
          m_log.line("[lumo] voice history not written: " + written.error().message());
          failed = true;
        }
        continue;
      }
      if (failed) continue;  // the caller rewrites the whole file next
      if (!file.is_open()) {
        auto opened = platform::open_append(m_file, platform::WriteAccess::Private);
        if (!opened) {
          m_log.line("[lumo] voice history not written: " + opened.error().message());
          failed = true;
          continue;
        }
        file = std::move(*opened);
      }
      if (auto written = file.write_all(job.bytes, m_file.string()); !written) {
        m_log.line("[lumo] voice history not written: " + written.error().message());
        file = platform::File();
        failed = true;
        continue;
      }
      dirty = true;
    }

    if (dirty && (sync || stopping || m_clock.mono_now() >= last_sync + kVoiceHistorySyncInterval)) {
      // best effort: a failed flush leaves the lines with the system, which writes them later
      (void)file.sync(m_file.string());
      dirty = false;
      last_sync = m_clock.mono_now();
    }

    {
      std::lock_guard lock(m_mutex);
      if (failed) m_failed = true;
      // The count taken with the jobs, not the current one: a request made during the writing may
      // follow jobs that are still queued.
      m_syncs_done = asks;
      if (stopping && m_jobs.empty()) {
        m_settled_cv.notify_all();
        return;
      }
    }
    m_settled_cv.notify_all();
  }
}

}  // namespace lumo::voice::live
