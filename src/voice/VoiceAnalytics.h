// The usage events the voice's settings and devices record, over the application's analytics
// queue (the voice group sits below the backend, which sends them).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace lumo::voice {

class VoiceAnalytics {
 public:
  virtual ~VoiceAnalytics() = default;
  // Queues the event; never fails for the caller.
  virtual void track_event(std::string_view name, const nlohmann::ordered_json& properties) = 0;
};

}  // namespace lumo::voice
