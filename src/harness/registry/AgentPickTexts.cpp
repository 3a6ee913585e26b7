/*
 * Builds the JSON request that describes the offered agents, and words the reply for a pick that
 * did not succeed. The request is assembled from the inside out: models into agents, agents into
 * the body. The reply is chosen first by the kind of result held in the AgentPick, then by the
 * problem's kind text. Both directions share readiness_text, so the backend and the voice model
 * get the same wording for an agent that isn't ready.
 */
#include "harness/registry/AgentPickTexts.h"

#include "harness/models/SpokenModelNames.h"
#include "platform/SystemKind.h"
#include "records/AgentStatus.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {

namespace {

using Json = nlohmann::ordered_json;

Json model_object(const records::ModelInfo& model) {
  Json object = Json::object();
  object["label"] = model.label;
  object["provider"] = model_vendor(model);
  // An unknown window is sent as null, so the key is present for every model.
  object["context"] = model.context ? Json(*model.context) : Json(nullptr);
  object["description"] = model.description;
  return object;
}

Json agent_object(const store::AgentChoice& choice) {
  const bool ready = choice.readiness == store::AgentReadiness::Ready;
  Json object = Json::object();
  object["id"] = records::harness_id_text(choice.agent);
  object["name"] = records::harness_facts(choice.agent).name;
  // Without a catalog the levels are an empty array but the models are null, which keeps "no
  // catalog" apart from a catalog that lists no models.
  object["effort_levels"] = choice.catalog ? Json(choice.catalog->effort_levels) : Json::array();
  if (choice.catalog) {
    Json models = Json::array();
    // The order must stay that of the catalog: the backend's references count positions in this
    // array, and a filtered or sorted list would make them name other models.
    for (const records::ModelInfo& model : choice.catalog->models)
      models.push_back(model_object(model));
    object["models"] = std::move(models);
  } else {
    object["models"] = nullptr;
  }
  object["ready"] = ready;
  // readiness_text has no wording for Ready and would call it not signed in, so a ready agent gets
  // an empty text here.
  object["why"] = ready ? std::string_view() : readiness_text(choice.readiness);
  return object;
}

}  // namespace

Json agent_pick_request_body(std::span<const store::AgentChoice> choices, std::string_view current,
                             std::span<const std::string> words, Json call) {
  Json agents = Json::array();
  for (const store::AgentChoice& choice : choices)
    agents.push_back(agent_object(choice));
  // An ordered_json object keeps its keys in the order of insertion, so these assignments fix the
  // order in the body.
  Json body = Json::object();
  body["agents"] = std::move(agents);
  body["current"] = current;
  body["words"] = Json(std::vector<std::string>(words.begin(), words.end()));
  body["call"] = std::move(call);
  return body;
}

std::string_view readiness_text(store::AgentReadiness readiness) {
  // Every value but NotInstalled reads as not signed in, so a new readiness value would need its
  // own case.
  return readiness == store::AgentReadiness::NotInstalled ? "isn't installed" : "isn't signed in";
}

std::string agent_pick_failure_text(const AgentPick& pick, std::string_view asked) {
  if (std::holds_alternative<AgentPick::Picked>(pick.value)) return {};
  if (std::holds_alternative<AgentPick::UnclearAgent>(pick.value))
    return "Not switched \u2014 Lumo couldn't tell which agent the user meant. Ask them (Claude Code, Codex, "
           "Antigravity, OpenCode, Cursor or pi).";
  if (const auto* not_ready = std::get_if<AgentPick::NotReady>(&pick.value)) {
    // Only a signed-out agent gets the hint about Settings; for one that isn't installed the
    // sentence ends after "briefly".
    const bool signed_out = not_ready->readiness == store::AgentReadiness::NotSignedIn;
    return fmt::format("Not switched \u2014 {} {} on {}. Tell the user, briefly{}.", records::harness_facts(not_ready->agent).name,
                       readiness_text(not_ready->readiness), platform::this_computer(),
                       signed_out ? ", and that they can sign in from Settings \u2192 Agents" : "");
  }
  // The returns above leave Problem as the only alternative. A new alternative in AgentPick needs
  // its own branch before this line, or std::get throws.
  const auto& problem = std::get<AgentPick::Problem>(pick.value);
  const std::string_view name = records::harness_facts(problem.agent).name;
  const std::string options = fmt::format("{}", fmt::join(problem.options, ", "));
  if (problem.kind == "ambiguous")
    return fmt::format(
        "Not switched yet \u2014 {} has more than one model like that: {}. Ask the user which one, then call "
        "switch_harness again with their choice.",
        name, options);
  // resolve_agent_pick never gives this kind. The text says "Not changed", since it speaks of a
  // model the agent lacks, not of a switch between agents.
  if (problem.kind == "other_version")
    return fmt::format(
        "Not changed \u2014 {} doesn't have \"{}\"; it has: {}. Ask the user which one, then call switch_harness "
        "again with their choice.",
        name, asked, options);
  if (problem.kind == "model_not_found")
    return fmt::format(
        "Not switched \u2014 {} has no model like \"{}\". It has: {}. Ask the user which one (or none, for their "
        "default), then call switch_harness again.",
        name, asked, options);
  // The options are left out because resolve_agent_pick passes none with this kind.
  if (problem.kind == "effort_not_supported")
    return fmt::format(
        "Not switched \u2014 {} doesn't take an effort level. Ask the user whether to switch without one, then "
        "call switch_harness again.",
        name);
  // Serves "unclear" and any kind not matched above, so an unknown kind still gets a reply.
  return fmt::format(
      "Not switched \u2014 Lumo couldn't tell which {} model the user meant. It has: {}. Ask the user to say it "
      "again.",
      name, options);
}

}  // namespace lumo::harness
