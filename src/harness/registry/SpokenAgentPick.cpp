/*
 * Corrects a working copy of the backend's answer and resolves it into an agent pick. Checks
 * against the spoken name and the asked model edit the JSON first, because the resolving step and
 * the searches after it read the fields they write. If the user named an agent, the resolved
 * result is final. Otherwise a missing model is looked for on other agents, and a pick that leaves
 * the current agent may move on to the agent of the model's own maker. Both of these build a new
 * answer and resolve it again.
 */
#include "harness/registry/SpokenAgentPick.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/models/SpokenModelNames.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::harness {

namespace {

using records::HarnessId;
using records::ModelInfo;
using Json = nlohmann::ordered_json;

// The models of a ready choice with a catalogue; none for any other.
std::span<const ModelInfo> ready_models(const store::AgentChoice* choice) {
  // Accepts null so that a find_choice result can be passed straight in; callers then loop over
  // nothing.
  if (!choice || choice->readiness != store::AgentReadiness::Ready) return {};
  return choice_models(*choice);
}

// The id counts beside the label, so a word that only the id holds still matches.
WordSet label_and_id_words(const ModelInfo& model) {
  return name_words(model.label + " " + model.id);
}

// The agent's model the backend should have picked for a spoken name with these numbers and words:
// its label holds all the numbers and, when the name has words, shares one of them.
bool fits_spoken_name(const ModelInfo& model, const WordSet& words, const NumberSet& numbers) {
  if (!has_all_numbers(name_numbers(model.label), numbers)) return false;
  return words.empty() || shares_word(name_words(model.label), words);
}

// The candidates that fit the name by words and numbers; the first of them when numbers were
// said, else the highest version. A reference, or none.
std::optional<std::size_t> best_fitting_model(std::span<const ModelInfo> models, const WordSet& words,
                                              const NumberSet& numbers) {
  // Candidates are positions in `models`, which callers turn into references with model_ref. If
  // positions 2 and 5 fit, a name with numbers gives 2, and one without gives whichever of the two
  // has the higher version.
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < models.size(); ++i)
    if (model_fits_name(models, i, words, numbers)) candidates.push_back(i);
  if (candidates.empty()) return std::nullopt;
  if (!numbers.empty()) return candidates.front();
  return highest_version(models, candidates);
}

// The copy of the effort wishes an answer assembled here carries over from the backend's.
Json assembled_answer(HarnessId agent, const std::string& reference, const Json& from) {
  // Only the wishes are copied, an absent one as null. The old "problem", "options" and "named"
  // stay behind, so they can't affect the resolving of the new answer.
  Json answer = Json::object();
  answer["agent"] = records::harness_id_text(agent);
  answer["model"] = reference;
  auto effort = from.find("effort");
  answer["effort"] = effort != from.end() ? *effort : Json(nullptr);
  auto smaller = from.find("smaller_context");
  answer["smaller_context"] = smaller != from.end() ? *smaller : Json(nullptr);
  return answer;
}

// Checks of the answer's model against the name the user said, on the answer's own agent.
void check_against_spoken_name(Json& answer, std::span<const store::AgentChoice> choices) {
  const std::string* agent_text = base::string_member(answer, "agent");
  std::optional<HarnessId> agent = agent_text ? records::harness_id_from_text(*agent_text) : std::nullopt;
  const store::AgentChoice* own = agent ? find_choice(choices, *agent) : nullptr;
  // An agent that is missing, unknown or not among the choices leaves the answer as it came.
  if (!own) return;
  std::span<const ModelInfo> models = ready_models(own);
  const std::string named = base::string_or_empty(answer, "named");
  const NumberSet numbers = name_numbers(named);
  const WordSet words = name_words(named);

  // A model with other version numbers than the ones said.
  if (const std::string* reference = base::string_member(answer, "model")) {
    std::optional<ModelRefHit> hit = find_model_ref(*reference, choices);
    // Only a model on the answer's own agent is judged, and only when numbers were said. If the
    // name holds 4 and 5 and the picked label holds just 4, the first model in list order whose
    // label has both, and a word of the name if there are any, takes its place.
    if (hit && hit->choice->agent == own->agent && !numbers.empty() &&
        !has_all_numbers(name_numbers(hit->model->label), numbers)) {
      for (std::size_t i = 0; i < models.size(); ++i) {
        if (fits_spoken_name(models[i], words, numbers)) {
          answer["model"] = model_ref(own->agent, i);
          return;
        }
      }
      // No model of this agent has the numbers said, so the wrong version is dropped instead of
      // kept. The problem written here also makes keep_asked_model leave the answer alone.
      answer["model"] = nullptr;
      answer["problem"] = "model_not_found";
      answer["options"] = Json::array();
      return;
    }
  }

  // An "ambiguous" verdict the words settle.
  if (base::string_or_empty(answer, "problem") != "ambiguous" || words.empty()) return;
  std::vector<const ModelInfo*> listed;
  if (auto options = answer.find("options"); options != answer.end() && options->is_array()) {
    for (const Json& element : *options) {
      if (!element.is_string()) continue;
      std::optional<ModelRefHit> hit = find_model_ref(element.get_ref<const std::string&>(), choices);
      // Options that don't resolve or belong to another agent are skipped, so the list can be
      // empty although the answer had options.
      if (hit && hit->choice->agent == own->agent) listed.push_back(hit->model);
    }
  }
  const bool listed_fits = std::any_of(listed.begin(), listed.end(), [&](const ModelInfo* model) {
    return shares_word(name_words(model->label), words);
  });
  // The agent's own options were offered but none shares a word with the name, so this is a
  // missing model and not a choice between several. With no usable options the verdict is left to
  // the family check below.
  if (!listed.empty() && !listed_fits) {
    answer["problem"] = "model_not_found";
    answer["options"] = Json::array();
    return;
  }
  // Taking the highest version could go against the numbers said, so the verdict stays
  // "ambiguous".
  if (!numbers.empty()) return;
  std::vector<std::size_t> family;
  for (std::size_t i = 0; i < models.size(); ++i)
    if (shares_word(name_words(models[i].label), words)) family.push_back(i);
  if (family.empty()) return;
  // The family counts as one when all its labels have the same word set. {alpha} and {alpha}
  // differ by version alone and the highest is taken; {alpha} and {alpha, mini} are different
  // models, and the question stays open.
  const WordSet first_words = name_words(models[family.front()].label);
  const bool one_family = std::all_of(family.begin(), family.end(), [&](std::size_t i) {
    return name_words(models[i].label) == first_words;
  });
  if (!one_family) return;
  answer["model"] = model_ref(own->agent, *highest_version(models, family));
  answer["problem"] = nullptr;
  answer["options"] = Json::array();
}

// A model the voice model asked for that the user's words mention, but that the answer dropped.
void keep_asked_model(Json& answer, std::string_view asked, std::span<const std::string> words) {
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
  }
  // The parts are looked for as substrings of the lower-cased words, so "mini" is also found in
  // "mini's". One word or number of the asked model is enough.
  const std::string text = base::to_lower(joined);
  const auto occurs = [&](const std::string& part) { return text.find(part) != std::string::npos; };
  const WordSet asked_words = name_words(asked);
  const NumberSet asked_numbers = name_numbers(asked);
  const bool mentioned =
      std::any_of(asked_words.begin(), asked_words.end(), occurs) ||
      std::any_of(asked_numbers.begin(), asked_numbers.end(), occurs);
  // An answer that already has a model or a problem keeps it; this step only fills in a verdict
  // where there is none.
  if (!mentioned || base::string_member(answer, "model") || base::string_member(answer, "problem")) return;
  answer["problem"] = "model_not_found";
  // model_elsewhere searches by "named", so the asked model stands in when the user's own wording
  // is empty. A name already there is kept.
  if (base::string_or_empty(answer, "named").empty()) answer["named"] = asked;
}

// A model the answer's agent lacks: another version of it there, or the model on another agent.
AgentPick model_elsewhere(const Json& answer, const AgentPick::Problem& missing,
                                         std::span<const store::AgentChoice> choices) {
  const HarnessId agent = missing.agent;
  const std::string named = base::string_or_empty(answer, "named");
  const WordSet words = name_words(named);
  const NumberSet numbers = name_numbers(named);
  std::span<const ModelInfo> models = ready_models(find_choice(choices, agent));

  // The answer's own agent comes first: if one of its models shares a word with the name, their
  // labels are returned as "other_version" and no other agent is searched.
  std::vector<std::string> versions;
  for (const ModelInfo& model : models)
    if (shares_word(label_and_id_words(model), words)) versions.push_back(model.label);
  if (!versions.empty()) return AgentPick{AgentPick::Problem{agent, "other_version", std::move(versions)}};

  std::vector<std::string> seen_by_backend;
  if (auto elsewhere = answer.find("elsewhere"); elsewhere != answer.end() && elsewhere->is_array()) {
    for (const Json& element : *elsewhere)
      if (element.is_string()) seen_by_backend.push_back(element.get<std::string>());
  }
  // The backend's references get the first try. The local search below runs only if none of them
  // passes the filter and the name has words to match.
  std::optional<std::string> reference = pick_model_elsewhere(seen_by_backend, choices, agent, named);
  if (!reference && !words.empty()) {
    std::vector<std::string> best;
    for (const store::AgentChoice& choice : choices) {
      if (choice.agent == agent || choice.readiness != store::AgentReadiness::Ready || !choice.catalog) continue;
      // Each ready agent puts forward at most one model, its best fit, and pick_model_elsewhere
      // then decides between the agents.
      if (std::optional<std::size_t> position = best_fitting_model(choice_models(choice), words, numbers))
        best.push_back(model_ref(choice.agent, *position));
    }
    reference = pick_model_elsewhere(best, choices, agent, named);
  }
  if (!reference) {
    // The problem stays with the agent first asked and lists labels of that agent's models, not of
    // the others searched.
    return AgentPick{AgentPick::Problem{agent, "model_not_found", first_model_labels(models)}};
  }
  // A chosen reference always resolved, so it holds its agent's id before the last "-".
  std::optional<ModelRefHit> hit = find_model_ref(*reference, choices);
  return resolve_agent_pick(assembled_answer(hit->choice->agent, *reference, answer), choices);
}

// A model picked on an agent of another maker while the maker's own agent is ready with a model
// that fits: that agent and model instead.
std::optional<AgentPick> vendor_own_agent(const Json& answer, const AgentPick::Picked& picked,
                                          std::span<const store::AgentChoice> choices) {
  // The caller must have checked that `picked.model_id` is set, since it is dereferenced below. If
  // the picked agent is not ready the span is empty and the pick stands.
  std::span<const ModelInfo> models = ready_models(find_choice(choices, picked.agent));
  auto found = std::find_if(models.begin(), models.end(),
                            [&](const ModelInfo& model) { return model.id == *picked.model_id; });
  if (found == models.end()) return std::nullopt;
  std::optional<HarnessId> vendor = vendor_agent(*found);
  // A model without a known maker agent, or already on it, needs no move.
  if (!vendor || *vendor == picked.agent) return std::nullopt;
  auto maker = std::find_if(choices.begin(), choices.end(), [&](const store::AgentChoice& choice) {
    return choice.agent == *vendor && choice.readiness == store::AgentReadiness::Ready;
  });
  if (maker == choices.end()) return std::nullopt;
  const std::string named = base::string_or_empty(answer, "named");
  const NumberSet numbers = name_numbers(named);
  WordSet words = name_words(named);
  // When the name has no words, those of the picked model's label stand in, so the maker's agent
  // is searched for a similar model. The numbers still come from the name alone; if there are
  // none, the highest fitting version wins.
  if (words.empty()) words = name_words(found->label);
  std::optional<std::size_t> position = best_fitting_model(choice_models(*maker), words, numbers);
  if (!position) return std::nullopt;
  return resolve_agent_pick(assembled_answer(*vendor, model_ref(*vendor, *position), answer), choices);
}

}  // namespace

AgentPick pick_agent_and_model(const Json& answer, std::span<const store::AgentChoice> choices,
                               std::optional<HarnessId> current, std::optional<std::string_view> asked_model,
                               std::span<const std::string> words) {
  // Without a current agent, or with an answer that is no JSON object, none of the corrections
  // below apply.
  if (!current || !answer.is_object()) return resolve_agent_pick(answer, choices);
  Json working = answer;

  auto agent_named = working.find("agent_named");
  const bool named_agent = !(agent_named != working.end() && agent_named->is_boolean() && !agent_named->get<bool>());
  // With no agent named, the agent that holds the referenced model replaces the answer's own. This
  // must precede the name check, which looks only at the models of the answer's agent.
  if (!named_agent) {
    if (const std::string* reference = base::string_member(working, "model"))
      if (std::optional<ModelRefHit> hit = find_model_ref(*reference, choices))
        working["agent"] = records::harness_id_text(hit->choice->agent);
  }

  check_against_spoken_name(working, choices);
  if (asked_model) keep_asked_model(working, *asked_model, words);

  AgentPick result = resolve_agent_pick(working, choices);
  // An agent the user named is kept even if it lacks the model; the pick never moves to another
  // one from here.
  if (named_agent) return result;
  if (const auto* missing = std::get_if<AgentPick::Problem>(&result.value);
      missing && missing->kind == "model_not_found") {
    AgentPick found = model_elsewhere(working, *missing, choices);
    const auto* other = std::get_if<AgentPick::Problem>(&found.value);
    if (other && other->kind == "other_version") return found;
    // A model found on another agent goes through the maker check below as well.
    result = std::move(found);
  }
  const auto* picked = std::get_if<AgentPick::Picked>(&result.value);
  // A pick on the current agent stays there, even if the model has another maker.
  if (!picked || !picked->model_id || picked->agent == *current) return result;
  if (std::optional<AgentPick> own = vendor_own_agent(working, *picked, choices)) return *own;
  return result;
}

std::optional<std::string> pick_model_elsewhere(std::span<const std::string> references,
                                                std::span<const store::AgentChoice> choices, HarnessId left_out,
                                                std::string_view spoken) {
  const WordSet words = name_words(spoken);
  struct Candidate {
    // Points into `references`, so the chosen text is copied only at the return.
    const std::string* reference;
    HarnessId agent;
    bool first_party;
  };
  std::vector<Candidate> candidates;
  for (const std::string& reference : references) {
    std::optional<ModelRefHit> hit = find_model_ref(reference, choices);
    if (!hit || hit->choice->agent == left_out) continue;
    if (!words.empty() && !shares_word(label_and_id_words(*hit->model), words)) continue;
    // A model without a known maker agent compares unequal here and so is not first-party.
    candidates.push_back({&reference, hit->choice->agent, vendor_agent(*hit->model) == hit->choice->agent});
  }
  const bool any_first_party =
      std::any_of(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.first_party; });
  const Candidate* best = nullptr;
  for (const Candidate& candidate : candidates) {
    if (any_first_party && !candidate.first_party) continue;
    // The strict comparison keeps the earlier reference on ties. With agents in order 3, 1, 1 the
    // second candidate wins; if only the first is on its maker's agent, the loop skips the other
    // two and it wins instead.
    if (!best || candidate.agent < best->agent) best = &candidate;
  }
  if (!best) return std::nullopt;
  return *best->reference;
}

}  // namespace lumo::harness
