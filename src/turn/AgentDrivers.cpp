#include "turn/AgentDrivers.h"

#include "harness/acp/AcpLaunch.h"
#include "harness/acp/AcpTurn.h"
#include "harness/claude/ClaudeTurn.h"
#include "platform/RunningTurn.h"

namespace lumo::turn {

static std::optional<std::string> non_empty_text(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

// What Claude Code's turn is told of the chat.
static harness::TurnSpec claude_turn_spec(const records::Session& chat, const std::string& work_folder) {
  harness::TurnSpec spec;
  spec.sid = chat.id;
  spec.cwd = work_folder;
  spec.permission_mode = chat.permission_mode;
  spec.harness_session_id = non_empty_text(chat.harness_session_id);
  spec.model = non_empty_text(chat.model);
  spec.account = non_empty_text(chat.account);
  spec.effort = non_empty_text(chat.effort);
  if (!chat.title.empty() && chat.title_source.value_or("") != "agent") spec.title = chat.title;
  spec.claude_resume_at = chat.claude_resume_at;
  return spec;
}

void AgentDriver::prepare_next_turn(std::string_view, const records::Session&, const std::string&) {}

void ClaudeAgentDriver::prepare_next_turn(std::string_view folder, const records::Session& chat,
                                          const std::string& work_folder) {
  m_driver.prepare_next_turn(folder, claude_turn_spec(chat, work_folder));
}

harness::TurnResult<AttemptReply> ClaudeAgentDriver::run_attempt(const AttemptRequest& request) {
  harness::TurnSpec spec = claude_turn_spec(request.chat, request.work_folder);
  spec.on_result = request.on_result;
  spec.on_agent_process = request.on_agent_process;
  auto outcome = m_driver.run_claude_turn(request.folder, request.prompt, spec, request.announce,
                                          m_driver.auto_mode_unavailable(), request.sink,
                                          request.adopt ? harness::ClaudeTurnMode::Adopt
                                                        : harness::ClaudeTurnMode::Request);
  if (!outcome) return outcome.error();
  return AttemptReply{std::move(outcome->text), std::nullopt, outcome->is_error, std::move(outcome->session_id)};
}

harness::TurnResult<AttemptReply> AcpAgentDriver::run_attempt(const AttemptRequest& request) {
  const records::Session& chat = request.chat;
  auto agent = records::parse_harness_id(chat.harness);
  if (!agent) return harness::turn_failure(harness::TurnFailureKind::UnknownHarness, "unknown harness " + chat.harness);
  harness::acp::AcpSessionOptions options;
  options.model = non_empty_text(chat.model);
  options.thought_level = non_empty_text(chat.effort);
  options.mode = request.sandbox;
  options.chat_key = chat.id;
  options.mcp_server = request.mcp_server;
  options.recap = request.handoff;
  // pi's adapter answers the load of a session whose file is gone by opening it empty, so the
  // agent would go on without the chat's conversation: a load that brings back none of it starts
  // a new session with the conversation instead, as a load it refuses does.
  options.require_replay = *agent == records::HarnessId::Pi;
  options.on_answer = request.on_result;
  options.session_at_request = request.session_at_request;
  options.withdraw_permissions = request.withdraw_cards;
  harness::acp::AcpPermissionFn on_permission;
  if (m_make_permission) on_permission = m_make_permission(request);
  auto result = harness::acp::run_acp_turn(m_services, m_finder, *agent, request.work_folder, request.prompt,
                                           non_empty_text(chat.harness_session_id), request.sink, on_permission,
                                           request.env, std::move(options), request.running);
  if (!result) return result.error();
  AttemptReply reply;
  reply.text = std::move(result->reply);
  reply.is_error = result->is_error;
  if (!result->reason.empty()) reply.stop_reason = result->reason;
  if (!result->session_id.empty()) reply.session_id = std::move(result->session_id);
  return reply;
}

}  // namespace lumo::turn
