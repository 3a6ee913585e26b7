#include "voice/tools/SendCheckRules.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "voice/tools/ToolDispatch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::delivery {

namespace {

using Json = nlohmann::ordered_json;

std::string trimmed_arg(const Json& args, std::string_view key) {
  return std::string(base::trim(base::string_or_empty(args, key)));
}

std::string switch_harness_note(const Json& args) {
  const std::string harness = trimmed_arg(args, "harness");
  const std::string model = trimmed_arg(args, "model");
  if (!harness.empty() && !model.empty()) return fmt::format("switched the agent to {} ({})", harness, model);
  if (!harness.empty()) return "switched the agent to " + harness;
  if (!model.empty()) return "switched the model to " + model;
  return "switched the agent";
}

}  // namespace

std::optional<std::string> send_check_action_note(std::string_view tool, const Json& args) {
  if (tool == "stop_agent") return "stopped the agent";
  if (tool == "screenshot") return "took a screenshot";
  if (tool == "switch_voice") return "changed the voice";
  if (tool == "switch_session") return "switched to another chat";
  if (tool == "answer_ask") return "answered the agent's question: " + trimmed_arg(args, "answer");
  if (tool == "answer_review") return "answered the Review window: " + trimmed_arg(args, "decision");
  if (tool == "chain_control") return "changed the running chain: " + trimmed_arg(args, "action");
  if (tool == "start_from") {
    std::string kind = trimmed_arg(args, "kind");
    if (kind.empty()) kind = "issue";
    return fmt::format("started a new chat from {} #{}", kind, live::number_arg(args, "number"));
  }
  if (tool == "switch_harness") return switch_harness_note(args);
  return std::nullopt;
}

}  // namespace lumo::voice::delivery
