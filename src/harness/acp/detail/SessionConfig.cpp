/*
 * Applies a chat's model, thought level and mode to an open session, one request at a time, and
 * can put Cursor's earlier model back. A refused model or mode is not returned as an error: it is
 * left as a note in the shared turn state, which the session turn reads before it prompts. What
 * has to be undone comes back as a PendingRestore, which the caller later hands to
 * restore_cursor_model.
 */
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/registry/FailureTexts.h"
#include "harness/acp/detail/SessionTurn.h"
#include "platform/Analytics.h"

#include <fmt/format.h>

namespace lumo::harness::acp::detail {

namespace {

// The first match wins. The pointer leads into `options` and is valid only as long as that stays
// unchanged.
const Json* option_of(const Json& options, std::string_view category) {
  for (const Json& option : options)
    if (const std::string* c = base::string_member(option, "category"); c && *c == category)
      return &option;
  return nullptr;
}

// Putting Cursor's model back waits at most this long.
constexpr auto kRestoreLimit = std::chrono::seconds(5);

}  // namespace

// Looks for a readable message inside an error that holds JSON as text: `Internal error:
// {"message": "No such model"}` gives `No such model`. When none is found the whole error is used.
// At most the first eight choices are named.
std::string acp_model_refused_note(std::string_view value, std::string_view error, const std::vector<std::string>& choices) {
  std::string message;
  constexpr std::string_view kKey = "\"message\":";
  std::size_t at = error.find(kKey);
  bool found = false;
  if (at != std::string_view::npos) {
    std::string_view piece = error.substr(at + kKey.size());
    // Keeps the search in front of a second key. For `"message":{"message":"x"}` the piece is just
    // `{`, which has no quote, so the whole error is used.
    piece = piece.substr(0, piece.find(kKey));
    std::size_t open = piece.find('"');
    if (open != std::string_view::npos) {
      std::string_view rest = piece.substr(open + 1);
      message = std::string(rest.substr(0, rest.find('"')));
      found = true;
    }
  }
  if (!found) message = std::string(error);
  std::string note = std::string(kModelRefusedPrefix) + std::string(value) + " \u2014 " + std::string(base::trim(message));
  if (!choices.empty()) {
    note += " | available: ";
    for (std::size_t i = 0; i < choices.size() && i < 8; ++i) {
      if (i > 0) note += ", ";
      note += choices[i];
    }
  }
  return note;
}

std::string acp_mode_refused_note(records::HarnessId harness, std::string_view value, std::string_view reason) {
  return fmt::format("{} didn't take Lumo's approval setting ({}), so nothing was sent to it: {}",
                     harness_display_name(harness), value, reason);
}

// Needs an open session, as its id goes into each request. A model or thought level for which the
// agent offers no option is passed over; a missing mode option leaves a note.
std::optional<PendingRestore> apply_acp_config(const AcpServices& services, Connection& connection, TurnShared& shared,
                                               StopFlag& stop, const SessionInputs& inputs, const std::string& session_id,
                                               const Json* config_options) {
  std::optional<PendingRestore> restore;
  bool have_options = config_options && config_options->is_array();
  if (have_options) {
    if (const Json* model = option_of(*config_options, "model")) {
      auto choices = model->find("options");
      // Guards `shared.model`, both here, where the agent's own current model is recorded, and
      // below, where an accepted choice replaces it.
      std::lock_guard lock(shared.model_mutex);
      shared.model.current = base::string_or_empty(*model, "currentValue");
      shared.model.free =
          choices != model->end() ? opencode_free_model(flatten_config_options(*choices)) : std::nullopt;
    }
    const std::pair<std::string_view, const std::optional<std::string>*> wanted[] = {
        {"model", &inputs.options.model}, {"thought_level", &inputs.options.thought_level}, {"mode", &inputs.options.mode}};
    for (const auto& [category, value] : wanted) {
      // The first test is for a choice that isn't set, the second for a blank one; either way the
      // agent's setting stays as it is.
      if (!*value || base::is_blank(**value)) continue;
      const Json* option = option_of(*config_options, category);
      if (!option) continue;
      const std::string* id = base::string_member(*option, "id");
      if (!id) continue;
      std::string previous = base::string_or_empty(*option, "currentValue");
      Json params = Json::object();
      params["sessionId"] = session_id;
      params["configId"] = *id;
      params["value"] = **value;
      auto call = connection.request("session/set_config_option", std::move(params));
      // There is no time limit, so a stop is the way out for an agent that doesn't answer.
      // `pending()` is used rather than `take()`, which is left to the caller.
      connection.wait([&] { return call->done() || stop.pending(); }, std::nullopt);
      if (!call->done()) return restore;  // stopped: the caller's check ends the turn
      Answer& answer = call->answer();
      if (answer) {
        if (category == "model") {
          {
            std::lock_guard lock(shared.model_mutex);
            shared.model.current = **value;
          }
          // Going from "a" to "b" leaves "a" to be put back. Choosing the value already set, or
          // having no known earlier value, leaves nothing to undo.
          if (inputs.harness == records::HarnessId::Cursor && !previous.empty() && previous != **value)
            restore = PendingRestore{*id, previous};
        }
        continue;
      }
      std::string error = answer.error().text();
      services.log.line(fmt::format("[lumo] acp set_config_option {}: {}", category, error));
      // A refused thought level is only logged and the turn goes on; a refused model or mode
      // leaves a note that keeps the prompt from being sent.
      if (category == "model") {
        std::vector<std::string> values;
        for (ConfigChoice& choice : flatten_config_options(base::member_or_null(*option, "options")))
          values.push_back(std::move(choice.value));
        shared.set_note(TurnFailureKind::ModelRefused, acp_model_refused_note(**value, error, values));
      } else if (category == "mode") {
        shared.set_note(TurnFailureKind::Other, acp_mode_refused_note(inputs.harness, **value, error));
      }
    }
  }
  if (inputs.options.mode && (!have_options || !option_of(*config_options, "mode")))
    shared.set_note(TurnFailureKind::Other,
                    acp_mode_refused_note(inputs.harness, *inputs.options.mode, "it offers no mode option"));
  bool model_refused = false;
  {
    // The kind is read under the lock and reported after it, so the mutex isn't held during the
    // analytics call.
    std::lock_guard lock(shared.note_mutex);
    model_refused = shared.note && shared.note->kind == TurnFailureKind::ModelRefused;
  }
  if (model_refused)
    services.analytics.track_error("agent", "model_refused", false,
                                   nlohmann::ordered_json{{"harness", std::string(records::harness_id_text(inputs.harness))}});
  // Also for a refused turn: Cursor's own default is put back even though nothing ran.
  return restore;
}

// A best effort: a refusal or silence is logged and nothing is returned, so the turn's outcome
// doesn't depend on it. Without a restore it does nothing.
void restore_cursor_model(Connection& connection, base::Clock& clock, base::Logger& log, const std::string& session_id,
                          const std::optional<PendingRestore>& restore) {
  if (!restore) return;
  Json params = Json::object();
  params["sessionId"] = session_id;
  params["configId"] = restore->option_id;
  params["value"] = restore->value;
  auto call = connection.request("session/set_config_option", std::move(params));
  // The condition looks at the call alone, so a pending stop doesn't shorten these five seconds.
  if (!connection.wait([&] { return call->done(); }, clock.mono_now() + kRestoreLimit)) {
    log.line("[lumo] acp: Cursor's own model not put back: it didn't answer");
    return;
  }
  if (!call->answer()) log.line("[lumo] acp: Cursor's own model not put back: " + call->answer().error().text());
}

}  // namespace lumo::harness::acp::detail
