// The queue's way to the server: the send runs in batches, the background and quit-time sends,
// the last send when analytics are turned off, and the queue file kept from a quit to the next
// start.
#include "backend/AnalyticsQueue.h"
#include "base/JobGate.h"
#include "base/JsonTree.h"
#include "base/LogFailure.h"
#include "base/Runtime.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/SystemKind.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace lumo::backend {

namespace {

using Json = nlohmann::ordered_json;

// The text of a JSON string.
std::string json_text(std::string_view text) { return base::compact_json(Json(std::string(text))); }

}  // namespace

std::string AnalyticsQueue::request_body(const std::vector<std::string>& batch) const {
  std::size_t size = 256;
  for (const std::string& record : batch) size += record.size() + 1;
  std::string body;
  body.reserve(size);
  body += "{\"install\":";
  body += json_text(get_install_id());
  body += ",\"session\":";
  body += json_text(m_run_id);
  body += ",\"app\":{\"version\":";
  body += json_text(m_app_version);
  body += ",\"os\":";
  body += json_text(m_os);
  body += ",\"arch\":";
  body += json_text(platform::system_arch());
  body += ",\"build\":\"release\",\"platform\":";
  body += json_text(platform::system_kind());
  body += "},\"events\":[";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) body += ',';
    body += batch[i];
  }
  body += "]}";
  return body;
}

void AnalyticsQueue::send_analytics() {
  if (!started()) return;
  std::lock_guard send(m_send_lock);
  send_locked();
}

void AnalyticsQueue::send_locked() {
  for (;;) {
    flush_app_usage();
    std::shared_ptr<const std::vector<std::string>> batch;
    {
      std::lock_guard lock(m_lock);
      if (m_quit_taken) return;
      const std::size_t count = std::min(m_records.size(), kBatch);
      if (count == 0) return;
      batch = std::make_shared<const std::vector<std::string>>(
          std::make_move_iterator(m_records.begin()), std::make_move_iterator(m_records.begin() + count));
      m_records.erase(m_records.begin(), m_records.begin() + count);
      m_in_flight = batch;
    }
    const SendOutcome outcome = m_sender.send(request_body(*batch));
    std::lock_guard lock(m_lock);
    m_in_flight.reset();
    // Quitting took the batch for the queue file already.
    if (m_quit_taken) return;
    if (outcome == SendOutcome::Done) {
      m_send_failing = false;
      continue;
    }
    m_send_failing = true;
    m_records.insert(m_records.begin(), batch->begin(), batch->end());
    trim_front_locked();
    return;
  }
}

void AnalyticsQueue::start_background_send() {
  // One background send waits or runs at a time; after a kept batch, the next goes with the
  // schedule (or a send that went through), so a backlog while offline is not retried per event.
  if (!started() || m_send_failing.load() || m_background_send.exchange(true)) return;
  m_runtime->spawn_blocking(
      [this, jobs = m_jobs] {
        jobs->run([this] {
          send_analytics();
          m_background_send = false;
          // A record that reached the trigger after the send's last look at the queue, while this
          // send still counted as waiting or running, started nothing: it starts the next send.
          std::size_t queued = 0;
          {
            std::lock_guard lock(m_lock);
            queued = m_records.size();
          }
          if (queued >= kSendAt) start_background_send();
        });
      });
}

void AnalyticsQueue::opt_out_flush() {
  if (!started()) {
    std::lock_guard lock(m_lock);
    m_records.clear();
    return;
  }
  m_runtime->spawn_blocking(
      [this, jobs = m_jobs] {
        jobs->run([this] {
          // What the last send leaves, a kept batch included, goes.
          std::lock_guard send(m_send_lock);
          send_locked();
          std::lock_guard lock(m_lock);
          m_records.clear();
        });
      });
}

bool AnalyticsQueue::upload_analytics() {
  if (!started()) return true;
  struct Wait {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
  };
  auto wait = std::make_shared<Wait>();
  m_runtime->spawn_blocking(
      [this, jobs = m_jobs, wait] {
        jobs->run([this] { send_analytics(); });
      },
      [wait](base::BlockingEnd) {
        std::lock_guard lock(wait->mutex);
        wait->done = true;
        wait->done_cv.notify_all();
      });
  base::Clock& clock = m_data.clock();
  const auto deadline = clock.mono_now() + kQuitLimit;
  std::unique_lock lock(wait->mutex);
  while (!wait->done)
    if (clock.wait_until(wait->done_cv, lock, deadline) == std::cv_status::timeout) return wait->done;
  return true;
}

void AnalyticsQueue::track_app_quit(std::size_t agents_working) {
  if (!started()) return;
  const auto running = std::chrono::duration_cast<std::chrono::seconds>(m_data.clock().mono_now() - m_started_at);
  track_event("app_quit", Json{{"running_s", std::max<std::int64_t>(running.count(), 0)}, {"agents_working", agents_working}});
  upload_analytics();
  std::vector<std::string> left;
  {
    std::lock_guard lock(m_lock);
    m_quit_taken = true;
    // A batch still on its way is not known to have arrived: it is kept with the rest.
    if (m_in_flight) left = *m_in_flight;
    m_in_flight.reset();
    left.insert(left.end(), std::make_move_iterator(m_records.begin()), std::make_move_iterator(m_records.end()));
    m_records.clear();
  }
  if (left.size() > kCapacity) left.erase(left.begin(), left.end() - static_cast<std::ptrdiff_t>(kCapacity));
  if (!left.empty() && enabled()) write_queue_file(left);
}

void AnalyticsQueue::write_queue_file(const std::vector<std::string>& records) const {
  auto path = analytics_queue_path(m_data);
  if (!path || !m_data.config_file_path()) return;
  std::string content;
  for (const std::string& record : records) {
    content += record;
    content += '\n';
  }
  base::log_failure(m_data.log(), "Saving the analytics queue",
                    platform::write_file_atomic(*path, std::move(content), platform::WriteAccess::Private,
                                                platform::Durability::Synced, m_data.clock(), m_data.log()));
}

void AnalyticsQueue::load_queue_file() {
  auto path = analytics_queue_path(m_data);
  if (!path) return;
  std::vector<std::string> loaded;
  // With analytics off the records of the last run are not sent: the file only goes.
  if (enabled()) {
    std::ifstream file(*path, std::ios::binary);
    std::string line;
    while (file && std::getline(file, line)) {
      auto parsed = base::parse_json(line);
      if (parsed) loaded.push_back(base::compact_json(*parsed));
    }
  }
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
  if (!loaded.empty()) append_records(std::move(loaded), false);
}

}  // namespace lumo::backend
