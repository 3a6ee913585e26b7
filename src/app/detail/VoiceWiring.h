// The voice's side of the wiring, over the typed requests' road of the turns: what the voice's stop
// reaches, the voice tools that read and change the chats' agents, the spoken requests' routing
// and delivery, and the voice model's tool calls.
#pragma once

#include "turn/VoiceStop.h"
#include "voice/delivery/SenderRoad.h"
#include "voice/tools/VoiceDelivery.h"
#include "voice/tools/AgentToolParts.h"
#include "voice/tools/AnswerTools.h"
#include "voice/tools/ToolDispatch.h"
#include "voice/VoiceStart.h"
#include "voice/tools/SpokenRouting.h"

#include <optional>

namespace lumo::app::detail {

struct Parts;
struct Wiring;

// The session tools' chats are the chats' own operations and the turns' typed requests; the work
// the start and stop tools start is the chats' and the chains' runner's; the agent tools' pick,
// hand-over and summary are the server's and the turns'; the routing's screen and waiting chats are
// the windows' and the waiting items'.
struct VoiceWiring final : voice::live::VoiceSessionChats,
                           voice::live::StartStopWork,
                           voice::live::AgentToolSide,
                           voice::routing::RouterScreen,
                           voice::routing::WaitingChats {
  // Made once the commands' context is: the voice tools open and make chats through it. The parts
  // and the rest of the wiring must outlive this.
  VoiceWiring(Parts& parts, Wiring& wiring);

  Parts& p;
  Wiring& w;
  // What the voice's stop reaches, and what the voice tools that read and change the chats'
  // agents reach.
  std::optional<turn::VoiceStopServices> voice_stop;
  std::optional<voice::live::AgentToolParts> voice_agent_tools;
  // Which chat a spoken request is for while one voice serves all chats.
  std::optional<voice::routing::SpokenRouting> voice_routing;
  // The voice's answers to the agents' questions and to the Review window.
  voice::live::VoiceAnswerTools voice_answers;
  // A spoken request's road to its chat's agent: the turns' queue and runner, the message boxes.
  std::optional<voice::delivery::SenderRoad> voice_road;
  // The Review window a spoken request waits in while the settings ask for a review first.
  std::optional<voice::delivery::DeliveryReview> voice_review;
  std::optional<voice::delivery::VoiceDeliveryParts> voice_delivery;
  std::optional<voice::live::VoiceToolDispatch> voice_tools;

  void agent_pick(records::JsonValue body, voice::live::AgentPickDone done) override;
  // Moves the active chat's work to a new chat on another agent, switching it through the chats'
  // own switch.
  Result<std::string> hand_over(std::string_view folder, std::string_view agent,
                                const std::optional<turn::ModelChoice>& model, const std::optional<std::string>& effort,
                                const std::optional<std::string>& task) override;
  // The chats' overview the voice reads out, with the chats the words name.
  std::optional<records::JsonValue> read_tasks_summary(std::string_view words) override;

  std::optional<std::string> active_chat_id() override;
  bool hub_window_focused() override;
  std::vector<std::string> refresh_attention(const std::vector<std::string>& folders) override;

  std::string describe_sessions(std::string_view folder) override;
  Result<std::string> open_chat(std::string_view target) override;
  Result<voice::live::VoiceNewChat> start_chat_from_github(std::string_view project, std::string_view kind,
                                                           std::uint64_t number) override;
  Result<turn::SendResult> send_request(const turn::TypedRequest& request) override;

  std::optional<std::string> active_project() override;
  Result<voice::live::NewVoiceChat> new_chat(std::string_view folder) override;
  Result<std::string> start_chain(std::string_view folder, std::string_view sid, std::string_view job,
                                  const std::vector<voice::live::VoiceChainStep>& steps) override;
};

}  // namespace lumo::app::detail
