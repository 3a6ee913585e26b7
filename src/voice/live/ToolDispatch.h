// Runs the voice model's tool calls: the ones this program carries out, and a clear error answer
// for every other name, so that no call is ever left without an answer (a voice with a call
// outstanding never settles and never parks).
#pragma once

#include "base/Result.h"
#include "voice/live/AgentToolParts.h"
#include "voice/live/ScreenshotTool.h"
#include "voice/live/StartStopTools.h"
#include "voice/live/ToolAnswers.h"
#include "voice/live/VoiceContext.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>

namespace lumo::base {
class Runtime;
}
namespace lumo::turn {
struct SendResult;
struct TypedRequest;
}  // namespace lumo::turn

namespace lumo::voice::live {

class VoiceAnswerTools;
class VoiceRelays;

struct VoiceToolParts {
  ToolAnswerParts answers;
  base::Runtime& runtime;
  // Typed requests' road to a chat's agent (the request sender's send_typed_request): a request by
  // voice takes the same one. Blocks while the turn it starts runs.
  std::function<Result<turn::SendResult>(const turn::TypedRequest&)> send_request;
  // Where the agent's result, or the news that the request did not reach it, goes to be spoken.
  VoiceRelays& relays;
  // What the tools that read and change the chats' agents reach.
  AgentToolParts& agents;
  ScreenshotToolParts screenshot;
  // What the tools that start and stop work reach.
  StartStopParts start_stop = {};
  // The answers to the agents' questions and to the Review window; without them those tools say
  // they can't be done by voice.
  VoiceAnswerTools* answering = nullptr;
};

class VoiceToolDispatch {
 public:
  explicit VoiceToolDispatch(VoiceToolParts parts) : m_parts(std::move(parts)) {}

  // Runs one call: answers at once what needs no work, and starts a task for the rest, which
  // answers when it has done its part. Returns when the call is answered or its task started.
  void dispatch_voice_tool_call(VoiceContext context, std::string name, std::string id,
                                nlohmann::ordered_json args);

  const ToolAnswerParts& answers() const { return m_parts.answers; }

 private:
  void send_to_agent(VoiceContext context, std::string id, std::string instruction);

  VoiceToolParts m_parts;
};

}  // namespace lumo::voice::live
