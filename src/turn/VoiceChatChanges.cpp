/*
 * Carries out spoken requests to change the active model or effort of a chat, or to hand the work
 * to another agent in a new chat. Both paths check first and change afterwards, and both answer
 * with a sentence meant for the voice model, which may also tell it what to do next. A model or
 * effort change stays in the same chat and is allowed while a turn runs. A hand-over is refused
 * while the active chat has a running turn.
 */
#include "turn/VoiceChatChanges.h"

#include "backend/AnalyticsQueue.h"
#include "platform/DataFolder.h"
#include "platform/SystemKind.h"
#include "platform/TurnRegistry.h"
#include "records/WorkingAgent.h"
#include "store/AgentCatalogSnapshot.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "turn/TurnNeighbours.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {

namespace {

using Json = nlohmann::ordered_json;

// "<label> · <effort> effort", "<effort> effort" or "<label>".
std::string model_words(const std::optional<std::string>& label, const std::optional<std::string>& effort) {
  // Label "A" with effort "high" gives "A · high effort". With neither the result is empty, which
  // switch_chat_model tests for before it falls back to other words.
  if (label && effort) return fmt::format("{} · {} effort", *label, *effort);
  if (effort) return fmt::format("{} effort", *effort);
  return label ? *label : std::string();
}

}  // namespace

// Gives the refusal text when the active chat has a running turn, and none when the switch may go
// on. None also covers the case of no active chat and that of a chat that doesn't load from this
// folder.
std::optional<std::string> active_chat_with_process(ActiveChat& active, const platform::TurnRegistry& turns,
                                                    const platform::DataFolder& data, std::string_view folder) {
  const std::optional<std::string> sid = active.active_chat_id();
  if (!sid || !turns.running_turn(*sid)) return std::nullopt;
  const std::optional<records::Session> chat = store::load_session(data, folder, *sid);
  if (!chat) return std::nullopt;
  // A harness id that doesn't parse gets the neutral "The agent" instead of a display name.
  const std::string agent =
      records::parse_harness_id(chat->harness) ? records::agent_display_name(chat->harness) : "The agent";
  return fmt::format(
      "Not switched — {} is still working on this chat. Ask the user: wait until it finishes, or stop it now. If "
      "they say stop, call stop_agent, then switch_harness again.",
      agent);
}

// Absent model or effort means "leave as it is". The chat is loaded once to compare and to name
// its agent; the write then goes through change_session, and the transcript note and analytics
// follow only when that succeeded.
Result<std::string> switch_chat_model(const platform::DataFolder& data, const platform::TurnRegistry& turns,
                                      backend::AnalyticsQueue* analytics, std::string_view folder,
                                      std::string_view sid, const std::optional<ModelChoice>& model,
                                      const std::optional<std::string>& effort) {
  std::optional<records::Session> chat = store::load_session(data, folder, sid);
  if (!chat) return Error("This chat wasn't found.");
  const std::string agent = records::agent_display_name(chat->harness);
  // An absent value counts as unchanged, so a request with neither ends in the "already uses"
  // answer. Models are compared by id, while the label is only for telling. A chat at effort
  // "high" asked for "high" and no model answers "already uses high effort" and writes nothing.
  const bool same_model = !model || chat->model == model->id;
  const bool same_effort = !effort || chat->effort == effort;
  if (same_model && same_effort) {
    // What was asked for; the chat's own model when nothing was.
    std::string uses = model_words(model ? std::optional(model->label) : std::nullopt, effort);
    if (uses.empty() && chat->model) uses = *chat->model;
    if (uses.empty()) uses = agent + "'s default model";
    return fmt::format("This chat already uses {} — nothing to change.", uses);
  }
  // Sets the requested fields on the record handed to the callback, not on the copy loaded above,
  // and leaves its other fields alone.
  auto changed = store::change_session(data, folder, sid, [&](records::Session& c) -> Result<store::Save> {
    if (model) c.model = model->id;
    if (effort) c.effort = *effort;
    return Result<store::Save>(store::Save::Yes);
  });
  if (!changed) return Error("This chat wasn't found.");
  const std::string what = model_words(model ? std::optional(model->label) : std::nullopt, effort);
  Json entry = Json::object();
  entry["kind"] = "note";
  entry["text"] = fmt::format("Changed to {} by voice.", what);
  // The change holds either way; the note only tells it.
  (void)store::append_transcript_entry(data, folder, store::ChatId(sid), entry);
  if (analytics) {
    Json properties = Json::object();
    properties["harness"] = chat->harness;
    if (model) properties["model"] = model->label;
    if (effort) properties["effort"] = *effort;
    properties["via"] = "voice";
    // One action is tracked per change: a request with both model and effort counts as "model",
    // with the effort still among the properties.
    analytics->track_action("chat_action", model ? "model" : "effort", properties);
  }
  // A running turn doesn't block the change; it only alters the wording about when the new setting
  // takes effect.
  const bool working = turns.running_turn(sid) != nullptr;
  return fmt::format("Changed this chat to {} — {} uses it {}. Same chat, no new one. Tell the user that, briefly.",
                     what, agent,
                     working ? "from its next message (it's still working on this one)" : "from the next message");
}

// The checks run from the request itself to the state around it: a known agent id, no running turn
// in the active chat, then an agent that is installed and signed in. Nothing is switched until all
// have passed, so each refusal leaves the chats as they were.
Result<std::string> hand_over_to_agent(const HandOverParts& parts, std::string_view folder, std::string_view agent,
                                       const std::optional<ModelChoice>& model, const std::optional<std::string>& effort,
                                       const std::optional<std::string>& task) {
  const std::optional<records::HarnessId> id = records::parse_harness_id(agent);
  if (!id) return Error(fmt::format("unknown harness: {}", agent));
  if (auto busy = active_chat_with_process(parts.active, parts.turns, parts.data, folder)) return Error(*busy);
  const std::string agent_id(records::harness_id_text(*id));
  const std::string name = records::agent_display_name(agent_id);
  switch (parts.readiness.harness_readiness(*id)) {
    case store::AgentReadiness::NotInstalled:
      // Carries its own error kind, so a caller can tell a missing agent from the other refusals
      // without reading the text.
      return Error(fmt::format("{} isn't installed. Install hint: {}", name, parts.install_hint(*id)),
                   base::ErrorKind::NotInstalled);
    case store::AgentReadiness::NotSignedIn:
      return Error(fmt::format("{} isn't signed in on {} — the user can sign in from Settings → Agents.", name,
                                   platform::this_computer()));
    case store::AgentReadiness::Ready:
      break;
  }
  AgentSwitch request;
  // Without an active chat, or when it doesn't load, `old` stays empty; the switch is still
  // requested and the reply drops its sentence about the chat that stays.
  if (const std::optional<std::string> active = parts.active.active_chat_id())
    request.old = store::load_session(parts.data, folder, *active);
  request.agent = agent_id;
  if (model) request.model = model->id;
  request.effort = effort;
  request.text = task;
  request.activate = true;
  request.by = "handoff";
  // A failed switch returns its error from here, before any success text is built.
  const records::Session chat = TRY(parts.switch_agent(folder, request));
  std::string model_part;
  // Both must be tested first, or the effort would be lost from the text: label "A" and effort
  // "high" give " (A, high effort)". With neither, the part stays empty and the sentence reads on
  // without a gap.
  if (model && effort)
    model_part = fmt::format(" ({}, {} effort)", model->label, *effort);
  else if (effort)
    model_part = fmt::format(" ({} effort)", *effort);
  else if (model)
    model_part = fmt::format(" ({})", model->label);
  // Only the first eight characters of the chat id are told; a shorter id is given whole.
  std::string text = fmt::format("Switched to {}{} in a new chat; it's reading the handoff now (session {}).", name,
                                 model_part, chat.id.substr(0, 8));
  if (request.old) text += fmt::format(" This chat stays on {}.", records::agent_display_name(request.old->harness));
  // Tells the voice model that the task has already gone along, since sending it again would give
  // the agent the same request twice.
  if (task) text += " It gets the task with the handoff — don't send it again.";
  return text;
}

}  // namespace lumo::turn
