/*
 * Turns each input line into at most one line of JSON-RPC output. run_mcp_server takes a line off
 * the channel, answer_mcp_line parses it and picks by method, and for tools/call call_tool either
 * asks the app for a permission decision or runs a command-line tool in this process. A line is
 * answered in full before the next is taken, so a call that waits for the user holds back later
 * ones, even a ping. Error answers are for unknown methods, unknown tools and dropped lines;
 * trouble inside a tool comes back as the text of a success.
 */
#include "helper/McpServer.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "helper/McpTools.h"
#include "helper/OutputSink.h"
#include "helper/RequestFiles.h"
#include "helper/ToolContext.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::helper {

namespace {

constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;

Json success(const Json& id, Json result) {
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = id;
  answer["result"] = std::move(result);
  return answer;
}

Json failure(const Json& id, int code, std::string message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::move(message);
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = id;
  answer["error"] = std::move(error);
  return answer;
}

// A denial is an ordinary tool result: call_tool wraps it in a success, not in a JSON-RPC error.
Json deny(std::string_view message) {
  Json decision = Json::object();
  decision["behavior"] = "deny";
  decision["message"] = message;
  return decision;
}

// Keeps falsy values, unlike truthy_member: a request with id 0 has to get id 0 back, not null.
Json member_or_null(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? Json() : *it;
}

Json initialize_result(const Json& params) {
  Json result = Json::object();
  if (params.is_object() && params.contains("protocolVersion"))
    result["protocolVersion"] = params["protocolVersion"];
  else
    result["protocolVersion"] = "2024-11-05";
  Json capabilities = Json::object();
  capabilities["tools"] = Json::object();
  result["capabilities"] = std::move(capabilities);
  Json info = Json::object();
  info["name"] = "lumo";
  info["version"] = "1.0";
  result["serverInfo"] = std::move(info);
  return result;
}

// The answer to "tools/call", or the unknown-tool error.
Json call_tool(const Json& id, const Json& params, bool tools_form, const ToolContext& context) {
  std::string name;
  if (params.is_object())
    if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
  // Falsy arguments such as null or [] become {}. A truthy non-object passes through, and the
  // functions behind read it as having no members.
  const Json* given = truthy_member(params, "arguments");
  const Json arguments = given ? *given : Json::object();

  std::string text;
  if (!tools_form) {
    if (name != "permit") return failure(id, kMethodNotFound, "unknown tool");
    text = base::compact_json(permit_decision(arguments, context));
  } else {
    auto call = cli_call_for(name, arguments);
    if (!call) return failure(id, kMethodNotFound, "unknown tool");
    text = run_mode_captured(call->mode, call->args, context);
  }
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  Json result = Json::object();
  result["content"] = Json::array({std::move(item)});
  return success(id, std::move(result));
}

}  // namespace

Json permit_decision(const Json& arguments, const ToolContext& context) {
  // Tested ahead of make_request_folder, which fails for this too, so that an unset variable gets
  // a message of its own.
  if (!context.env.lumo_dir) return deny("Lumo is not running (LUMO_DIR unset).");
  auto folder = make_request_folder(context.env);
  if (!folder) return deny("Lumo's request folder can't be written.");

  Json request = Json::object();
  request["type"] = "permission";
  request["tool_name"] = member_or_null(arguments, "tool_name");
  const Json* input = truthy_member(arguments, "input");
  request["input"] = input ? *input : Json::object();
  request["tool_use_id"] = member_or_null(arguments, "tool_use_id");
  request["session"] = helper_session_name(context.env);

  // write_request reports a request over the size limit as InvalidInput; that kind passes its
  // message on, with both sizes in it.
  auto sent = send_request(*folder, request, TempName::JsonTmp, context.clock);
  if (!sent)
    return deny(sent.error().kind() == base::ErrorKind::InvalidInput
                    ? fmt::format("Lumo can't take the permission request: {}.", sent.error().message())
                    : std::string("Lumo's request folder can't be written."));
  WaitResult answer = wait_for_user(*sent, context);
  // wait_for_answer hands back only text that parsed, so null comes out here just for an answer
  // file holding null.
  if (answer.end == WaitEnd::Answered) return parse_json_or_null(answer.answer);
  if (answer.end == WaitEnd::NotTaken)
    return deny("Lumo didn't take the permission request up — is it running with this project open?");
  // Left are InputClosed and CallerGone; wait_for_user sets no deadline, so DeadlinePassed can't
  // occur.
  return deny("The permission request was cancelled.");
}

std::optional<std::string> answer_mcp_line(const StdinLine& line, bool tools_form,
                                           const ToolContext& context) {
  if (const auto* dropped = std::get_if<DroppedLine>(&line)) {
    // Answered by its id where it has one: the client waits for that answer, however long.
    Json id;
    // The id arrives as JSON text: 12 becomes a number, "a1" in quotes a string. Anything else
    // leaves id null, and the error still goes out.
    if (dropped->id)
      if (auto parsed = parse_json_value(*dropped->id);
          parsed && (parsed->is_number() || parsed->is_string()))
        id = std::move(*parsed);
    return base::compact_json(
        failure(id, kInvalidRequest, fmt::format("message over {} bytes dropped", kLineLimit)));
  }
  std::string_view text = base::trim(std::get<std::string>(line));
  if (text.empty()) return std::nullopt;
  auto message = parse_json_value(text);
  if (!message) return std::nullopt;

  // Valid JSON that is no object, such as a batch array, gives null for both and ends unanswered
  // at the id check below.
  Json id = member_or_null(*message, "id");
  Json method_value = member_or_null(*message, "method");
  std::string method = method_value.is_string() ? method_value.get<std::string>() : "";
  Json params = Json::object();
  if (message->is_object())
    if (auto it = message->find("params"); it != message->end()) params = *it;

  if (method == "initialize") return base::compact_json(success(id, initialize_result(params)));
  if (method == "ping") return base::compact_json(success(id, Json::object()));
  if (method == "tools/list") {
    Json result = Json::object();
    result["tools"] = tools_form ? tool_definitions() : Json::array({permit_tool_definition()});
    return base::compact_json(success(id, std::move(result)));
  }
  if (method == "tools/call") return base::compact_json(call_tool(id, params, tools_form, context));
  // Comes after the known methods, so it silences only unknown ones: "notifications/initialized"
  // without an id gets no answer, while an unknown method with id 7 gets the error.
  if (id.is_null()) return std::nullopt;
  return base::compact_json(failure(id, kMethodNotFound, "unknown method " + method));
}

void run_mcp_server(const std::vector<std::string>& args, base::Channel<StdinLine>& lines, OutputSink& out,
                    const ToolContext& context) {
  const bool tools_form = std::ranges::find(args, "--tools") != args.end();
  while (auto line = lines.recv()) {
    auto answer = answer_mcp_line(*line, tools_form, context);
    if (!answer) continue;
    *answer += '\n';
    // Compact JSON holds no raw line break and the line feed is already appended, so one write
    // carries exactly one whole message.
    out.write(*answer);
    out.flush();
  }
}

}  // namespace lumo::helper
