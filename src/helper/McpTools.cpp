/*
 * Describes the MCP tools to the client and turns a call of one of the six into a command line.
 * cli_call_for picks the mode and argument vector, and run_mode_captured runs that mode against
 * in-memory sinks and reduces its output to one string that is never empty. The schemas only
 * inform the client: no call is checked against them here, so a missing or mistyped member becomes
 * fallback or converted text and goes on to the tool. Names, members and enum values must
 * therefore be kept in step by hand between tool_definitions and cli_call_for.
 */
#include "helper/McpTools.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "helper/CliTools.h"
#include "helper/OutputSink.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::helper {

namespace {

// A property schema: `type` first, then the one further key where there is one.
Json property(std::string_view type) {
  Json schema = Json::object();
  schema["type"] = type;
  return schema;
}

// For example ("array", "items", property("string")) gives
// {"type":"array","items":{"type":"string"}}.
Json property(std::string_view type, std::string_view key, Json value) {
  Json schema = property(type);
  schema[std::string(key)] = std::move(value);
  return schema;
}

// A null `required` leaves the member out altogether, as for a tool without mandatory arguments;
// JSON Schema wants an array there, not null.
Json schema(Json properties, Json required = nullptr) {
  Json object = Json::object();
  object["type"] = "object";
  object["properties"] = std::move(properties);
  if (!required.is_null()) object["required"] = std::move(required);
  return object;
}

// Members keep the order of the list. Values are copied, because the elements of an
// initializer_list are const and can't be moved from.
Json object_of(std::initializer_list<std::pair<std::string_view, Json>> members) {
  Json object = Json::object();
  for (const auto& [name, value] : members)
    object[std::string(name)] = value;
  return object;
}

Json make_tool(std::string_view name, std::string_view description, Json input_schema) {
  Json tool = Json::object();
  tool["name"] = name;
  // All four are spelled out because MCP gives absent hints defaults of their own: destructiveHint
  // and openWorldHint count as true when left out.
  tool["annotations"] = object_of({{"readOnlyHint", false},
                                   {"destructiveHint", false},
                                   {"openWorldHint", false},
                                   {"idempotentHint", false}});
  tool["description"] = description;
  tool["inputSchema"] = std::move(input_schema);
  return tool;
}

}  // namespace

Json tool_definitions() {
  Json tools = Json::array();
  tools.push_back(make_tool(
      "ask", "Ask the Lumo user a question with options and wait for the answer. Use instead of guessing.",
      schema(object_of({{"questions",
                         [] {
                           // property takes just one further key, so the description is added
                           // afterwards. It alone tells the client what a question looks like; the
                           // schema says no more than "object".
                           Json questions = property("array", "items", property("object"));
                           questions["description"] =
                               "Each: {question, header, options:[{label, description?}], multiSelect?}";
                           return questions;
                         }()}}),
             Json::array({"questions"}))));
  tools.push_back(make_tool(
      "report",
      "Tell the Lumo user something now without stopping. kind: blocked | result (spoken) | progress (shown "
      "only).",
      schema(object_of({{"kind", property("string", "enum", Json::array({"blocked", "result", "progress"}))},
                        {"text", property("string")}}),
             Json::array({"kind", "text"}))));
  // Only `command` is required, since the other member needed depends on it: `steps` for plan and
  // add, `step` for start and done.
  tools.push_back(make_tool(
      "tasks",
      "Keep the session's task list. command: plan|add (steps = titles), start|done (step = number), list.",
      schema(object_of({{"command",
                         property("string", "enum", Json::array({"plan", "add", "start", "done", "list"}))},
                        {"steps", property("array", "items", property("string"))},
                        {"step", property("string")}}),
             Json::array({"command"}))));
  tools.push_back(make_tool("screenshot", "Capture the user's screen; returns image paths to read.",
                            schema(Json::object())));
  tools.push_back(make_tool(
      "loop",
      "Repeat a prompt in this chat on a schedule — Lumo runs it after your turn ends. action: start (every "
      "= "
      "1m..7d, e.g. 10m / 1h; prompt; times = optional count) | stop | list.",
      schema(object_of({{"action", property("string", "enum", Json::array({"start", "stop", "list"}))},
                        {"every", property("string")},
                        {"prompt", property("string")},
                        {"times", property("integer")}}),
             Json::array({"action"}))));
  tools.push_back(make_tool(
      "handoff",
      "Chained tasks only (Lumo's message named you a step of a chain): your step is finished — status done "
      "(with a "
      "note for the next step), blocked, or problems (found something the user must decide on). Then end "
      "your turn; "
      "Lumo starts the next step.",
      schema(object_of({{"chain", property("string")},
                        {"status", property("string", "enum", Json::array({"done", "blocked", "problems"}))},
                        {"note", property("string")}}),
             Json::array({"chain", "status", "note"}))));
  return tools;
}

// Built without make_tool, which would add annotations. `tool_use_id` is optional: permit_decision
// sends null when it is absent.
Json permit_tool_definition() {
  Json tool = Json::object();
  tool["name"] = "permit";
  tool["description"] = "Ask the Lumo user to allow or deny a tool call (permission prompt).";
  tool["inputSchema"] = schema(object_of({{"tool_name", property("string")},
                                          {"input", property("object")},
                                          {"tool_use_id", property("string")}}),
                               Json::array({"tool_name", "input"}));
  return tool;
}

// Only absence brings the fallback: an empty string stays empty, and a null `command` gives
// "None", not "list".
std::string arg_text(const Json& arguments, std::string_view name, std::string_view fallback) {
  if (!arguments.is_object()) return std::string(fallback);
  auto it = arguments.find(name);
  if (it == arguments.end()) return std::string(fallback);
  // Null and booleans must be caught before value_text, which would print them as JSON's null,
  // true and false.
  if (it->is_null()) return "None";
  if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
  return value_text(*it);
}

std::optional<CliCall> cli_call_for(std::string_view name, const Json& arguments) {
  if (name == "ask") {
    // The tool gets a single argument, an object with just this member: without questions it is
    // {"questions":[]}.
    const Json* questions = truthy_member(arguments, "questions");
    Json wrapped = Json::object();
    wrapped["questions"] = questions ? *questions : Json::array();
    return CliCall{"lumo_ask", {base::compact_json(wrapped)}};
  }
  if (name == "report")
    return CliCall{"lumo_report", {arg_text(arguments, "kind", "result"), arg_text(arguments, "text", "")}};
  if (name == "tasks") {
    std::string command = arg_text(arguments, "command", "list");
    if (command == "add" || command == "plan") {
      // One argument per step: plan with ["a", 2] gives {"plan", "a", "2"}. Steps that are no
      // array leave the command on its own.
      std::vector<std::string> args{command};
      if (arguments.is_object())
        if (auto steps = arguments.find("steps"); steps != arguments.end() && steps->is_array())
          for (const Json& step : *steps)
            args.push_back(value_text(step));
      return CliCall{"lumo_tasks", std::move(args)};
    }
    if (command == "start" || command == "done")
      return CliCall{"lumo_tasks", {command, arg_text(arguments, "step", "")}};
    // Any other command, a misspelt one included, lists the tasks instead of failing.
    return CliCall{"lumo_tasks", {"list"}};
  }
  if (name == "screenshot") return CliCall{"lumo_screenshot", {}};
  if (name == "loop") {
    std::string action = arg_text(arguments, "action", "list");
    // Unlike in `tasks`, an unknown action is passed on as it is.
    if (action != "start") return CliCall{"lumo_loop", {action}};
    std::vector<std::string> args{"start", arg_text(arguments, "every", ""),
                                  arg_text(arguments, "prompt", "")};
    // A falsy count (0, null, "") means no option at all. With every "10m", prompt "check" and
    // times 5 the vector is {"start", "10m", "check", "--times", "5"}.
    if (truthy_member(arguments, "times")) {
      args.push_back("--times");
      args.push_back(arg_text(arguments, "times", ""));
    }
    return CliCall{"lumo_loop", std::move(args)};
  }
  // The arguments are positional, so a missing one is passed as "" to keep the later ones in
  // place.
  if (name == "handoff")
    return CliCall{"lumo_handoff",
                   {arg_text(arguments, "chain", ""), arg_text(arguments, "status", ""),
                    arg_text(arguments, "note", "")}};
  return std::nullopt;
}

std::string run_mode_captured(std::string_view mode, const std::vector<std::string>& args,
                              const ToolContext& context) {
  // The tool must not print to the real standard output, which carries the protocol. Two sinks let
  // error text be left out after a success.
  BufferSink out;
  BufferSink err;
  // The tool gets an empty input because the server's own standard input holds the client's next
  // messages.
  int code = run_cli_mode(
      mode, args, [] { return std::string(); }, /*stdin_is_terminal=*/false, out, err, context);
  std::string text = base::to_valid_utf8(out.bytes());
  // The trim below removes the line feed again when nothing was printed: exit code 1 with only "no
  // such step" on standard error gives just that text.
  if (code != 0 && !err.bytes().empty()) text += "\n" + base::to_valid_utf8(err.bytes());
  std::string_view result = base::trim(text);
  if (!result.empty()) return std::string(result);
  // A silent exit with code 3 gives "failed (3)".
  return code != 0 ? fmt::format("failed ({})", code) : "ok";
}

}  // namespace lumo::helper
