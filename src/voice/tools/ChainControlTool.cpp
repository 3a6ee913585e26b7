#include "voice/tools/ChainControlTool.h"

#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "chains/ChainRunner.h"
#include "chains/ChainStore.h"
#include "chains/ChainTexts.h"
#include "turn/TurnNeighbours.h"
#include "voice/live/ToolAnswers.h"
#include "voice/tools/ToolDispatch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

Json chain_status_answer(std::string text) {
  Json answer = Json::object();
  answer["status"] = std::move(text);
  return answer;
}

}  // namespace

void chain_control_tool(const VoiceToolParts& parts, const VoiceToolCall& call) {
  const Json& args = call.args();
  const std::string action = base::string_or(args, "action", "status");

  const ToolAnswerParts& answers = parts.answers;
  const chains::ChainStore store(answers.data, answers.clock, answers.log);
  const std::optional<records::Chain> chain =
      chains::pick_chain_for_voice(store.load_chains(), call.context().folder, call.context().sid);
  if (!chain) {
    call.answer(tool_error_answer("No chained task is running here."));
    return;
  }
  if (action == "status") {
    call.answer(chain_status_answer("The chain: " + chains::chain_state_text(*chain) + "."));
    return;
  }
  turn::ChainActions* actions = parts.start_stop.chain_actions;
  if (!actions) {
    call.answer(tool_error_answer("Lumo can't change chained tasks by voice here."));
    return;
  }
  // The task holds copies: it may outlive the dispatcher. One that never runs still answers.
  parts.runtime.spawn_blocking(
      [actions, call, id = chain->id, action] {
        Result<std::string> done = actions->apply_chain_action(id, action);
        call.answer(done ? chain_status_answer(std::move(*done)) : tool_error_answer(done.error().message()));
      },
      [call](base::BlockingEnd end) {
        if (end.how == base::BlockingEnd::How::Finished) return;
        call.answers().log.line(
            fmt::format("[gemini] the {} task ended early: {}", call.name(), end.describe()));
        call.answer(tool_error_answer(fmt::format(
            "{} couldn't be carried out — tell the user, and ask them to try again.", call.name())));
      });
}

}  // namespace lumo::voice::live
