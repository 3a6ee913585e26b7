/*
 * Chooses the agent a new chat starts with, works out that agent's starting model and effort, and
 * shapes both as JSON. default_agent_setting and last_used_agent turn settings and stored chats
 * into preferences; pick_ready_agent tests those in order through a readiness callback and returns
 * a choice or an error, which agent_suggestion_value renders in one shape. StatusCacheReadiness
 * answers readiness questions by passing the cache's statuses to readiness_in. On the settings
 * side, new_chat_agent runs agent_defaults_for over the known agents, so the page shows the same
 * values a chat would get.
 */
#include "harness/registry/NewChatAgent.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/registry/AgentPickTexts.h"
#include "harness/registry/AgentStatusCache.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::harness {

namespace {

using records::HarnessId;
using store::AgentReadiness;
using Json = nlohmann::ordered_json;

constexpr std::string_view kNoAgentReady = "No agent is ready \u2014 install or sign in to one in Settings \u2192 Agents.";

struct Candidate {
  HarnessId agent;
  // A view, not a copy: it stays valid because pick_ready_agent passes in string literals only.
  std::string_view reason;
};

// A stored member: absent leaves the built-in value; a string that is not blank is taken as it is;
// anything else means none.
std::optional<std::string> stored_or(const Json* entry, std::string_view name, std::optional<std::string> built_in) {
  if (!entry) return built_in;
  auto found = entry->find(std::string(name));
  // find on a JSON value that is not an object gives end(), so a malformed entry such as a bare
  // number also leaves the built-in value.
  if (found == entry->end()) return built_in;
  if (!found->is_string() || base::is_blank(found->get_ref<const std::string&>())) return std::nullopt;
  return found->get<std::string>();
}

// Writes an absent text as an explicit null, so the key is present in the JSON either way.
Json defaults_text_value(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

AgentReadiness readiness_in(std::span<const records::HarnessStatus> statuses, HarnessId agent) {
  auto status = std::find_if(statuses.begin(), statuses.end(),
                             [&](const records::HarnessStatus& entry) { return entry.id == agent; });
  // The end test must come before the dereference. Installation is judged before sign-in, so an
  // agent with neither reports NotInstalled.
  if (status == statuses.end() || !status->installed) return AgentReadiness::NotInstalled;
  if (status->auth.kind == "none") return AgentReadiness::NotSignedIn;
  return AgentReadiness::Ready;
}

AgentReadiness StatusCacheReadiness::harness_readiness(HarnessId agent) {
  std::optional<std::vector<records::HarnessStatus>> statuses = m_cache.cached_agent_statuses();
  // Only a missing cache answer causes a scan. A cached but empty list counts as an answer and
  // makes the agent NotInstalled.
  if (!statuses) statuses = m_cache.scan_agent_statuses().statuses;
  return readiness_in(*statuses, agent);
}

Result<NewChatAgent> pick_ready_agent(std::optional<HarnessId> chat_agent, std::optional<HarnessId> last_used,
                                      std::optional<HarnessId> default_agent, std::span<const HarnessId> all,
                                      const ReadinessOf& readiness) {
  std::vector<Candidate> candidates;
  // Keeps preference order and drops repeats: with Gemini as both chat agent and last used, and
  // Claude as default, the list is Gemini ("this chat's agent"), then Claude ("your default").
  const auto add = [&](std::optional<HarnessId> agent, std::string_view reason) {
    if (!agent) return;
    if (std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.agent == *agent; }))
      return;
    candidates.push_back({*agent, reason});
  };
  add(chat_agent, "this chat's agent");
  add(last_used, "last used here");
  add(default_agent, "your default");

  // Holds the first candidate that was not ready, since that is the one the user would have
  // expected; later ones are not mentioned. The readiness beside it has meaning only once this is
  // set.
  std::optional<Candidate> passed_over;
  AgentReadiness passed_over_readiness = AgentReadiness::NotInstalled;
  std::optional<HarnessId> chosen;
  for (const Candidate& candidate : candidates) {
    AgentReadiness state = readiness(candidate.agent);
    if (state == AgentReadiness::Ready) {
      chosen = candidate.agent;
      break;
    }
    if (!passed_over) {
      passed_over = candidate;
      passed_over_readiness = state;
    }
  }
  if (!chosen) {
    // The order of `all` decides here. Candidates refused above that are also in `all` are asked
    // again, so the callback may run twice for one agent.
    for (HarnessId agent : all) {
      if (readiness(agent) == AgentReadiness::Ready) {
        chosen = agent;
        break;
      }
    }
  }
  if (!chosen) return Error(std::string(kNoAgentReady), base::ErrorKind::NoAgentReady);

  NewChatAgent result{*chosen, std::nullopt};
  // No note appears when the first candidate was ready, nor when there were no candidates and the
  // agent came from `all`.
  if (passed_over)
    result.note = "Using " + std::string(records::harness_facts(*chosen).name) + " \u2014 " +
                  std::string(records::harness_facts(passed_over->agent).name) + " (" + std::string(passed_over->reason) + ") " +
                  std::string(readiness_text(passed_over_readiness)) + ".";
  return result;
}

HarnessId default_agent_setting(const platform::Settings& settings) {
  const std::optional<std::string>& text = settings.default_agent;
  if (!text) return HarnessId::Claude;
  return records::parse_harness_id(*text).value_or(HarnessId::Claude);
}

// Relies on the caller's order and does not sort. Chats whose agent text is not recognised are
// skipped, and an empty list gives none.
std::optional<HarnessId> last_used_agent(std::span<const records::Session> chats_newest_first) {
  for (const records::Session& chat : chats_newest_first)
    if (std::optional<HarnessId> agent = records::harness_id_from_text(chat.harness)) return agent;
  return std::nullopt;
}

Json agent_suggestion_value(const Result<NewChatAgent>& choice) {
  Json value = Json::object();
  if (choice) {
    value["agent"] = records::harness_id_text(choice->agent);
    value["note"] = defaults_text_value(choice->note);
  } else {
    // A null agent is what marks failure; the error's message then takes the place of the note.
    value["agent"] = nullptr;
    value["note"] = choice.error().message();
  }
  return value;
}

AgentDefaults agent_defaults_for(const platform::Settings& settings, HarnessId agent) {
  // May be null when nothing is stored for this agent; stored_or then gives the built-in values.
  const Json* entry = base::object_member(settings.agent_defaults.get(), records::harness_id_text(agent));
  std::optional<std::string> built_in_model;
  std::optional<std::string> built_in_effort;
  if (agent == HarnessId::Claude) {
    built_in_model = "opus";
    built_in_effort = "medium";
  } else if (agent == HarnessId::Gemini) {
    built_in_model = "gemini-3.8-flash-high";
  }
  AgentDefaults defaults{stored_or(entry, "model", built_in_model), stored_or(entry, "effort", built_in_effort)};
  // Runs after the stored and built-in values are merged, so a model the user stored goes through
  // the alias too. Other agents' models are left as they are.
  if (agent == HarnessId::Claude && defaults.model) defaults.model = records::fable_model_alias(*defaults.model);
  return defaults;
}

Json new_chat_agent(const platform::Settings& settings) {
  Json agents = Json::object();
  // Each known agent gets an entry even with nothing stored, with null for a model or effort it
  // lacks.
  for (HarnessId agent : records::kHarnessIds) {
    AgentDefaults defaults = agent_defaults_for(settings, agent);
    Json entry = Json::object();
    entry["model"] = defaults_text_value(defaults.model);
    entry["effort"] = defaults_text_value(defaults.effort);
    agents[std::string(records::harness_id_text(agent))] = std::move(entry);
  }
  Json value = Json::object();
  value["default_agent"] = records::harness_id_text(default_agent_setting(settings));
  value["agents"] = std::move(agents);
  return value;
}

}  // namespace lumo::harness
