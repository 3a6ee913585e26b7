// The usage analytics of every part of the program, each through the interface that part speaks,
// over the application's one analytics queue (which keeps them on this machine and honours the
// "analytics" setting).
#pragma once

#include "harness/AgentErrorCodes.h"
#include "harness/AgentStatusCache.h"
#include "harness/acp/AcpTurn.h"
#include "platform/ErrorAnalytics.h"
#include "platform/TurnNeighbours.h"
#include "turn/TurnNeighbours.h"
#include "workspace/WorkspaceAnalytics.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::backend {
class AnalyticsQueue;
}

namespace lumo::app {

// The turns' events; their properties come as JSON text (text that is no JSON object counts as
// none), the thing shown with the agent's id.
class QueueTurnAnalytics final : public turn::TurnAnalytics {
 public:
  explicit QueueTurnAnalytics(backend::AnalyticsQueue& queue) : m_queue(queue) {}
  void track_event(std::string_view name, std::string props) override;
  void track_error(std::string_view area, std::string_view code, bool fatal, std::string props) override;
  void track_shown(std::string_view what, std::string_view harness) override;
  void track_shown_props(std::string_view what, std::string props) override;
  std::optional<double> seconds_since_shown(std::string_view what) override;
  void track_stall(std::string_view area, std::string_view what, std::uint64_t after_ms, std::string props) override;

 private:
  backend::AnalyticsQueue& m_queue;
};

// The platform's failures (a window that would not open, the Claude Code driver's errors).
class QueueErrorAnalytics final : public platform::ErrorAnalytics {
 public:
  explicit QueueErrorAnalytics(backend::AnalyticsQueue& queue) : m_queue(queue) {}
  void track_error(std::string_view area, std::string_view code, bool fatal,
                   const nlohmann::ordered_json& properties) override;

 private:
  backend::AnalyticsQueue& m_queue;
};

// The running turns' stalls (a claim taken over, a slow stop, a quiet agent).
class QueueStallReports final : public platform::StallReporter {
 public:
  explicit QueueStallReports(backend::AnalyticsQueue& queue) : m_queue(queue) {}
  void track_stall(std::string_view area, std::string_view what, std::uint64_t after_ms,
                   const nlohmann::ordered_json& extra) override;

 private:
  backend::AnalyticsQueue& m_queue;
};

// The protocol agents' driver: its failures and stalls, whose properties come as texts ("true" and
// "false" become booleans, whole numbers numbers), and the failure code it notes for a chat's turn.
class QueueAcpAnalytics final : public harness::acp::AcpAnalytics {
 public:
  QueueAcpAnalytics(backend::AnalyticsQueue& queue, harness::TurnNotebook& notes) : m_queue(queue), m_notes(notes) {}
  void track_error(std::string_view area, std::string_view code, bool fatal,
                   const std::map<std::string, std::string>& properties) override;
  void track_stall(std::string_view area, std::string_view what, std::uint64_t waited_ms,
                   const std::map<std::string, std::string>& properties) override;
  void note_chat_error(std::string_view chat, std::string_view code) override;

 private:
  backend::AnalyticsQueue& m_queue;
  harness::TurnNotebook& m_notes;
};

// The agents' actions (installed, signed in, broken...).
class QueueAgentAnalytics final : public harness::AgentAnalytics {
 public:
  explicit QueueAgentAnalytics(backend::AnalyticsQueue& queue) : m_queue(queue) {}
  void track_action(std::string_view event, std::string_view action, const nlohmann::ordered_json& props) override;

 private:
  backend::AnalyticsQueue& m_queue;
};

// The workspace operations and the commands.
class QueueWorkspaceAnalytics final : public workspace::WorkspaceAnalytics {
 public:
  explicit QueueWorkspaceAnalytics(backend::AnalyticsQueue& queue) : m_queue(queue) {}
  void track_event(std::string_view name, const nlohmann::ordered_json& properties) override;
  void track_action(std::string_view name, std::string_view action, const nlohmann::ordered_json& properties) override;

 private:
  backend::AnalyticsQueue& m_queue;
};

// Every interface over one queue, which must outlive this.
struct AppAnalytics {
  explicit AppAnalytics(backend::AnalyticsQueue& queue)
      : queue(queue), turns(queue), errors(queue), stalls(queue), acp(queue, notes), agents(queue), workspaces(queue) {}

  backend::AnalyticsQueue& queue;
  // What the drivers noticed during the chats' running turns, until each turn's analytics.
  harness::TurnNotebook notes;
  QueueTurnAnalytics turns;
  QueueErrorAnalytics errors;
  QueueStallReports stalls;
  QueueAcpAnalytics acp;
  QueueAgentAnalytics agents;
  QueueWorkspaceAnalytics workspaces;
};

}  // namespace lumo::app
