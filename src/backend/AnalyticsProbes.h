// What the analytics ask of the running application: the usage rounds and "app_started" ask
// these, and the daily snapshot asks them and more (app/AnalyticsSnapshot.h).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>

namespace lumo::backend {

// What the recorder asks of the application.
class AnalyticsProbes {
 public:
  virtual ~AnalyticsProbes() = default;
  // The chats whose agent turn runs now.
  virtual std::size_t working_chats() = 0;
  // The hub window: shown, and holding the focus.
  virtual bool hub_visible() = 0;
  virtual bool hub_focused() = 0;
  // A voice session runs; the microphone is muted.
  virtual bool voice_running() = 0;
  virtual bool mic_muted() = 0;
  // Adds seconds to the day's open time of the voice-use record.
  virtual void add_open_seconds(double seconds) = 0;
  // The audio devices' analytics properties, an object (anything else adds nothing).
  virtual nlohmann::ordered_json device_props() = 0;
  // Records the daily snapshot events; run on a thread of its own.
  virtual void snapshot_job() = 0;
};

// Where the application has given none: every answer is none (0, false, null), nothing is
// recorded.
class NoAnalyticsProbes : public AnalyticsProbes {
 public:
  std::size_t working_chats() override { return 0; }
  bool hub_visible() override { return false; }
  bool hub_focused() override { return false; }
  bool voice_running() override { return false; }
  bool mic_muted() override { return false; }
  void add_open_seconds(double) override {}
  nlohmann::ordered_json device_props() override;
  void snapshot_job() override {}
};

// One for every recorder started without probes of its own.
AnalyticsProbes& no_analytics_probes();

}  // namespace lumo::backend
