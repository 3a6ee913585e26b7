// Chains of agent steps: one job that two or three coding agents do one after the other, each
// step a turn in a chat of its own agent. This is the chains' service: starting a chain and its
// steps, the hand-offs the steps' agents send, the end of each step's turn (hand over, pause,
// wait or finish), the user's actions, and the chain entries, events, relays and analytics that
// go with them. The list itself is ChainStore's.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "base/Thread.h"
#include "chains/ChainStore.h"
#include "chains/ChainTexts.h"
#include "platform/Forward.h"
#include "records/Chains.h"
#include "records/HarnessId.h"
#include "records/JsonValue.h"
#include "records/Session.h"
#include "turn/QuestionSeams.h"
#include "turn/TurnNeighbours.h"
#include "turn/TurnRunner.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::backend {
class AnalyticsQueue;
}
namespace lumo::store {
class EventSink;
}
namespace lumo::turn {
class ActiveChat;
class VoiceRelay;
struct AgentSwitch;
}  // namespace lumo::turn

namespace lumo::chains {

inline constexpr std::string_view kChainsOff = "Chained tasks are off — Settings → General → Experimental → Chained tasks.";
inline constexpr std::string_view kChainBusy =
    "This chat already runs a chain step — cancel that chain first, or wait until it moves on.";
inline constexpr std::string_view kHandoffTaken =
    "Lumo has it. End your turn now — Lumo moves the chain on when your turn has ended.";
inline constexpr std::string_view kOriginGone = "The chat the chain came from isn't here any more.";
inline constexpr std::string_view kChainWorkspaceArchived =
    "The chain's workspace is archived — restore it, then continue the chain.";

// What the chains reach that is always there.
struct ChainServices {
  const platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;
  store::EventSink& events;
  platform::Analytics& analytics;
  platform::TurnRegistry& turns;
  turn::VoiceRelay& voice;
  turn::ActiveChat& active;
};

// What starts the steps' turns in their chats: the turn runner, made after the chains (it calls
// back into them), so it is attached once the application has built it.
class ChainStepTurns {
 public:
  virtual ~ChainStepTurns() = default;
  // Runs one turn of the chat on the calling thread (the turn runner's, with the chain flag on).
  virtual void start_turn(const std::string& folder, const std::string& sid, std::string request,
                          turn::TurnOptions options, const turn::TurnOrigin& origin) = 0;
};

// What starts the steps' new chats and says which agents can run them.
class ChainAgents {
 public:
  virtual ~ChainAgents() = default;
  // Switches the chat to another agent: the new chat, whose first turn it starts itself.
  virtual Result<records::Session> switch_agent(std::string_view folder, const turn::AgentSwitch& request) = 0;
  // Whether the agent's program is installed.
  virtual bool installed(records::HarnessId agent) = 0;
};

class ChainRunner final : public turn::ChainSteps, public turn::ChainPlanSteps, public turn::ChainActions {
 public:
  // The services must outlive the runner.
  explicit ChainRunner(ChainServices services);
  // Waits for the step threads still running.
  ~ChainRunner() override;
  ChainRunner(const ChainRunner&) = delete;
  ChainRunner& operator=(const ChainRunner&) = delete;

  // Each attached before the first chain starts, and must outlive the runner. Without the turns no
  // step starts in a chat it already has, without the agents none starts in a new chat ("Lumo
  // can't start chain steps here.") and every known agent counts as installed. `model_switches`
  // records a step's switch of its chat's model; without it nothing is recorded.
  void attach_turns(ChainStepTurns& turns);
  void attach_agents(ChainAgents& agents, backend::AnalyticsQueue* model_switches = nullptr);
  ChainStore& store() { return m_store; }

  // Checks, saves and starts a chain from the chat `sid`: the reply for the voice, or the refusal
  // (of kind NotInstalled when a step's agent isn't installed).
  Result<std::string> start_chain(std::string_view folder, std::string_view sid, std::string_view job,
                                  std::vector<records::ChainStep> steps);
  // Starts step `index` of the chain: "this chat" or "a new chat", or why it didn't start.
  Result<std::string> start_chain_step(const records::Chain& chain, std::size_t index,
                                       const std::optional<std::string>& origin, const std::optional<HandOver>& hand_over);

  // Hand-offs from the steps' agents, and the plan of a plan step once the user approved it.
  Result<records::Chain> record_handoff(std::string_view id, const std::optional<std::string>& sid,
                                        std::string_view status, std::string_view note);
  records::JsonValue handle_handoff_request(const std::optional<std::string>& sid, const records::JsonValue& request);
  Result<std::string> check_chain_plan_step(std::string_view sid, std::string_view plan);
  bool is_chain_plan_step(std::string_view sid) override;
  Result<void> hand_plan_to_chain(std::string_view sid, std::string_view plan) override;

  // The turn runner's calls around every turn that carries the chain flag.
  void resume_waiting_chain_step(std::string_view sid) override;
  void advance_chain_after_turn(std::string_view folder, std::string_view sid, bool stopped) override;
  void pause_chain(std::string_view id, std::string_view status, std::string_view note);

  // At start, off the event loop: each running chain whose current step says "running" though no
  // turn of this run works on it (the last quit or a crash cut its turn off, or its turn never
  // began) is settled as the end of that turn would have settled it, without moving on: the step
  // waits for the user, with a line in its chat saying why, and takes the note of a "done"
  // hand-off its agent had reported; a "blocked" or "problems" one pauses the chain. A step this
  // run started, or whose chat `running_now` says has a turn, is left as it is. The number of
  // chains settled.
  std::size_t settle_steps_after_restart(const std::function<bool(std::string_view sid)>& running_now);

  // The user's "continue", "hand_over" or "cancel".
  Result<std::string> apply_chain_action(std::string_view id, std::string_view action) override;

  void emit_chains_changed(const records::Chain& chain);
  void record_chain_event(std::string_view folder, std::string_view sid, const records::Chain& chain,
                          std::string_view ev, std::string_view text, const nlohmann::ordered_json& further);
  void record_chain_step_event(std::string_view folder, std::string_view sid, const records::Chain& chain,
                               std::size_t index);
  void record_chain_done_event(std::string_view folder, std::string_view sid, const records::Chain& chain);

  // Waits until no step thread runs (tests, and the destructor).
  void join();

 private:
  void track(std::string_view action, const nlohmann::ordered_json& properties);
  void relay(std::string_view folder, std::string_view sid, std::string text);
  // The text of the last "agent" entry of the chat, or none.
  std::optional<std::string> last_agent_text(std::string_view folder, std::string_view sid) const;
  void start_next_chain_step(records::Chain chain, std::size_t index, std::string sid, HandOver hand_over);
  // Step `next` didn't start: the chain pauses at its current step, which keeps its note (what it
  // hands over once the user continues), and the reason is logged and told in the step's chat.
  void pause_before_unstarted_step(std::string_view id, std::size_t next, const Error& error);
  void run_chain_step_turn(records::Chain chain, std::size_t index, std::string sid, std::string prompt);
  void spawn_worker(std::string name, std::function<void()> body);
  std::string handoff_command() const;
  Result<std::string> step_in_new_chat(const records::Chain& chain, std::size_t index,
                                       const std::optional<records::Session>& origin, const std::string& prompt);
  void prepare_existing_chat(const records::Chain& chain, const records::ChainStep& step, const std::string& sid);
  Result<std::string> cancel_chain(const records::Chain& chain);
  // Sets the chain paused at its current step with the status and note, as of `now`.
  static void pause_step(records::Chain& chain, std::string_view status, std::string_view note,
                         std::uint64_t now);
  // The chains event and the "paused" entry in the step's chat, for a chain just paused.
  void tell_paused(const records::Chain& chain, std::string_view status, std::string_view note);
  // Called before a step of the chain is marked "running" in this run.
  void note_step_started(std::string_view chain);
  bool step_started_here(std::string_view chain) const;
  Result<std::string> move_chain_on(const records::Chain& chain);

  ChainServices m_services;
  ChainStore m_store;
  std::optional<std::reference_wrapper<ChainStepTurns>> m_step_turns;
  std::optional<std::reference_wrapper<ChainAgents>> m_agents;
  backend::AnalyticsQueue* m_model_switches = nullptr;
  // The chains whose step this run marked running: their turns' ends are this run's to settle.
  mutable std::mutex m_started_mutex;
  std::set<std::string, std::less<>> m_started_here;
  // The user's actions and the moves on after a hand-off, one at a time, each deciding on the chain
  // as the one before left it: two at once (a click while the voice hands the step over, two
  // pages) each started the next step, in a chat of its own.
  std::mutex m_moves;
  // The steps' turns in existing chats and the next-step starts.
  base::WorkerThreads m_workers;
};

// The chain the voice means: of the running or paused chains of the folder, the first with a
// step in the voice's chat, else the only one; none otherwise.
std::optional<records::Chain> pick_chain_for_voice(const std::vector<records::Chain>& chains, std::string_view folder,
                                                   const std::optional<std::string>& sid);

}  // namespace lumo::chains
