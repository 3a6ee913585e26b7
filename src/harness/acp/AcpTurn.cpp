#include "harness/acp/AcpTurn.h"

#include "base/QuitFlag.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "harness/acp/detail/Connection.h"
#include "harness/acp/detail/LockedStart.h"
#include "harness/acp/detail/SessionTurn.h"
#include "harness/acp/detail/TurnShared.h"
#include "harness/detail/CompactRequest.h"
#include "harness/registry/FailureTexts.h"
#include "records/AgentStatus.h"

#include <fmt/format.h>

namespace lumo::harness::acp {

using detail::AcpError;
using Json = nlohmann::ordered_json;

std::string_view harness_display_name(records::HarnessId harness) {
  return records::harness_facts(harness).name;
}

namespace {

class TurnHandlers final : public detail::Handlers {
 public:
  TurnHandlers(std::shared_ptr<detail::TurnShared> shared, base::Runtime& runtime, AcpPermissionFn decide)
      : m_shared(std::move(shared)), m_runtime(runtime), m_decide(std::move(decide)) {}

  void on_notification(const std::string& method, const Json& params) override {
    if (method == "session/update") detail::acp_session_update(*m_shared, params);
  }

  void on_request(const std::string& method, const Json& params, Reply reply) override {
    if (method == "session/request_permission") {
      detail::acp_request_permission(m_shared, m_runtime, m_decide, params, std::move(reply));
      return;
    }
    reply(std::unexpected(AcpError{detail::kMethodNotFound, "Method not found", Json(method)}));
  }

 private:
  std::shared_ptr<detail::TurnShared> m_shared;
  base::Runtime& m_runtime;
  AcpPermissionFn m_decide;
};

std::string_view failure_code(const AcpError& error, const std::string& text) {
  if (text.find("env: node") != std::string::npos || text.find("node: No such file") != std::string::npos)
    return "node_missing";
  switch (error.code) {
    case detail::kParseError:
    case detail::kInvalidRequest: return "acp_protocol";
    case detail::kInternalError: return "acp_internal";
    case detail::kInvalidParams: return "acp_params";
    case detail::kMethodNotFound: return "acp_method";
    case detail::kAuthRequired: return "auth_required";
    default: return "acp_other";
  }
}

TurnFailure error_outcome(const AcpServices& services, const AcpTurnInputs& inputs, detail::TurnShared& shared,
                          const AcpError& error) {
  const std::optional<std::string>& chat = inputs.options.chat_key;
  if (inputs.harness == records::HarnessId::OpenCode && error.code == detail::kInternalError) {
    std::string_view detail = base::trim(error.message);
    while (detail.starts_with("Internal error:")) detail.remove_prefix(15);
    detail = base::trim(detail);
    if (looks_like_auth_error(detail)) {
      if (chat) services.turns.note_chat_error(*chat, "provider_signin");
      std::lock_guard lock(shared.model_mutex);
      return TurnFailure{TurnFailureKind::ProviderSignIn,
                         provider_signin_note(shared.model.current, detail, shared.model.free)};
    }
  }
  std::string text = error.text();
  if (chat) services.turns.note_chat_error(*chat, failure_code(error, text));
  if (error.code == detail::kAuthRequired)
    return TurnFailure{TurnFailureKind::SignInNeeded,
                       fmt::format("{} is not logged in ({})", harness_display_name(inputs.harness), text)};
  return TurnFailure{TurnFailureKind::Protocol, "acp: " + text};
}

}  // namespace

TurnResult<AcpTurnResult> acp_turn_task(const AcpServices& services, AcpTurnInputs inputs) {
  base::Runtime runtime(base::RuntimeOptions{.workers = 1, .blocking_max = 4}, services.log, services.clock);
  auto shared = std::make_shared<detail::TurnShared>();
  shared->harness = inputs.harness;
  shared->folder = base::to_valid_utf8(inputs.folder);
  shared->on_event = inputs.on_event;

  detail::AgentProcess process{services.programs.resolve_program(inputs.command.program), inputs.command.args,
                               inputs.command.env};
  TurnHandlers handlers(shared, runtime, inputs.on_permission);
  auto stop = std::make_shared<detail::StopFlag>();
  if (inputs.running) {
    std::weak_ptr<detail::StopFlag> weak = stop;
    inputs.running->stop_signal.async_wait([weak] {
      if (auto flag = weak.lock()) flag->give();
    });
  }
  std::optional<AcpError> session_error;
  {
    // OpenCode's first start on its data folder goes alone; a stop given meanwhile ends the wait.
    OpencodeFirstStarts::Hold first_start =
        hold_agent_start(services.first_starts, inputs.harness, inputs.command.env,
                         [&stop] { return stop->pending() || base::quitting(); });
    if (stop->pending()) {
      // Stopped before its agent started (while it waited, say): no agent starts, where it would
      // make the database beside the first start it waited for.
      (void)platform::ready_for_request(inputs.running.get());
      shared->set_outcome("", "cancelled");
    } else {
      std::shared_ptr<detail::Connection> connection = detail::Connection::open(
          process, handlers,
          detail::Connection::Options{.clock = services.clock,
                                      .log = services.log,
                                      .runtime = runtime,
                                      .held_until_first_message = std::move(first_start)});
      if (inputs.running)
        platform::RunningTurn::set_once(inputs.running->agent_started_at, services.clock.now_unix_ms());
      // The session starts once what the turn does before its request is done (its checkpoint,
      // saved while the agent starts); a stop given meanwhile reaches the session by its flag.
      (void)platform::ready_for_request(inputs.running.get());
      if (inputs.options.session_at_request) {
        const bool given = inputs.resume_id.has_value();
        inputs.resume_id = inputs.options.session_at_request();
        // A cut that left the chat no session while turns of its conversation still stand (they ran
        // in an earlier session of the agent, one that couldn't be reopened): the new session gets
        // the conversation, as it would in place of a session that can't go on.
        if (given && !inputs.resume_id && inputs.options.recap) {
          std::string recap = inputs.options.recap();
          if (!recap.empty()) inputs.prompt = std::move(recap) + "Now the user's message:\n" + inputs.prompt;
        }
      }
      detail::SessionInputs session{
          {}, shared->folder, inputs.prompt, inputs.options, inputs.resume_id, inputs.harness};
      for (const std::filesystem::path& dir : inputs.options.extra_dirs)
        session.extra_dirs.push_back(dir.string());
      for (int start = 1;; ++start) {
        std::weak_ptr<detail::Connection> weak_connection = connection;
        stop->set_wake([weak_connection] {
          if (auto c = weak_connection.lock()) c->wake();
        });
        session_error = detail::acp_session_turn(services, *connection, *shared, *stop, session);
        stop->set_wake({});
        if (start == detail::kLockedDatabaseStarts ||
            !detail::ended_on_a_locked_database(inputs.harness, *connection, session_error))
          break;
        std::shared_ptr<detail::Connection> again =
            detail::start_again_after_a_pause(*connection, process, handlers, services, runtime,
                                              inputs.harness, inputs.command.env, stop.get());
        if (!again) {
          session_error.reset();
          shared->set_outcome("", "cancelled");
          break;
        }
        connection = std::move(again);
      }
      if (!session_error && inputs.options.on_answer) inputs.options.on_answer();
      connection->close();
    }
  }
  // The agent is gone: a card still waiting for the user goes, so the turn ends now.
  detail::acp_end_permission_asks(*shared, inputs.options.withdraw_permissions, services.clock);
  runtime.shutdown();

  if (session_error) return error_outcome(services, inputs, *shared, *session_error);

  const std::optional<std::string>& chat = inputs.options.chat_key;
  if (chat) services.turns.set_control(*chat, {});
  std::optional<TurnFailure> note;
  {
    std::lock_guard lock(shared->note_mutex);
    note = std::exchange(shared->note, std::nullopt);
  }
  if (note) {
    if (chat && note->kind == TurnFailureKind::ModelRefused) services.turns.note_chat_error(*chat, "model_unavailable");
    return std::move(*note);
  }
  shared->emit(records::AcpDone{});
  AcpTurnResult result;
  {
    std::lock_guard lock(shared->outcome_mutex);
    if (shared->outcome) {
      result.session_id = shared->outcome->first;
      result.reason = shared->outcome->second;
    }
  }
  {
    std::lock_guard lock(shared->tally_mutex);
    result.reply = shared->tally.reply;
    result.plan = shared->tally.plan;
    result.tool_calls = shared->tally.tool_calls;
    // The adapter ends a "/compact" whose compaction failed as any other turn: the failure is the
    // turn's. A compaction the agent tried by itself in another turn is told by that turn's end.
    if (shared->tally.compaction_error && harness::detail::is_compact_request(inputs.prompt)) {
      result.is_error = true;
      result.reply = *shared->tally.compaction_error;
    }
  }
  return result;
}

}  // namespace lumo::harness::acp
