// The voice's analytics for tests that don't look at them: every event is dropped.
#pragma once

#include "voice/VoiceAnalytics.h"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace lumo::testing {

class NoVoiceAnalytics final : public voice::VoiceAnalytics {
 public:
  void track_event(std::string_view, const nlohmann::ordered_json&) override {}
};

}  // namespace lumo::testing
