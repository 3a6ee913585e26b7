// The protocol conversation of one turn: initialize, open the session (resume, load or new),
// apply the chat's model, thought level and approval mode, prompt, and steer or stop while the
// agent works. Runs on the turn's calling thread; the connection's handlers run beside it.
#pragma once

#include "harness/acp/AcpTurn.h"
#include "harness/acp/detail/Connection.h"
#include "harness/acp/detail/TurnShared.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumo::harness::acp::detail {

// A stop given to the turn: kept until a check or a raced wait takes it.
class StopFlag {
 public:
  void give();
  bool take() { return m_stopped.exchange(false); }
  bool pending() const { return m_stopped.load(); }
  void set_wake(std::function<void()> wake);

 private:
  std::atomic<bool> m_stopped{false};
  std::mutex m_mutex;
  std::function<void()> m_wake;
};

struct SteerReply {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<bool> verdict;
  bool dropped = false;
  void answer(bool value);
  void drop();
};

struct SteerMessage {
  std::string text;
  std::shared_ptr<SteerReply> reply;
};

// Steering texts from any thread to the session, first in first out.
class SteeringQueue {
 public:
  explicit SteeringQueue(std::function<void()> wake) : m_wake(std::move(wake)) {}
  bool push(SteerMessage message);
  std::optional<SteerMessage> pop();
  bool has_items() const;
  // Refuses further messages; those still queued are dropped unanswered.
  void close();

 private:
  mutable std::mutex m_mutex;
  std::deque<SteerMessage> m_items;
  bool m_closed = false;
  std::function<void()> m_wake;
};

struct SessionInputs {
  std::vector<std::string> extra_dirs;
  std::string cwd;
  std::string prompt;
  AcpSessionOptions options;
  std::optional<std::string> resume_id;
  records::HarnessId harness = records::HarnessId::Codex;
};

// A configuration option to put back at the end of the turn (Cursor keeps a chosen model as its
// own default).
struct PendingRestore {
  std::string option_id;
  std::string value;
};

// The session turn; nullopt on success, else the protocol error that ended it.
std::optional<AcpError> acp_session_turn(const AcpServices& services, Connection& connection, TurnShared& shared,
                                         StopFlag& stop, const SessionInputs& inputs);

// Applies the chat's choices once the session is open; sets the note when the turn is refused. A
// stop given meanwhile ends it early and is left for the caller's next check.
std::optional<PendingRestore> apply_acp_config(const AcpServices& services, Connection& connection, TurnShared& shared,
                                               StopFlag& stop, const SessionInputs& inputs, const std::string& session_id,
                                               const Json* config_options);
std::string acp_model_refused_note(std::string_view value, std::string_view error, const std::vector<std::string>& choices);
std::string acp_mode_refused_note(records::HarnessId harness, std::string_view value, std::string_view reason);
void restore_cursor_model(Connection& connection, base::Clock& clock, base::Logger& log, const std::string& session_id,
                          const std::optional<PendingRestore>& restore);
Json acp_steering_params(const std::string& session_id, const std::string& text);

}  // namespace lumo::harness::acp::detail
