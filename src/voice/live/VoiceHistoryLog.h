// The writer of one chat voice's history file: a thread of its own that appends the lines it is
// handed, replaces the file whole when asked, and flushes it to the disk at most every few
// seconds and whenever asked (a turn's end), so the voice's loop never waits for the disk.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo::voice::live {

// What was written since the last flush reaches the disk at the latest this long after the
// write that followed it (a crash loses no more than that), and at each turn's end.
inline constexpr std::chrono::seconds kVoiceHistorySyncInterval{2};

class VoiceHistoryLog {
 public:
  // `clock` and `log` must outlive this.
  VoiceHistoryLog(std::filesystem::path file, base::Clock& clock, base::Logger& log);
  VoiceHistoryLog(const VoiceHistoryLog&) = delete;
  VoiceHistoryLog& operator=(const VoiceHistoryLog&) = delete;
  // Writes and flushes everything handed in, then ends the thread.
  ~VoiceHistoryLog();

  const std::filesystem::path& file() const { return m_file; }

  // The file's whole new content, written atomically (for the first save and when the appended
  // lines have grown the file well past what a load keeps).
  void replace(std::string content);
  // Lines (each ending with a line feed) to add at the file's end.
  void append(std::string lines);
  // Asks for what was written to be flushed to the disk now, without waiting for it.
  void request_sync();
  // Waits until everything handed in so far is written and flushed (or its write failed).
  void wait_synced();
  // Whether a write failed since the last call: the caller then replaces the file whole, so that
  // no line is lost and no torn line stays in the middle.
  bool take_failed();

  // What the saver last put into the file, kept here for it: the first conversation line the
  // file holds (as a position in the voice's list of lines), the lines written, and the
  // screenshots written (with the voice's positions). Guarded by `cursor_lock`.
  struct Cursor {
    bool started = false;
    std::uint64_t first = 0;
    std::uint64_t written = 0;
    std::vector<std::pair<std::uint64_t, std::string>> screenshots;
  };
  std::mutex cursor_lock;
  Cursor cursor;

 private:
  struct Job {
    bool replace = false;
    std::string bytes;
  };
  void run();
  void write(Job& job, bool& dirty);

  std::filesystem::path m_file;
  base::Clock& m_clock;
  base::Logger& m_log;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_settled_cv;
  std::deque<Job> m_jobs;
  // Requests to flush, and the last one answered.
  std::uint64_t m_sync_asks = 0;
  std::uint64_t m_syncs_done = 0;
  bool m_stopping = false;
  bool m_failed = false;
  std::thread m_thread;
};

}  // namespace lumo::voice::live
