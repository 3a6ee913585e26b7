// The app's side of the agents' questions and permission requests, put together: the question
// cards, the question window, the request bridge and the watch on the active project's request
// folder. Made once at start-up; stopped before the shell closes, which answers every waiting
// request as cancelled so no agent waits on a Lumo that is gone.
#pragma once

#include "app/App.h"

#include <memory>

namespace lumo::chains {
class ChainRunner;
}
namespace lumo::harness {
class ClaudeDriver;
class HelperTrust;
}
namespace lumo::platform {
class DataFolder;
class TurnRegistry;
}  // namespace lumo::platform
namespace lumo::store {
class EventSink;
}
namespace lumo::turn {
class ActiveChat;
class ChatAttention;
class OwnToolCheck;
class QuestionFlow;
class RequestSender;
class ReviewFlow;
class ReviewState;
class WatchState;
}  // namespace lumo::turn

namespace lumo::app {

struct AppAnalytics;
class LiveVoiceRelay;

class HelperRequests {
 public:
  // All must outlive this object.
  HelperRequests(App& app, const platform::DataFolder& data, platform::TurnRegistry& turns, store::EventSink& events,
                 harness::HelperTrust& trust, AppAnalytics& analytics, LiveVoiceRelay& voice,
                 turn::ChatAttention& attention);
  ~HelperRequests();

  turn::QuestionFlow& questions();
  // Whether an agent's tool call only runs Lumo's own helper.
  turn::OwnToolCheck& own_tools();
  // The spoken request that waits in the Review window.
  turn::ReviewState& review();
  // The user's decisions on that request.
  turn::ReviewFlow& reviews();
  // The road of typed requests, which an approved request nobody waits for takes.
  void set_sender(turn::RequestSender& sender);
  // Claude Code's driver, whose refusal of its auto mode picks the mode an approved plan goes
  // back to (until it is set: not refused).
  void set_claude(const harness::ClaudeDriver& claude);
  // The windows' active chat, whose transcript and folder a helper's screenshot goes to.
  void set_active_chat(turn::ActiveChat& active);
  // The chains, which take the steps' hand-offs and their approved plans; set before start().
  void set_chains(chains::ChainRunner& chains);
  // The active project and the watch on its request folder.
  turn::WatchState& watch();
  // Watches the request folder of the project used last (the first of "recent_projects").
  void start();
  // Answers every waiting request as cancelled, writes the answers and ends the watch.
  void stop();

 private:
  struct Parts;
  std::unique_ptr<Parts> m_parts;
};

}  // namespace lumo::app
