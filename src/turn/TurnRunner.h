// One turn of one chat from the request to `lumo://turn-finished`: the chat chosen, the wait for
// its workspace set-up, the claim, the request recorded and decorated, the checkpoint before it,
// the attempts on the chat's agent with their recoveries, the reply markers, the end-of-turn
// records and events, and the hand-over of the chat's waiting requests. A turn whose code ends
// abnormally is still ended through its held claim: the chat is never left running.
#pragma once

#include "base/Result.h"
#include "base/Thread.h"
#include "platform/Forward.h"
#include "platform/RequestQueue.h"
#include "platform/RunningTurn.h"
#include "platform/TurnClaims.h"
#include "records/HarnessId.h"
#include "records/Session.h"
#include "turn/AgentDrivers.h"
#include "turn/AgentEventSink.h"
#include "turn/TurnNeighbours.h"
#include "turn/TurnOutcomes.h"
#include "turn/TurnSides.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {
class Clock;
class Logger;
}  // namespace lumo::base
namespace lumo::store {
class ChatsBeingMade;
}

namespace lumo::turn {

class EarlyTurnDiff;
class SessionEvents;
class TurnAccounts;

inline constexpr std::string_view kTurnFinishedEvent = "lumo://turn-finished";
inline constexpr std::chrono::seconds kSetupWaitLimit{900};
// The refusal of a request for a chat being deleted, as the page and the voice give it.
inline constexpr std::string_view kChatDeletedText = "That chat is being deleted: the request wasn't sent.";

// How a turn ended, for its caller's `on_finished`.
struct TurnEndNote {
  enum class Kind : std::uint8_t { Nothing, Stopped, Failure };
  Kind kind = Kind::Nothing;
  std::string text;  // the trimmed failure text
  bool operator==(const TurnEndNote&) const = default;
};

struct TurnOptions {
  std::optional<platform::ChatReservation> reservation;  // handed to the claim
  std::function<void(std::string_view sid)> on_started;
  std::function<void(std::string_view sid, const TurnEndNote& note)> on_finished;
};

// Who started the turn, and how its request reaches the agent.
struct TurnOrigin {
  std::string origin = "typed";  // "typed", "voice", "chain", "loop", "auto_continue", "agent"
  std::optional<std::string> language;
  bool plain_request = false;  // the request goes to the agent word for word
  // The turn is one the chat's kept agent process began by itself: its request is empty and the
  // turn only reads what the agent already does.
  bool self_started = false;
  // The request is a hand-over's note itself: the first turn of a chat another agent's chat handed
  // over.
  bool carries_handoff = false;
  // The caller tells the turn's failure in the chat in its own words (a compaction's "Compact
  // failed: ..." note): the turn writes no "error" entry of its own, which would say it twice.
  bool failure_told_by_caller = false;
};

// What start_turn gives back: the reply, or the failure text instead.
struct TurnReply {
  std::optional<std::string> failure;
  harness::TurnFailureKind failure_kind = harness::TurnFailureKind::Other;  // of `failure`
  std::string text;
  std::optional<std::string> stop_reason;
  bool is_error = false;
  bool stopped = false;  // the user stopped the turn; `text` then says so
  // Why the turn failed: the failure, else the agent's own error reply, trimmed (a refused prompt,
  // an API error); none for a turn that ended well or that the user stopped.
  std::optional<std::string> failure_text() const;
  bool operator==(const TurnReply&) const = default;
};

// What the agent turn reports.
struct TurnReport {
  std::optional<std::string> failure;
  // Of `failure`, or of the attempt's failure that the outcome tells.
  harness::TurnFailureKind failure_kind = harness::TurnFailureKind::Other;
  // The outcome the turn's recovery told the user, whose text `failure` then is.
  std::optional<FailureKind> outcome;
  std::string reply;
  std::optional<std::string> stop_reason;
  bool is_error = false;
  std::uint64_t files_changed = 0;
  bool stopped = false;
  bool failed() const { return failure.has_value() || is_error; }
};

struct TurnServices {
  const platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;
  platform::TurnRegistry& turns;
  platform::TurnClaims& claims;
  SessionEvents& events;
  AgentDrivers drivers;
  ChainHooks& chains;
  VoiceRelay& voice;
  platform::Analytics& analytics;
  QuestionCards& questions;
  HistorySync& history;
  ActiveChat& active;
  // The chat a request without one makes is marked as being made until it is the active chat.
  store::ChatsBeingMade& chats_being_made;
  // The accounts of the chat's agent (usage-limit recovery, their variables and costs), its
  // workspace, its agent's side, the chats waiting for the user, the chains around every turn with
  // the chain flag, and what follows a turn: where a program has no such part, its do-nothing
  // realisation leaves the step out.
  TurnAccounts& accounts;
  TurnWorkspace& workspace;
  TurnAgentSide& agents;
  ChatAttention& attention;
  ChainSteps& chain_steps;
  TurnFollowUps& follow_ups;
  SinkNeighbours& sink_neighbours;
};

class TurnRunner {
 public:
  // The services must outlive the runner.
  explicit TurnRunner(TurnServices services) : m_services(std::move(services)) {}

  // Runs the turn on the calling thread and returns when it and its follow-ups are done. A chat
  // id that is given but does not load fails the call ("active session vanished"): only a call
  // without a chat id runs in the active (or a new) chat.
  TurnReply start_turn(std::string_view folder, std::optional<std::string> sid, std::string request,
                       bool record_request, bool announce, std::optional<platform::TurnClaim> claim,
                       TurnOptions options, const TurnOrigin& origin = {});

  // The active chat when it belongs to the project, else a new Claude Code chat made active.
  records::Session active_or_new_chat(std::string_view folder);

  // The end of a turn whose code never reached its hand-over: the chat idle, its queue decision
  // carried out, "turn_done" and `lumo://turn-finished` {changed false, failed true}.
  void emit_turn_end(std::string_view folder, std::string_view sid, platform::TurnEnd end);

  // The spoken-line recorder of the chat's running turn: false when none takes it.
  bool record_said_line(std::string_view sid, std::string_view speaker, std::string_view line);

  const TurnServices& services() const { return m_services; }

 private:
  // One attempt's outcome: a failure text, or the reply.
  struct Attempt {
    std::optional<std::string> failure;
    std::string text;
    std::optional<std::string> stop_reason;
    bool is_error = false;
    // The kind of `failure`, or of an error reply that Lumo itself made of the agent's answer.
    harness::TurnFailureKind kind = harness::TurnFailureKind::Other;
    // The attempt's end of the agent's work already told the windows "turn_done".
    bool done_sent = false;
  };
  // What one turn keeps across its attempts.
  struct TurnProgress {
    std::uint32_t attempts = 0;
    std::vector<std::string> notes;  // the account switches, in order
    bool handed_off = false;
    bool rotated = false;
    bool switch_kept_session = false;  // the last account switch kept the agent's session
    bool outcome_reported = false;     // the chat was told why the turn ended
    std::uint32_t continued = 0;       // automatic continuations in a row before this turn
  };
  // A failed attempt's outcome: none when another attempt follows (with `request` changed as
  // the recovery needs), else the turn's report.
  std::optional<TurnReport> recover(std::string_view folder, const std::string& sid, const records::Session& chat,
                                    records::HarnessId agent, const Attempt& last, const std::string& work_folder,
                                    std::string& request, TurnProgress& progress);
  std::optional<TurnReport> recover_account(std::string_view folder, const std::string& sid,
                                            const records::Session& chat, records::HarnessId agent,
                                            std::string_view failure, std::optional<std::int64_t> reset_ms,
                                            const std::string& work_folder, std::string& request,
                                            TurnProgress& progress);
  void emit_session_changed(std::string_view folder, std::string_view sid);
  // "turn_done" for a turn that ends stopped or failed, unless its last attempt's end sent it
  // already: then the live events it recorded since are dropped, as "turn_done" drops them.
  void end_turn_events(std::string_view sid, bool done_sent);
  void say_new_topic(std::string_view folder, std::string_view sid, const std::optional<std::string>& about_before);
  void show_older_model_notice(std::string_view folder, std::string_view sid, const records::Session& chat,
                               const std::optional<std::string>& used, const std::optional<std::string>& version);
  void track_turn(std::string_view sid, records::HarnessId agent, const std::optional<records::Session>& chat,
                  const TurnReport& report, const TurnProgress& progress, bool announce, const TurnOrigin& origin,
                  std::uint64_t turn_start_ms, std::chrono::steady_clock::time_point began,
                  std::chrono::steady_clock::time_point turn_began, const platform::RunningTurn& running,
                  const std::optional<std::string>& model_used, const std::optional<std::string>& cli_version);
  harness::TurnResult<TurnReport> run_agent_turn(std::string_view folder, const std::string& sid,
                                    const std::shared_ptr<platform::RunningTurn>& running, std::string request,
                                    bool record_request, bool announce, const TurnOrigin& origin,
                                    std::chrono::steady_clock::time_point began);
  // `on_result`: called once the agent's final result is in, before its process has ended.
  Attempt run_chat_turn(std::string_view folder, const std::string& prompt, const records::Session& chat,
                        const std::shared_ptr<platform::RunningTurn>& running, bool announce, bool adopt,
                        const std::function<void()>& on_result);
  std::string decorate(std::string_view folder, const records::Session& chat, const std::string& request,
                       const std::string& work_folder, bool skill_rewritten);
  void finish_turn(std::string_view folder, const std::string& sid, TurnReport& report, bool announce,
                   bool record_request, std::optional<std::uint64_t> checkpoint, const std::string& work_folder,
                   std::uint64_t turn_start_ms, EarlyTurnDiff* early_diff);
  void handle_queue(std::string_view folder, std::string_view sid, platform::TurnEnd end);
  // After a turn the user waited for ended well: its agent's driver readies the chat's next turn.
  void prepare_next_turn(std::string_view folder, const std::string& sid);
  void say_stop_summary(std::string_view folder, std::string_view sid, const platform::RunningTurn& running,
                        const std::vector<std::string>& unsent, const TurnOrigin& origin);

  TurnServices m_services;
  std::mutex m_sinks_mutex;
  std::map<std::string, std::weak_ptr<TurnEventSink>, std::less<>> m_sinks;
  // The follow-ups of abandoned turns (their end told, the chat's next request run): they use the
  // rest, so they are waited for first.
  base::WorkerThreads m_follow_ups;
};

// When the chat's agent process started and when its first output came, in Unix ms.
struct TurnTiming {
  std::optional<std::uint64_t> spawn_at;
  std::optional<std::uint64_t> first_output_at;
};
TurnTiming take_turn_timing(const platform::RunningTurn& running);

// Milliseconds from the turn's start to a mark: none when unknown, 0 when it lies before the start.
std::optional<std::uint64_t> ms_after(std::uint64_t start_ms, std::optional<std::uint64_t> mark);

// The analytics outcome of a turn: "login_needed", "update_needed", "limit" or "error" by the
// outcome the recovery told, "update_needed" or "error" for a failure passed on as it came;
// "stopped", "error" or "ok" for a reply.
std::string_view turn_outcome_label(const TurnReport& report);

// The session event "turn_done" and `lumo://turn-finished` {"folder", "sid", "changed", "failed"}.
std::string turn_finished_payload(std::string_view folder, std::string_view sid, bool changed, bool failed);

}  // namespace lumo::turn
