/*
 * Sorts each parsed line by its type and by whether it names a parent tool call, then hands it to
 * one handler that appends items to the outcome. Text normally arrives as stream deltas and again
 * in the whole assistant message, and the state's streamed flag keeps the second copy out.
 * Sub-agents are tracked by the id of the tool call that started them: once an id is in the state,
 * later results, task notices and handbacks are turned into an end for both the tool item and the
 * sub-agent item. The lines must therefore come in their output order and share one state.
 */
#include "harness/claude/ClaudeEvents.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/claude/ClaudeToolLines.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace lumo::harness {

using Json = nlohmann::ordered_json;
using records::AcpEvent;

namespace {

// Lives as long as the program, so content_of can return a reference to it.
const Json kNull;

// The message's parent when it belongs to a sub-agent.
std::optional<std::string> parent_of(const Json& line) {
  // Any parent that is not null counts, even one that is no string: the number 7 becomes "7". Such
  // a line is thus not mistaken for the main agent's.
  const Json& parent = base::member_or_null(line, "parent_tool_use_id");
  if (parent.is_null()) return std::nullopt;
  if (parent.is_string()) return parent.get<std::string>();
  return base::compact_json(parent);
}

const Json& content_of(const Json& line) {
  const Json& content = base::member_or_null(base::member_or_null(line, "message"), "content");
  return content.is_array() ? content : kNull;
}

template <class F>
void each_block(const Json& line, F&& f) {
  const Json& content = content_of(line);
  if (!content.is_array()) return;
  for (const Json& block : content)
    f(block, base::string_or_empty(block, "type"));
}

// Title and kind stay empty in an end event; the event that started the tool carried them under
// the same id.
records::AcpTool tool_end(std::string id, std::string status, std::string output) {
  return records::AcpTool{std::move(id), "", "", std::move(status), std::move(output)};
}

records::AcpSub sub_end(std::string id, std::string status, std::string result) {
  return records::AcpSub{std::move(id), "", "", std::move(status), std::move(result), true};
}

std::string sub_type_or_general(const std::string& sub_type) {
  return base::is_blank(sub_type) ? std::string("general-purpose") : sub_type;
}

void main_assistant(const Json& line, ClaudeEventState& state, std::vector<AcpEvent>& out) {
  // Claude Code words a failed model request as an assistant message of its own; the turn's
  // outcome already reports that error, so it is no reply to show a second time.
  if (base::member_or_null(line, "is_api_error_message") == Json(true)) return;
  // The streamed flag holds back text and thinking only. Tool calls are sent either way, because
  // stream_event makes no items of them. After a "Hi" delta, a whole message with "Hi" and a tool
  // call gives just the tool.
  each_block(line, [&](const Json& block, const std::string& type) {
    if (type == "text") {
      std::string text = base::string_or_empty(block, "text");
      if (!state.streamed && !text.empty()) out.emplace_back(records::AcpText{std::move(text)});
    } else if (type == "thinking") {
      std::string text = base::string_or_empty(block, "thinking");
      if (!state.streamed && !text.empty()) out.emplace_back(records::AcpThought{std::move(text)});
    } else if (type == "tool_use") {
      std::string id = base::string_or_empty(block, "id");
      const std::string name = base::string_or(block, "name", "tool");
      const Json& input = base::member_or_null(block, "input");
      ToolLine line_text = tool_activity_line(name, input, state.folder);
      out.emplace_back(records::AcpTool{id, std::move(line_text.title), std::move(line_text.kind), "in_progress", ""});
      if (name == "Agent" || name == "Task") {
        // Remembering the id lets main_user and the task lines recognise this call as a sub-agent,
        // and keeps a later task_started from announcing it again.
        state.subagents.insert(id);
        out.emplace_back(records::AcpSub{id,
                                         sub_type_or_general(base::string_or_empty(input, "subagent_type")),
                                         base::string_or_empty(input, "prompt"), "", "", false});
      }
    }
  });
}

void sub_assistant(const Json& line, const std::string& parent, ClaudeEventState& state,
                   std::vector<AcpEvent>& out) {
  each_block(line, [&](const Json& block, const std::string& type) {
    if (type == "text") {
      std::string text = base::string_or_empty(block, "text");
      if (!base::is_blank(text)) out.emplace_back(records::AcpSubText{parent, std::move(text)});
    } else if (type == "tool_use") {
      std::string id = base::string_or_empty(block, "id");
      const std::string name = base::string_or(block, "name", "tool");
      const Json& input = base::member_or_null(block, "input");
      // The handback carries the sub-agent's report, so it ends the parent's two items and is not
      // shown as a step. Its id is kept for sub_user, which then drops the call's own result. The
      // message is copied into the first event because the second one moves it away. The return
      // leaves this block only; the message's other blocks still follow.
      if (name == "SubagentHandback") {
        std::string message(base::trim(base::string_or_empty(input, "message")));
        state.handbacks.insert(id);
        out.emplace_back(sub_end(parent, "completed", message));
        out.emplace_back(tool_end(parent, "completed", std::move(message)));
        return;
      }
      ToolLine line_text = tool_activity_line(name, input, state.folder);
      out.emplace_back(records::AcpSubStep{parent, std::move(id), std::move(line_text.title),
                                           std::move(line_text.kind), "in_progress", ""});
    }
  });
}

void sub_user(const Json& line, const std::string& parent, ClaudeEventState& state, std::vector<AcpEvent>& out) {
  each_block(line, [&](const Json& block, const std::string& type) {
    if (type != "tool_result") return;
    std::string id = base::string_or_empty(block, "tool_use_id");
    if (state.handbacks.contains(id)) return;
    // Only the step's outcome is passed on; the result's text is left out.
    out.emplace_back(records::AcpSubStep{parent, std::move(id), "", "", base::bool_or(block, "is_error", false) ? "failed" : "completed", ""});
  });
}

// A string is taken as it is; from an array the text pieces are joined with line feeds. Pieces "a"
// and "b" with an image between them give "a\nb", since an element without text adds no line feed.
// Other content gives an empty text.
std::string tool_result_text(const Json& block) {
  const Json& content = base::member_or_null(block, "content");
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (content.is_array()) {
    bool first = true;
    for (const Json& element : content) {
      const std::string* piece = base::string_member(element, "text");
      if (!piece) continue;
      if (!first) text += '\n';
      text += *piece;
      first = false;
    }
  }
  return text;
}

void main_user(const Json& line, ClaudeEventState& state, std::vector<AcpEvent>& out) {
  each_block(line, [&](const Json& block, const std::string& type) {
    if (type != "tool_result") return;
    std::string id = base::string_or_empty(block, "tool_use_id");
    const bool err = base::bool_or(block, "is_error", false);
    std::string text = tool_result_text(block);
    const bool subagent = state.subagents.contains(id);
    // A view into text, so text must not be moved from before the checks below are done.
    const std::string_view lead = base::trim_start(text);
    // A background launch answers its tool call at once, though the agent has only begun. Nothing
    // is sent, so both items stay in progress until a handback or a task_notification ends them. A
    // result marked as an error is not caught here and ends them as failed.
    if (subagent && !err &&
        (lead.starts_with("Async agent launched") ||
         (text.find("agentId:") != std::string::npos && text.find("working in the background") != std::string::npos)))
      return;
    // This result only says that the report went another way, so its wording is kept out and both
    // items end with empty text.
    if (subagent && !err &&
        (lead.starts_with("This agent's report was delivered to you") ||
         text.find("(its SubagentHandback call)") != std::string::npos)) {
      out.emplace_back(sub_end(id, "completed", ""));
      out.emplace_back(tool_end(id, "completed", ""));
      return;
    }
    const char* status = err ? "failed" : "completed";
    // Copied here, as the next statement moves the text. An empty result stays empty for the
    // sub-agent, while the tool shows "(no output)".
    if (subagent) out.emplace_back(sub_end(id, status, text));
    out.emplace_back(tool_end(id, status, text.empty() ? std::string("(no output)") : std::move(text)));
  });
}

void system_line(const Json& line, ClaudeEventState& state, const ClaudeEventReports& reports,
                 std::vector<AcpEvent>& out) {
  const std::string subtype = base::string_or_empty(line, "subtype");
  if (subtype == "api_retry") {
    const std::uint64_t attempt = base::unsigned_member(line, "attempt").value_or(0);
    const std::string error = base::string_or(line, "error", "?");
    const std::uint64_t max = base::unsigned_member(line, "max_retries").value_or(0);
    reports.log.line("[claude] api retry " + std::to_string(attempt) + "/" + std::to_string(max) + " (" + error + ")");
    Json extra = Json::object();
    extra["harness"] = "claude";
    extra["attempt"] = attempt;
    extra["stage"] = reports.classify ? reports.classify(error) : std::string();
    reports.analytics.track_error("agent", "api_retry", false, extra);
    // The chat shows it: a model API that doesn't answer otherwise leaves the turn silent for as
    // long as the retries take (minutes with the default ten).
    const Json& status = base::member_or_null(line, "error_status");
    // The HTTP status is set only when the line has an unsigned number there; null or a string
    // leaves it out, while a missing count or delay becomes 0.
    out.emplace_back(records::AcpRetry{attempt, max, error,
                                       status.is_number_unsigned() ? std::optional(status.get<std::uint64_t>())
                                                                   : std::nullopt,
                                       base::unsigned_member(line, "retry_delay_ms").value_or(0)});
  } else if (subtype == "task_started") {
    const std::string task_type = base::string_or_empty(line, "task_type");
    const std::string sub_type = base::string_or_empty(line, "subagent_type");
    const auto task_id = base::string_or_none(line, "task_id");
    const auto tool_use_id = base::string_or_none(line, "tool_use_id");
    // Tasks that are no sub-agents give no item, nor do those without both ids, which could not be
    // tied to a tool call.
    if (!(task_type == "local_agent" || !sub_type.empty()) || !task_id || !tool_use_id) return;
    // Stored before the check for a known sub-agent, because a task_notification may name just the
    // task id, also for an agent that its tool call already announced.
    state.task_tools[*task_id] = *tool_use_id;
    if (state.subagents.contains(*tool_use_id)) return;
    state.subagents.insert(*tool_use_id);
    out.emplace_back(records::AcpTool{*tool_use_id, base::string_or_empty(line, "description"), "agent",
                                      "in_progress", ""});
    out.emplace_back(records::AcpSub{*tool_use_id,
                                     sub_type.empty() ? std::string("general-purpose") : sub_type,
                                     base::string_or_empty(line, "prompt"), "", "", false});
  } else if (subtype == "permission_denied") {
    const std::string tool = base::string_or(line, "tool_name", "a tool");
    auto message = base::string_or_none(line, "message");
    // Without a message the tool's name stands in: "Bash" gives "Bash call", and no name at all
    // gives "a tool call".
    out.emplace_back(records::AcpPermission{message ? *message : tool + " call", "denied"});
  } else if (subtype == "task_notification") {
    std::optional<std::string> id = base::string_or_none(line, "tool_use_id");
    if (!id) {
      if (auto task = base::string_or_none(line, "task_id")) {
        auto found = state.task_tools.find(*task);
        if (found != state.task_tools.end()) id = found->second;
      }
    }
    if (!id || !state.subagents.contains(*id)) return;
    const Json& status_value = base::member_or_null(line, "status");
    // A missing status counts as completed. "error" and "failed" give failed, and any other word,
    // such as "killed", gives stopped.
    std::string status = "completed";
    if (status_value.is_string()) {
      const auto& text = status_value.get_ref<const std::string&>();
      if (text == "error" || text == "failed") status = "failed";
      else if (text != "completed") status = "stopped";
    }
    std::string text(base::trim(base::string_or_empty(line, "summary")));
    if (status == "stopped") text = "Stopped.";
    out.emplace_back(sub_end(*id, status, text));
    // A stopped agent's tool item ends as completed with the text "Stopped."; only the sub-agent
    // item carries the stopped status.
    out.emplace_back(tool_end(*id, status == "failed" ? "failed" : "completed",
                              text.empty() ? std::string("(no result)") : text));
  }
}

void stream_event(const Json& line, ClaudeEventState& state, std::vector<AcpEvent>& out) {
  const Json& event = base::member_or_null(line, "event");
  const std::string type = base::string_or_empty(event, "type");
  if (type == "message_start") {
    state.streamed = false;
    // Must run before text_in_message is cleared. A pending break is also carried over messages
    // without text: after "Done.", a message with just a tool call and then one with "Next", the
    // last is sent as "\n\nNext".
    state.text_break = state.text_break || state.text_in_message;
    state.text_in_message = false;
  } else if (type == "content_block_delta") {
    const Json& delta = base::member_or_null(event, "delta");
    const std::string delta_type = base::string_or_empty(delta, "type");
    if (delta_type == "thinking_delta") {
      // Set for the whole message: a thinking delta also holds back the text blocks of the
      // assistant line that follows.
      state.streamed = true;
      if (auto text = base::string_or_none(delta, "thinking"))
        out.emplace_back(records::AcpThought{std::move(*text)});
    } else if (delta_type == "text_delta") {
      state.streamed = true;
      if (auto text = base::string_or_none(delta, "text")) {
        if (!text->empty()) {
          // The break is used up by the first text that is not empty; an empty delta leaves it for
          // the next one.
          if (std::exchange(state.text_break, false)) text->insert(0, "\n\n");
          state.text_in_message = true;
        }
        out.emplace_back(records::AcpText{std::move(*text)});
      }
    }
  }
}

}  // namespace

ClaudeLineOutcome claude_value_events(Json value, ClaudeEventState& state, const ClaudeEventReports& reports) {
  ClaudeLineOutcome outcome;
  if (!value.is_object()) return outcome;
  const std::string type = base::string_or_empty(value, "type");
  const std::optional<std::string> parent = parent_of(value);
  if (type == "result") {
    // Moving the line out is fine here because type and parent are already copies and no later
    // branch reads value.
    outcome.result = std::make_shared<Json>(std::move(value));
  } else if (type == "assistant") {
    if (parent) sub_assistant(value, *parent, state, outcome.events);
    else main_assistant(value, state, outcome.events);
  } else if (type == "user") {
    if (parent) sub_user(value, *parent, state, outcome.events);
    else main_user(value, state, outcome.events);
  } else if (type == "system") {
    system_line(value, state, reports, outcome.events);
  } else if (type == "stream_event") {
    // A sub-agent's deltas are dropped, since they would change the flags kept for the main
    // agent's message. Its text comes whole through sub_assistant.
    if (!parent) stream_event(value, state, outcome.events);
  }
  return outcome;
}

}  // namespace lumo::harness
