// A temporary home with its settings file, a stub audio layer and the per-device settings over
// them, for the device rules' tests.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "StubAudio.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "voice/DeviceVoiceSettings.h"
#include "voice/VoiceAnalytics.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumo::testing {

class RecordedVoiceAnalytics final : public voice::VoiceAnalytics {
 public:
  void track_event(std::string_view name, const nlohmann::ordered_json& properties) override {
    std::lock_guard guard(m_mutex);
    m_events.emplace_back(std::string(name), properties);
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const {
    std::lock_guard guard(m_mutex);
    return m_events;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> m_events;
};

struct DeviceTestHome {
  DeviceTestHome() { std::filesystem::create_directories(home.path() / ".lumo"); }

  void write_config(const nlohmann::ordered_json& config) { write_text(home / ".lumo/config.json", config.dump()); }
  nlohmann::ordered_json config() const { return data.read_config(); }

  TempDir home;
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  StubAudio audio;
  RecordedVoiceAnalytics analytics;
  records::EchoState echo = records::new_echo_state();
  voice::DeviceVoiceSettings settings{{audio, data, echo, analytics, log}};
};

}  // namespace lumo::testing
