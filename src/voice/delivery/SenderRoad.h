// The program's own road for a spoken request: the running-turn registry, the chats' queues and
// the turn runner, as typed requests take them.
#pragma once

#include "voice/delivery/AgentRoad.h"

#include <functional>
#include <vector>

namespace lumo::platform {
class TurnClaims;
}
namespace lumo::turn {
class ActiveChat;
class RequestSender;
class TurnRunner;
}  // namespace lumo::turn
namespace lumo::workspace {
class SetupTable;
}

namespace lumo::voice::delivery {

struct SenderRoadParts {
  turn::TurnRunner& runner;
  turn::RequestSender& sender;
  turn::ActiveChat& active;
  platform::TurnRegistry& turns;
  platform::RequestQueue& queue;
  platform::TurnClaims& claims;
  // None: no chat's workspace is ever being set up.
  workspace::SetupTable* setup = nullptr;
  // The agents installed on this machine.
  std::function<std::vector<records::HarnessId>()> installed;
};

class SenderRoad final : public AgentRoad {
 public:
  // The parts must outlive the road.
  explicit SenderRoad(SenderRoadParts parts) : m_parts(std::move(parts)) {}

  std::optional<std::string> active_chat_id() override;
  platform::TurnState chat_busy_state(std::string_view sid) override;
  bool workspace_setup_busy(std::string_view sid) override;
  bool chat_being_deleted(std::string_view sid) override;
  bool steer_running_turn(std::string_view sid, std::string_view task_text) override;
  Enqueue enqueue_spoken_request(std::string_view folder, std::string_view sid, std::string request_text,
                                 std::string task_text, std::uint64_t in_flight) override;
  void schedule_chat_title(std::string_view folder, std::string_view sid, std::string_view text) override;
  AgentTurnEnd start_turn(AgentTurn turn) override;
  void wait_for_turn_end(std::string_view sid, std::uint64_t since_ms, std::chrono::seconds limit) override;
  std::optional<records::HarnessId> other_installed_agent(std::string_view folder, records::HarnessId agent) override;

 private:
  SenderRoadParts m_parts;
};

}  // namespace lumo::voice::delivery
