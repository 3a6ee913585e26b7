// The daily voice-use record ("voice-pace.json" in the data folder): per UTC day the voice's
// reported usage and the time the application was open, summed over the last 30 days for the
// front end. One record per data folder for the whole process, read from the file at its first
// use and kept in memory after that.
#pragma once

#include "records/VoicePace.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::voice {

inline constexpr const char* kVoicePaceFile = "voice-pace.json";

// Adds a turn's used credits and talk seconds (negative values count as 0) to today's row and
// saves the record; nothing happens when both are 0 or less. A record that can't be written
// keeps its figures in memory for the next save.
void add_talk_pace(const platform::DataFolder& data, double used, double talk_s);

// Adds seconds of open time to today's row; the record is saved once 60 or more of them have
// gathered since the last save.
void add_open_seconds(const platform::DataFolder& data, double seconds);

// The sums over today and the 29 days before it (UTC): talk credits to three decimals, the two
// second counts to whole seconds; `days` is always 30.
records::VoicePaceTotals voice_pace(const platform::DataFolder& data);

// The application's open-time thread: every 10 seconds it adds the seconds since its last report
// (at most 30, so a sleeping machine adds little) to the record, until it is destroyed.
class OpenTimeTicker {
 public:
  explicit OpenTimeTicker(const platform::DataFolder& data);
  ~OpenTimeTicker();
  OpenTimeTicker(const OpenTimeTicker&) = delete;
  OpenTimeTicker& operator=(const OpenTimeTicker&) = delete;

 private:
  void run();

  const platform::DataFolder& m_data;
  std::chrono::steady_clock::time_point m_last;  // of the last report, or of the start
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;
};

}  // namespace lumo::voice
