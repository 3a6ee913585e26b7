// A temporary home with its settings file, a stub audio layer and the per-device settings over
// them, for the device rules' tests.
#pragma once

#include "Eventually.h"
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "StubAudio.h"
#include "TempDir.h"
#include "backend/AnalyticsQueue.h"
#include "platform/DataFolder.h"
#include "store/EventSink.h"
#include "voice/DeviceVoiceSettings.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace lumo::testing {

// The events sent to the windows, for a test to wait on.
class RecordedEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_events.emplace_back(std::string(event), std::move(payload));
    m_changed.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard guard(m_mutex);
    return m_events;
  }
  // Waits (at most `limit` of real time) until `count` events were sent.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_events.size() >= count; });
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::pair<std::string, std::string>> m_events;
};

struct DeviceTestHome {
  DeviceTestHome() { std::filesystem::create_directories(home.path() / ".lumo"); }

  void write_config(const nlohmann::ordered_json& config) { write_text(home / ".lumo/config.json", config.dump()); }
  nlohmann::ordered_json config() const { return data.read_config(); }
  // The analytics events queued so far, by name with their properties as the queue keeps them.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> analytics_events() const {
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    for (const backend::AnalyticsEvent& event : analytics.queued())
      events.emplace_back(event.name, nlohmann::ordered_json::parse(event.props));
    return events;
  }

  TempDir home;
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  StubAudio audio;
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue analytics{data, sender};
  records::EchoState echo = records::new_echo_state();
  voice::DeviceVoiceSettings settings{{audio, data, echo, analytics, log}};
};

}  // namespace lumo::testing
