/*
 * Turns one permission request into an allow or deny object, asking the user through a question
 * card where needed. The tool's name picks the path, and the order of the checks matters:
 * questions and the helper's own tools are settled before the plan mode refusal, so both still
 * work while a chat is planning. Whatever remains goes to the plan card or the general permission
 * card. A card that could not be asked in the question and plan paths ends as a denial that
 * carries the error.
 */
#include "turn/HelperPermissions.h"

#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {

namespace {

using records::JsonValue;

// The input goes back unchanged as "updatedInput", so the tool runs with just what it asked for.
JsonValue allow_with(const Json& input) {
  Json allow = Json::object();
  allow["behavior"] = "allow";
  allow["updatedInput"] = input;
  return JsonValue(std::move(allow));
}

// The result points into `value` and is valid only while that lives, so callers keep the outcome
// in a local. Null covers both a missing path and a value that isn't a string, where at() or a
// string read would otherwise throw.
const std::string* first_text(const Json& value, const char* pointer) {
  Json::json_pointer ptr(pointer);
  if (!value.contains(ptr) || !value.at(ptr).is_string()) return nullptr;
  return value.at(ptr).get_ptr<const std::string*>();
}

// Claude Code's question tool: the answers go back as its input, by question text.
JsonValue answer_claude_question(QuestionFlow& flow, std::string_view sid, const Json& input) {
  Json questions = input.is_object() && input.contains("questions") ? input["questions"] : Json();
  Json card = Json::object();
  // A request without questions still yields an array, so the card keeps its shape.
  card["questions"] = questions.is_null() ? Json::array() : questions;
  AskOutcome outcome = flow.ask_user_questions(std::string(sid), JsonValue(std::move(card)));
  if (!outcome.answered) return JsonValue(plain_denial("Lumo could not ask the user: " + outcome.error));
  const Json& answer = outcome.answer.get();
  // A card taken away unanswered (a stop, a quit, the turn's end) answers nothing: the tool is
  // refused with the reason, and recorded as cancelled, as a permission card taken away is.
  if (answer.is_object() && answer.value("cancelled", Json()) == Json(true)) {
    // A cancelled card carries its reason in the first answer's "other" text; without one the
    // standard stop message is used.
    const std::string* reason = first_text(answer, "/answers/0/other");
    return JsonValue(deny_answer(reason ? std::string_view(*reason) : kUserStopped));
  }
  Json answers = Json::object();
  if (answer.is_object() && answer.contains("answers") && answer["answers"].is_array())
    for (const Json& entry : answer["answers"]) {
      // Answers are keyed by the question's text, so two entries with the same text leave only the
      // later one, and an entry without a text lands under the empty key.
      const std::string* question = base::string_member(entry, "question");
      const std::string* other = base::string_member(entry, "other");
      Json value;
      // Typed text wins over any selected labels.
      if (other) {
        value = *other;
      } else if (entry.is_object() && entry.contains("selected") && entry["selected"].is_array()) {
        std::vector<std::string> labels = base::json_array_strings(entry["selected"]);
        // One label goes back as a plain string, several as an array: ["Red"] becomes "Red", while
        // ["Red", "Blue"] stays a list. No labels give an empty array.
        value = labels.size() == 1 ? Json(labels[0]) : Json(labels);
      } else {
        value = Json::array();
      }
      answers[question ? *question : std::string()] = std::move(value);
    }
  Json updated = Json::object();
  updated["questions"] = input.is_object() && input.contains("questions") ? input["questions"] : Json();
  updated["answers"] = std::move(answers);
  Json allow = Json::object();
  allow["behavior"] = "allow";
  allow["updatedInput"] = std::move(updated);
  return JsonValue(std::move(allow));
}

JsonValue answer_plan(QuestionFlow& flow, ChatFacts& chats, std::string_view folder, std::string_view sid,
                      const Json& input, base::Logger& log) {
  const std::string* plan_text = base::string_member(input, "plan");
  AskOutcome outcome =
      flow.ask_user_questions(std::string(sid), JsonValue(plan_approval_request(plan_text ? *plan_text : "")));
  if (!outcome.answered) return JsonValue(plain_denial("Lumo could not ask the user: " + outcome.error));
  const std::string* choice = first_text(outcome.answer.get(), "/answers/0/selected/0");
  const std::string* other = first_text(outcome.answer.get(), "/answers/0/other");
  // Trimmed so that a note of white space only doesn't count as a reply and block the approval
  // below.
  std::string note = other ? std::string(base::trim(*other)) : std::string();
  // Must come before the ordinary approval: a chain's plan step hands its plan to the chain and
  // returns, so this chat's plan mode isn't left here.
  if (note.empty() && choice && *choice == "Yes, implement" && !sid.empty() && chats.is_chain_plan_step(sid))
    return JsonValue(chain_plan_handoff_answer(chats.hand_plan_to_chain(sid, plan_text ? *plan_text : "")));
  if (note.empty() && choice && *choice == "Yes, implement") {
    // The mode is changed on Lumo's side before the allow is built, and the mode it returns is the
    // one Claude Code is then told to use.
    auto mode = chats.leave_plan_mode(folder, sid);
    if (!mode) {
      // The chat stays in plan mode: Claude Code must not start building in a mode Lumo never
      // stored.
      log.line("[lumo] plan approved, but leaving plan mode failed: " + mode.error().message());
      return JsonValue(plain_denial("The user approved the plan, but Lumo couldn't leave plan mode: " +
                                    mode.error().message() + " Stay in plan mode and tell the user in one short sentence."));
    }
    std::string claude_mode = claude_permission_mode_name(*mode, chats.claude_auto_refused());
    log.line(fmt::format("[lumo] plan approved — back to {} (Claude: {})", *mode, claude_mode));
    Json allow = Json::object();
    allow["behavior"] = "allow";
    allow["updatedInput"] = input;
    // Allowing the tool alone isn't enough: this entry switches the running session's own mode to
    // match the stored one.
    allow["updatedPermissions"] =
        Json::array({Json{{"type", "setMode"}, {"mode", claude_mode}, {"destination", "session"}}});
    return JsonValue(std::move(allow));
  }
  // Any typed note lands here, even beside "Yes, implement". With the note "use tabs" the agent
  // reads "The user wants to keep planning: use tabs. Stay in plan mode and revise the plan."
  return JsonValue(plain_denial("The user wants to keep planning" + (note.empty() ? std::string() : ": " + note) +
                                ". Stay in plan mode and revise the plan."));
}

}  // namespace

JsonValue answer_permission_request(QuestionFlow& flow, ChatFacts& chats, OwnToolCheck& own, std::string_view folder,
                                    std::string_view sid, const JsonValue& request_value, base::Logger& log) {
  const Json& request = request_value.get();
  const std::string* name_text = base::string_member(request, "tool_name");
  const std::string tool = name_text ? *name_text : "tool";
  // A missing input becomes an empty object, so an allow can still echo it.
  const Json input = request.is_object() && request.contains("input") ? request["input"] : Json::object();

  if (tool == "AskUserQuestion") return answer_claude_question(flow, sid, input);

  if (is_own_helper_request(own, tool, input)) {
    JsonValue quiet = allow_with(input);
    Json marked = quiet.get();
    marked["_lumo_quiet"] = true;
    return JsonValue(std::move(marked));
  }

  // The mode is read for each request, so an approved plan lifts the refusal from the next call
  // on. ExitPlanMode is let through, as it is the way out.
  if (chats.permission_mode(folder, sid) == "plan" && tool != "ExitPlanMode") {
    log.line(fmt::format("[lumo] plan mode — refused {} (the plan isn't approved yet)", tool));
    return JsonValue(plain_denial(kPlanModeRefusal));
  }

  if (tool == "ExitPlanMode") return answer_plan(flow, chats, folder, sid, input, log);

  Json card = build_tool_call_card(request);
  AskOutcome outcome = flow.ask_user_questions(std::string(sid), JsonValue(std::move(card)));
  // The original input is passed along with the outcome, since the card was built from the whole
  // request.
  return JsonValue(decide_permission(input, outcome));
}

}  // namespace lumo::turn
