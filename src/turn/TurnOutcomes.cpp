/*
 * Decides what a failed turn means and words it for the user. classify_failure weighs the
 * failure's text against the kind Lumo gave it and picks one outcome; outcome_event turns such an
 * outcome into a message and the JSON event for it; turn_failure_code reduces the failure, or the
 * reply when there was none, to a short code. The remaining functions fill in sentences about
 * usage limits and account switches. No state is kept between calls, but the order of the checks
 * matters, since one text can match several recognisers and the first match wins.
 */
#include "turn/TurnOutcomes.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/accounts/LimitTexts.h"
#include "harness/acp/AcpTurn.h"
#include "harness/registry/FailureTexts.h"
#include "harness/models/ClaudeVersions.h"
#include "harness/models/ClaudeModels.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {

using Json = nlohmann::ordered_json;
namespace acp = harness::acp;

// Only `text` is lowered, so `needle` must be given in lower case or it can't match a capital. The
// cast to unsigned char is needed because std::tolower is undefined for negative values, which the
// bytes of non-ASCII text can be.
static bool contains_lower(std::string_view text, std::string_view needle) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(needle) != std::string::npos;
}

bool is_lost_conversation(std::string_view text) {
  // Codex names its sessions threads: its adapter answers a prompt to one whose file is gone with
  // "thread not found: <id>".
  return contains_lower(text, "no conversation found") || contains_lower(text, "session not found") ||
         contains_lower(text, "could not resume") || contains_lower(text, "unknown session") ||
         contains_lower(text, "thread not found");
}

// The order ranks the outcomes. A text that speaks of both a login and a usage limit is a sign-in
// problem here, because the limit is looked for last.
Failure classify_failure(const FailureFacts& facts) {
  const std::string_view e = facts.text;
  const bool claude = facts.agent == records::HarnessId::Claude;
  using Made = harness::TurnFailureKind;
  // Lumo's own failure says so by its kind; an agent's own words by the recogniser.
  const bool sign_in = facts.made == Made::SignInNeeded || harness::looks_like_login_needed(e);
  // Needs a session that could be lost. Once the chat has been handed off, the same words fall
  // through to the checks below, so they can't lead to a second hand-over.
  if (facts.has_agent_session && !facts.handed_off && is_lost_conversation(e)) return {FailureKind::LostSession, {}};
  // Applies to a named account only. With none, an empty one or "default", the failure goes on and
  // becomes NotSignedIn further down, unless a check in between claims it.
  if (sign_in && facts.account && !facts.account->empty() && *facts.account != "default")
    return {FailureKind::ExpiredAccount, {}};
  if (claude && harness::claude_error_needs_update(e)) return {FailureKind::ClaudeTooOld, {}};
  if (facts.made == Made::ProviderSignIn) return {FailureKind::ProviderSignIn, {}};
  // Claude Code says so in its own words; the protocol agents' refusals are Lumo's own notes.
  if (claude ? harness::claude_error_model_unavailable(e) : (facts.made == Made::ModelRefused || facts.made == Made::PlanLimit))
    return {FailureKind::ModelRefused, {}};
  if (sign_in) return {FailureKind::NotSignedIn, {}};
  // The one outcome that carries a value: what the recogniser found out about the reset. The time
  // and UTC offset are passed in, so the result doesn't depend on a clock read here.
  if (auto reset = harness::looks_like_usage_limit(e, facts.now_ms, facts.utc_offset_s))
    return {FailureKind::UsageLimit, reset};
  return {FailureKind::Other, {}};
}

// Goes from the surest source to the vaguest: a code already in the notes, the failure's kind, the
// outcome chosen for it, and at last the words themselves.
std::string turn_failure_code(std::optional<std::string_view> failure, harness::TurnFailureKind made,
                              std::optional<FailureKind> outcome, std::string_view reply,
                              const harness::TurnNotes& notes) {
  using Made = harness::TurnFailureKind;
  if (notes.error_code) return *notes.error_code;
  // The reply is the agent's own words, read by the agents' recognisers.
  if (!failure) return harness::classify_agent_error(reply);
  const std::string_view m = *failure;
  // Case matters here, except inside the agents' own recognisers.
  if (made == Made::SpawnFailed) return "spawn_failed";
  if (made == Made::PromptNotSent) return "stdin_failed";
  if (made == Made::NoResult) return "exit_no_result";
  if (made == Made::NotInstalled) return "not_installed";
  // What the recovery told the user: its text is Lumo's, with the agent's words inside at most.
  if (outcome) {
    switch (*outcome) {
      case FailureKind::NotSignedIn:
      case FailureKind::ExpiredAccount:
        return "not_logged_in";
      case FailureKind::ClaudeTooOld:
        return "cli_too_old";
      case FailureKind::UsageLimit:
        return "limit";
      case FailureKind::ProviderSignIn:
        return "provider_signin";
      case FailureKind::ModelRefused:
        // Both kinds share the outcome ModelRefused, so `made` is needed to tell a plan's limit
        // from a missing model.
        return made == Made::PlanLimit ? "plan_limit" : "model_unavailable";
      // These two say nothing definite about the cause, so the text checks below decide.
      case FailureKind::LostSession:
      case FailureKind::Other:
        break;
    }
  }
  // The agents' own words, and failures passed on without a kind of their own. A missing agent is
  // known by its kind alone: words that say something "isn't installed" are about what the agent lacks.
  if (harness::looks_like_login_needed(m)) return "not_logged_in";
  // The plain search for "too old" is case-sensitive: "Too old" counts only if the recogniser
  // knows the text.
  if (harness::claude_error_needs_update(m) || m.find("too old") != std::string_view::npos) return "cli_too_old";
  if (made == Made::UnknownHarness) return "unknown_harness";
  if (is_lost_conversation(m)) return "resume_refused";
  // Reached when neither the outcome nor the words gave a code. A ModelRefused failure with the
  // outcome ModelRefused has already returned "model_unavailable"; with no outcome and no known
  // words it ends here.
  if (made == Made::Protocol || made == Made::ProviderSignIn || made == Made::ModelRefused || made == Made::PlanLimit)
    return "acp_other";
  return harness::classify_agent_error(m);
}

// Trimmed first, so blanks at the ends don't use up the 300.
std::string failure_detail(std::string_view failure) { return base::truncate_ellipsis(base::trim(failure), 300); }

// Removes all trailing dots, not just one: "Key expired..." becomes "Key expired". A dot followed
// by a space stays.
static std::string strip_full_stops(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  return std::string(text);
}

// A missing model and an empty one both become null, so readers of the event have one form of "no
// model" to handle.
static Json model_or_null(std::optional<std::string_view> model) {
  return model && !model->empty() ? Json(std::string(*model)) : Json(nullptr);
}

// `text` is both the returned message and the event's "text", so the two agree. `failure` must be
// the original note, as the provider and plan cases read their details out of it.
OutcomeEvent outcome_event(FailureKind kind, records::HarnessId agent, std::string_view failure,
                           harness::TurnFailureKind made,
                           std::optional<std::string_view> chat_model, std::optional<std::string_view> account) {
  const std::string name(acp::harness_display_name(agent));
  const std::string harness_text(records::harness_id_text(agent));
  Json event = Json::object();
  std::string text;
  switch (kind) {
    case FailureKind::ClaudeTooOld:
      event["kind"] = "update_needed";
      text = "Claude Code is too old for this model. Update it (feed row → Update runs `claude update` in a terminal "
             "window), then send again.";
      event["text"] = text;
      event["harness"] = "claude";
      event["model"] = model_or_null(chat_model);
      break;
    case FailureKind::ProviderSignIn: {
      event["kind"] = "provider_signin";
      // When the note can't be parsed, the provider stays empty and the message is whatever
      // follows the prefix.
      auto parsed = acp::parse_provider_signin_note(failure);
      const std::string provider = parsed ? parsed->provider : "";
      const std::string message =
          base::truncate_ellipsis(strip_full_stops(parsed ? parsed->message : failure.substr(acp::kProviderSigninPrefix.size())), 160);
      text = fmt::format("{}'s {} key or sign-in was refused: {}", name, acp::provider_label(provider), message);
      event["text"] = text;
      event["harness"] = harness_text;
      event["model"] = model_or_null(chat_model);
      event["provider"] = provider;
      // The three "free" keys are written in either case; false with two empty strings means there
      // is no free model to offer.
      event["free"] = parsed && parsed->free.has_value();
      event["free_name"] = parsed && parsed->free ? parsed->free->name : "";
      // The free model's id, which a choice of it sets as the chat's model.
      event["free_model"] = parsed && parsed->free ? parsed->free->id : "";
      break;
    }
    case FailureKind::ModelRefused: {
      event["kind"] = "model_unavailable";
      if (agent == records::HarnessId::Claude) {
        // The label is used when the model has one, else the id as given: a model without a label
        // still shows by its id, and no model at all reads "this model".
        std::string model = "this model";
        if (chat_model && !chat_model->empty())
          model = harness::claude_model_label(*chat_model).value_or(std::string(*chat_model));
        text = fmt::format("Claude Code can't use {} on this account right now.", model);
        event["text"] = text;
        event["harness"] = "claude";
        event["model"] = model_or_null(chat_model);
      } else {
        const bool plan_limit = made == harness::TurnFailureKind::PlanLimit;
        std::optional<std::string> model;
        if (plan_limit) {
          std::string_view rest = failure.substr(acp::kPlanLimitPrefix.size());
          // Cuts at a dash with a space on both sides, so hyphens inside a model's name survive:
          // after the prefix, "big-model — needs a higher plan" gives "big-model".
          if (auto dash = rest.find(" — "); dash != std::string_view::npos) rest = rest.substr(0, dash);
          if (!base::trim(rest).empty()) model = std::string(base::trim(rest));
        } else {
          model = acp::acp_outcome_detail(failure);
        }
        // The name found in the failure wins; the chat's model is the fallback, and "this model"
        // the last resort.
        if (!model && chat_model && !chat_model->empty()) model = std::string(*chat_model);
        const std::string shown = model.value_or("this model");
        text = plan_limit ? fmt::format("{}'s plan doesn't include {}.", name, shown)
                          : fmt::format("{} doesn't have {} here.", name, shown);
        event["text"] = text;
        event["harness"] = harness_text;
        event["model"] = shown;
        event["plan"] = plan_limit ? "limit" : "refused";
      }
      break;
    }
    default:  // the sign-in outcome
      event["kind"] = "login_needed";
      text = fmt::format(
          "{0} isn't logged in. Open its login (feed row, or Settings → Agents → {0}), finish it in a terminal "
          "window, then send again.",
          name);
      event["text"] = text;
      event["harness"] = harness_text;
      // Falls back to "default", the name that classify_failure treats as no separate account.
      event["account"] = account && !account->empty() ? std::string(*account) : std::string("default");
      break;
  }
  // Added after the switch so that every kind carries the agent's own words, even where the
  // message leaves them out.
  event["detail"] = failure_detail(failure);
  // Moving `text` is harmless to the JSON, because the event holds its own copy.
  return OutcomeEvent{event["kind"].get<std::string>(), std::move(text), base::compact_json(event)};
}

std::string limit_wait_text(records::HarnessId agent, std::string_view time) {
  return fmt::format("{} is at its usage limit — Lumo continues this chat at {}.", acp::harness_display_name(agent), time);
}

std::string limit_still_text(records::HarnessId agent, std::uint32_t count, std::string_view time) {
  return fmt::format(
      "{} is still at its usage limit after Lumo continued this chat {} times. Continue it yourself when the limit "
      "resets ({}).",
      acp::harness_display_name(agent), count, time);
}

// With no account or one, the advice is to add another and the failure is quoted, cut to 160. With
// two or more the failure isn't shown and the advice is to wait, switch agent or allow the API
// fallback.
std::string limit_stop_text(records::HarnessId agent, std::size_t accounts, std::string_view time,
                            std::string_view failure) {
  const std::string_view name = acp::harness_display_name(agent);
  if (accounts < 2)
    return fmt::format(
        "{} account is at its usage limit (resets {}): {}. Add another account in Settings → Agents to keep going.",
        name, time, base::truncate_ellipsis(base::trim(failure), 160));
  return fmt::format(
      "{} subscription is at its usage limit (resets {}). Stopping — try again then, switch agent, or allow API "
      "fallback in Settings → General.",
      name, time);
}

// The reset time alone picks the reason: given, the account hit its limit; missing, it was logged
// out. So a switch because of a limit must pass a time. From "work" to "home" with "15:00" and a
// handoff, the note says that "work" hit its usage limit (resets 15:00) and ends with: continued
// on account "home" with a handoff.
std::string account_switch_note(records::HarnessId agent, std::string_view from, std::string_view to,
                                std::optional<std::string_view> reset_time, bool with_handoff) {
  const std::string reason = reset_time
                                 ? fmt::format("hit its usage limit (resets {})", *reset_time)
                                 : std::string("is no longer logged in (log it in again in Settings → Agents)");
  return fmt::format("[Lumo: {} account \"{}\" {}; continued on account \"{}\"{}.]", acp::harness_display_name(agent),
                     from, reason, to, with_handoff ? " with a handoff" : "");
}

}  // namespace lumo::turn
