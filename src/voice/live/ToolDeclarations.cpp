/*
 * Assembles the `tools` value by copying declarations out of the catalogue by name, in a fixed
 * order that depends on the kind of voice and on two settings. The router branch then patches the
 * copied `send_claude` entry, so that entry has to be in the list before add_send_target runs.
 * set_declarations_behavior is a separate pass over a finished value and expects the shape that
 * voice_function_declarations returns.
 */
#include "voice/live/ToolDeclarations.h"

#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "voice/live/ToolCatalogue.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

// A name the catalogue lacks adds nothing and reports nothing, so a misspelt name in the lists
// below just leaves that tool undeclared.
void append_declaration(Json& declarations, std::string_view name) {
  if (auto found = voice_tool_declaration(name)) declarations.push_back(std::move(*found));
}

// The router voice names the chat a request goes to: `target` follows `instruction`, and is
// required unless the router picks the chat itself.
void add_send_target(Json& declarations, bool target_optional) {
  for (Json& declaration : declarations) {
    if (declaration.value("name", std::string()) != "send_claude") continue;
    // A reference into the list, so the edits below change the declaration that is sent and leave
    // the catalogue's own as it is.
    Json& parameters = declaration["parameters"];
    Json target = Json::object();
    target["type"] = "STRING";
    target["description"] = std::string(send_target_description(target_optional));
    // `properties` holds only `instruction`, so appending puts `target` right after it.
    parameters["properties"]["target"] = std::move(target);
    // Replaces the whole `required` list, so `instruction` has to be named again. With an optional
    // target the catalogue's list stands.
    if (!target_optional) parameters["required"] = Json::array({"instruction", "target"});
    return;
  }
}

}  // namespace

Json voice_function_declarations(const platform::DataFolder& data, bool router_voice, bool target_optional) {
  const platform::Settings settings = platform::read_settings(data);
  Json declarations = Json::array();
  for (std::string_view name : {"send_claude", "read_tasks", "screenshot", "switch_harness", "new_workspace",
                                "list_sessions", "stop_agent", "answer_ask", "answer_review"})
    append_declaration(declarations, name);
  if (router_voice) {
    append_declaration(declarations, "list_targets");
    // A router that may leave out the target is not offered the tool for looking one up.
    if (!target_optional) append_declaration(declarations, "find_target");
    append_declaration(declarations, "start_from");
    append_declaration(declarations, "switch_session");
    add_send_target(declarations, target_optional);
  } else {
    append_declaration(declarations, "switch_voice");
    if (settings.chains) {
      append_declaration(declarations, "chain");
      append_declaration(declarations, "chain_control");
    }
  }
  // Outside the branch above, so both kinds of voice get it.
  if (settings.vocab_lookup) append_declaration(declarations, "find_name");
  Json element = Json::object();
  element["functionDeclarations"] = std::move(declarations);
  return Json::array({std::move(element)});
}

Json set_declarations_behavior(Json tools, std::optional<std::string_view> behavior) {
  if (!behavior || !tools.is_array()) return tools;
  for (Json& element : tools) {
    if (!element.is_object()) continue;
    const auto found = element.find("functionDeclarations");
    // Elements of another shape pass through unchanged, and so do entries that are not objects.
    if (found == element.end() || !found->is_array()) continue;
    for (Json& declaration : *found)
      if (declaration.is_object()) declaration["behavior"] = std::string(*behavior);
  }
  return tools;
}

}  // namespace lumo::voice::live
