// The texts of question and permission cards: the one-line summary of a tool call, the card of an
// ordinary tool call and of a plan approval, the decision a card's answer becomes, the transcript
// events of a decision, and the small renderings the window and the voice share.
#pragma once

#include "records/JsonValue.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

// The texts every stopped or cancelled card carries.
inline constexpr std::string_view kUserStopped = "The user stopped the turn.";

// What the asking path gave back: the answer object, or the error text it failed with.
struct AskOutcome {
  bool answered = false;
  records::JsonValue answer;  // when answered
  std::string error;          // the error text otherwise
};

// {"answers": [{"selected": ["Deny"], "other": message}], "cancelled": true}.
Json cancel_answer(std::string_view message);
// {"behavior": "deny", "message": message, "_lumo_stopped": true}.
Json deny_answer(std::string_view message);
// {"behavior": "deny", "message": message}.
Json plain_denial(std::string_view message);

// The permission answer a card's outcome gives for a tool whose input was `input`.
Json decide_permission(const Json& input, const AskOutcome& outcome);
// "Bash: ls", "Plan ready: ...", "tool: {...}".
std::string tool_call_summary(const Json& request);
// "You denied <text>.".
std::string sentence_from_text(std::string_view text);
// Claude Code's permission mode for a chat mode ("ask" → "default", "ask-destructive" →
// "acceptEdits", anything else "auto", or "acceptEdits" once Claude Code refused "auto").
std::string claude_permission_mode_name(std::string_view chat_mode, bool auto_mode_refused);

// The first line with text (leading "#" dropped), "the plan" when none, at most 120 characters.
std::string first_nonempty_line(std::string_view text);
// The selected labels joined by " + ", then the own words in double quotes.
std::string format_question_answer(const Json& answer);
// The question as the voice hears it: "Question 1 of 2 (header): text — description" and options.
std::string format_agent_question(const Json& question, std::size_t number, std::size_t count);
// At most 1500 characters whole; longer: the first 1500, then "… (<n> more characters)".
std::string shorten_for_card(std::string_view text);

// The card of an ordinary tool call: header "Permission", options "Allow" and "Deny".
Json build_tool_call_card(const Json& request);
// The card of a plan approval: header "Plan", options "Yes, implement" and "No, keep planning".
Json plan_approval_request(std::string_view plan);
// The answer to Claude Code after an approved plan went (or failed to go) to the next step of
// its chain: a denial, so that the planning chat ends its turn instead of building the plan.
Json chain_plan_handoff_answer(const Result<void>& handed);
// The transcript events of a decision: {"kind": "permission", ...} and, after the user's own
// refusal, {"kind": "note", "text": "You denied ..."}.
std::vector<Json> permission_decision_payload(std::string_view summary, const Json& decision, bool user_denied,
                                              bool cancelled);

}  // namespace lumo::turn
