// The state one turn's session part shares with its connection's handlers: which session the
// updates must belong to, the replay and cancel flags, the running tallies, the outcome, the note
// of a refused turn and the agent's model.
#pragma once

#include "harness/acp/AcpTurn.h"
#include "harness/acp/detail/Connection.h"
#include "harness/registry/TurnFailure.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumo::harness::acp::detail {

struct TurnTally {
  std::string reply;
  // The words of a compaction the agent could not make: the turn's failure.
  std::optional<std::string> compaction_error;
  std::vector<records::PlanItem> plan;
  std::uint64_t tool_calls = 0;
};

struct ModelState {
  std::string current;
  std::optional<FreeModel> free;
};

struct TurnShared {
  records::HarnessId harness = records::HarnessId::Codex;
  std::string folder;
  AcpActivityFn on_event;

  std::mutex session_mutex;
  std::optional<std::string> current_session;
  std::atomic<bool> replay{false};
  std::atomic<std::uint64_t> replay_count{0};
  std::atomic<bool> cancel{false};

  std::mutex tally_mutex;
  TurnTally tally;

  std::mutex outcome_mutex;
  std::optional<std::pair<std::string, std::string>> outcome;

  std::mutex note_mutex;
  // Why the turn was refused before its request went: the failure the turn ends with.
  std::optional<TurnFailure> note;

  std::mutex model_mutex;
  ModelState model;

  // The start-up text the agent announced with its new session (pi's version, skills and update
  // notice), which it then also sends as a message chunk: not part of the reply.
  std::mutex startup_mutex;
  std::optional<std::string> startup_text;

  // The permission requests whose decision is being asked for, and whether the turn is over for
  // them (a request after that is cancelled unasked).
  std::mutex asks_mutex;
  std::condition_variable asks_changed;
  std::size_t asks_open = 0;
  bool asks_over = false;

  void set_session(std::optional<std::string> id) {
    std::lock_guard lock(session_mutex);
    current_session = std::move(id);
  }
  void set_outcome(std::string session, std::string reason) {
    std::lock_guard lock(outcome_mutex);
    outcome.emplace(std::move(session), std::move(reason));
  }
  void set_note(TurnFailureKind kind, std::string text) {
    std::lock_guard lock(note_mutex);
    note = TurnFailure{kind, std::move(text)};
  }
  // Whether `text` is the announced start-up text; the first match uses it up.
  bool take_startup_text(std::string_view text) {
    std::lock_guard lock(startup_mutex);
    if (!startup_text || *startup_text != text) return false;
    startup_text.reset();
    return true;
  }
  void emit(const records::AcpEvent& event) const {
    if (on_event) on_event(event);
  }
};

// `session/update` on a turn's connection.
void acp_session_update(TurnShared& shared, const Json& params);
// Antigravity's tool items with the tool's target as title and its kind word.
records::AcpEvent antigravity_tool_event(records::AcpEvent item, const Json& update, std::string_view folder);

// `session/request_permission` on a turn's connection: the card goes to `decide` on a blocking
// worker of `runtime`; `reply` gets the outcome.
void acp_request_permission(std::shared_ptr<TurnShared> shared, base::Runtime& runtime, const AcpPermissionFn& decide,
                            const Json& params, Handlers::Reply reply);
// The end of the turn for its permission requests: none is asked for any more, and a card still
// waiting is taken away through `withdraw` until its decision is back, so that the turn need not
// wait for the user's answer to an agent that can no longer take it. Without `withdraw` the
// cards stay, and the turn's end waits for their answers.
void acp_end_permission_asks(TurnShared& shared, const std::function<void()>& withdraw, base::Clock& clock);
// The card a request becomes.
AcpPermissionCard permission_card(const Json& params);
std::vector<std::string> acp_tool_paths(const Json* raw_input, std::vector<std::string> locations);
std::optional<std::string> external_directory_hint(const Json* raw_input);

}  // namespace lumo::harness::acp::detail
