// How the voice answers the live model: the one path every tool's answer takes back to the model,
// with the messages it sends (ToolMessages.h) and the calls' arrival times (ToolCallStarts.h).
#pragma once

#include "voice/live/ToolCallStarts.h"
#include "voice/live/ToolMessages.h"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace lumo::backend {
class AnalyticsQueue;
}
namespace lumo::base {
class Clock;
class Logger;
}  // namespace lumo::base
namespace lumo::platform {
class DataFolder;
}

namespace lumo::voice::live {

struct VoiceContext;

struct ToolAnswerParts {
  ToolCallStarts& starts;
  const platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;
  // None in a program without analytics.
  backend::AnalyticsQueue* analytics;
};

// Sends one tool call's answer to the live model on the voice's current connection. An answer
// without a call id is dropped; one for a call an older socket received is dropped with a log
// line. Otherwise the answer is kept with the call (a repeated call gets it again), the tool's
// time is reported once, and the `toolResponse` is queued.
void answer_voice_tool(const ToolAnswerParts& parts, const VoiceContext& context, std::string_view call_id,
                       std::string_view name, nlohmann::ordered_json answer);

}  // namespace lumo::voice::live
