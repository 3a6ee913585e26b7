/*
 * Keeps one in-memory record of daily voice use per data folder and writes it back to a small JSON
 * file. Each public function finds the folder's record, takes its lock, loads the file if that was
 * not yet tried, and then adds to the days or sums them. Talk figures are saved at once, while
 * open time gathers until about a minute of it is unsaved. The ticker's thread reports through the
 * same locked function as any other caller, so it needs no ordering of its own.
 */
#include "voice/logs/VoicePaceFile.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace lumo::voice {

namespace {

// With a tick of 10 seconds this means a write at about every sixth tick instead of at each one.
constexpr double kOpenSecondsPerSave = 60;
constexpr auto kOpenTimeTick = std::chrono::seconds(10);
constexpr double kMostOpenSecondsPerTick = 30;

// The record of one data folder; its lock is held for a whole operation, the file's reading and
// writing included.
struct PaceRecord {
  std::mutex lock;
  bool loaded = false;
  records::VoicePace days;
  // Open seconds already counted in `days` but not yet saved; a save made for a talk turn clears
  // them too.
  double unsaved_open_s = 0;
};

std::optional<std::filesystem::path> pace_path(const platform::DataFolder& data) {
  // The settings file's path makes the data folder when it is missing.
  const auto config = data.config_file_path();
  if (!config) return std::nullopt;
  return config->parent_path() / kVoicePaceFile;
}

// One record per data folder in this process (the application has one; tests, one per home).
PaceRecord& record_of(const platform::DataFolder& data) {
  static std::mutex records_lock;
  static auto* records = new std::map<std::filesystem::path, std::unique_ptr<PaceRecord>>();  // lives to exit
  std::lock_guard guard(records_lock);
  // Entries are never erased, so the reference stays valid after records_lock is released. Folders
  // without a root share the entry of the empty path.
  auto& slot = (*records)[data.root().value_or(std::filesystem::path())];
  if (!slot) slot = std::make_unique<PaceRecord>();
  return *slot;
}

void load(const platform::DataFolder& data, PaceRecord& record) {
  if (record.loaded) return;
  // Set before the reading, so a missing or unreadable file is tried once and not at every call.
  record.loaded = true;
  record.unsaved_open_s = 0;
  const auto path = pace_path(data);
  if (!path) return;
  auto text = platform::read_file_retry(*path, data.clock());
  if (!text) return;
  // A record that doesn't read starts empty and is replaced at the next save.
  if (auto days = records::parse_voice_pace_json(*text)) record.days = std::move(*days);
}

void save(const platform::DataFolder& data, PaceRecord& record) {
  records::prune_voice_pace(record.days, data.clock().now_unix_ms());
  // Cleared before the write is tried: after a failure the next open-time save waits for another
  // 60 seconds instead of coming at each tick.
  record.unsaved_open_s = 0;
  const auto path = pace_path(data);
  if (!path) return;
  // A usage figure only: what can't be written stays in memory for the next save.
  if (auto written = platform::write_file_atomic(*path, records::write_voice_pace_json(record.days),
                                                 platform::WriteAccess::Private,
                                                 platform::Durability::Buffered, data.clock(), data.log());
      !written)
    data.log().line("[lumo] voice pace: " + written.error().message());
}

}  // namespace

void add_talk_pace(const platform::DataFolder& data, double used, double talk_s) {
  // The negated comparisons make NaN count as nothing to add; used 0 with talk_s 4 still goes on.
  if (!(used > 0) && !(talk_s > 0)) return;
  PaceRecord& record = record_of(data);
  std::lock_guard guard(record.lock);
  load(data, record);
  records::add_talk_pace(record.days, data.clock().now_unix_ms(), used, talk_s);
  save(data, record);
}

void add_open_seconds(const platform::DataFolder& data, double seconds) {
  // One NaN or infinity added to a day's sum could not be taken out again, so such values become
  // 0.
  if (!std::isfinite(seconds) || seconds <= 0) seconds = 0;
  PaceRecord& record = record_of(data);
  std::lock_guard guard(record.lock);
  load(data, record);
  records::add_open_seconds(record.days, data.clock().now_unix_ms(), seconds);
  record.unsaved_open_s += seconds;
  // With 55 seconds unsaved, a tick of 10 makes 65 and saves.
  if (record.unsaved_open_s >= kOpenSecondsPerSave) save(data, record);
}

records::VoicePaceTotals voice_pace(const platform::DataFolder& data) {
  records::VoicePaceTotals totals;
  {
    PaceRecord& record = record_of(data);
    std::lock_guard guard(record.lock);
    load(data, record);
    totals = records::voice_pace_totals(record.days, data.clock().now_unix_ms());
  }
  // Only the returned copy is rounded; the record keeps its fractions, so small amounts still add
  // up.
  totals.talk_s = std::round(totals.talk_s);
  totals.open_s = std::round(totals.open_s);
  totals.days = 30;
  return totals;
}

// The thread is the last member declared and so starts last, when the lock, the condition and the
// stop flag that run() uses exist. The data folder must outlive the ticker.
OpenTimeTicker::OpenTimeTicker(const platform::DataFolder& data)
    : m_data(data),
      m_last(data.clock().mono_now()),
      m_thread(base::spawn_named(
          "lumo-open-time", [this] { run(); }, data.log())) {}

OpenTimeTicker::~OpenTimeTicker() {
  {
    // Setting the flag under the lock keeps the thread from testing it, missing the notification
    // and then sleeping until its next tick.
    std::lock_guard guard(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void OpenTimeTicker::run() {
  base::Clock& clock = m_data.clock();
  base::MonoTime last = m_last;
  std::unique_lock guard(m_lock);
  while (!m_stop) {
    const base::MonoTime next = last + kOpenTimeTick;
    while (!m_stop && clock.mono_now() < next)
      (void)clock.wait_until(m_wake, guard, next);  // the loop re-checks
    if (m_stop) return;
    const base::MonoTime now = clock.mono_now();
    const double seconds = std::chrono::duration<double>(now - last).count();
    last = now;
    // The report may write a file, so the lock is let go meanwhile; the destructor can then set
    // the flag, which the loop sees after locking again.
    guard.unlock();
    // A gap of 47 seconds is reported as 30 and the other 17 are dropped, because `last` has
    // already moved on to `now`.
    add_open_seconds(m_data, std::min(seconds, kMostOpenSecondsPerTick));
    guard.lock();
  }
}

}  // namespace lumo::voice
