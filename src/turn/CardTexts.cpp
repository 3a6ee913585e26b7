/*
 * Builds the JSON of permission and plan cards, turns the answers to permission cards into allow
 * or deny decisions, and renders cards and answers as text. A tool call goes through
 * build_tool_call_card; its answer comes back as "answers" with "selected" and "other",
 * decide_permission makes the decision, and permission_decision_payload turns a decision into
 * transcript events. The functions share no state, but they are tied by literal strings such as
 * "Allow", "Permission" and "cancelled", which must change together.
 */
#include "turn/CardTexts.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/claude/ClaudeCommandLine.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {

namespace {

constexpr std::size_t kCardTextLimit = 1500;
// The same figure at which tool_call_summary cuts its detail: a longer command is shown again in
// the card's description.
constexpr std::size_t kLongCommand = 200;

// The text at `pointer`, when there is one.
const std::string* text_at(const Json& value, const char* pointer) {
  // The result points into `value`, which must outlive it. The contains test is needed because
  // at() throws on a missing path.
  Json::json_pointer ptr(pointer);
  if (!value.contains(ptr)) return nullptr;
  const Json& found = value.at(ptr);
  return found.is_string() ? found.get_ptr<const std::string*>() : nullptr;
}

}  // namespace

Json cancel_answer(std::string_view message) {
  Json entry = Json::object();
  entry["selected"] = Json::array({"Deny"});
  entry["other"] = std::string(message);
  Json answer = Json::object();
  answer["answers"] = Json::array({std::move(entry)});
  // decide_permission tests this mark before the selection, so the answer becomes a deny_answer
  // carrying `message` from "other".
  answer["cancelled"] = true;
  return answer;
}

Json plain_denial(std::string_view message) {
  Json answer = Json::object();
  answer["behavior"] = "deny";
  answer["message"] = std::string(message);
  return answer;
}

Json deny_answer(std::string_view message) {
  Json answer = plain_denial(message);
  // Sets a stopped turn apart from an ordinary denial, which has the same behavior and message
  // fields.
  answer["_lumo_stopped"] = true;
  return answer;
}

// Anything but a clear yes ends as a denial. The order matters: a failed ask has no answer to
// read, and a cancelled card also has "Deny" selected, so it must be recognised before the
// selection is looked at.
Json decide_permission(const Json& input, const AskOutcome& outcome) {
  if (!outcome.answered) {
    // The exact error text is the signal for a stop; any other wording is reported as a failure to
    // ask.
    if (outcome.error == kUserStopped) return deny_answer(kUserStopped);
    return plain_denial("Lumo could not ask the user: " + outcome.error);
  }
  const Json& answer = outcome.answer.get();
  const std::string* other = text_at(answer, "/answers/0/other");
  // value() throws on anything but an object, hence the first test. A missing "cancelled" reads as
  // null, which isn't equal to true.
  if (answer.is_object() && answer.value("cancelled", Json()) == Json(true))
    return deny_answer(other ? std::string_view(*other) : kUserStopped);
  const std::string* selected = text_at(answer, "/answers/0/selected/0");
  // "Allow" counts only when no text stands in "other"; with the user's own words beside it, the
  // call is denied and the words become the message.
  if (selected && *selected == "Allow" && !other) {
    Json allow = Json::object();
    allow["behavior"] = "allow";
    allow["updatedInput"] = input;
    return allow;
  }
  Json deny = plain_denial(other ? std::string_view(*other) : "The user denied this action.");
  // Marks a refusal by answer, so it can be told from a stop or a failed ask.
  deny["_lumo_user_denied"] = true;
  return deny;
}

std::string tool_call_summary(const Json& request) {
  const std::string* name_text = base::string_member(request, "tool_name");
  std::string name = name_text ? *name_text : "tool";
  // On a const object, operator[] with an absent key is undefined, so contains must come first.
  Json input = request.is_object() && request.contains("input") ? request["input"] : Json();
  std::string detail;
  if (name == "Bash" || name == "PowerShell") {
    detail = base::string_or_empty(input, "command");
  } else if (name == "Read" || name == "Edit" || name == "Write" || name == "NotebookEdit") {
    detail = base::string_or_empty(input, "file_path");
  } else if (name == "WebFetch") {
    detail = base::string_or_empty(input, "url");
  } else if (name == "WebSearch") {
    detail = base::string_or_empty(input, "query");
  } else if (name == "ExitPlanMode") {
    // Returns at once, because first_nonempty_line has already shortened the text and supplies
    // "the plan" when there is none.
    return "Plan ready: " + first_nonempty_line(base::string_or_empty(input, "plan"));
  } else {
    detail = base::truncate_ellipsis(base::compact_json(input), 160);
  }
  // Without a detail the name stands alone, with no trailing colon.
  if (detail.empty()) return name;
  return name + ": " + base::truncate_ellipsis(detail, 200);
}

std::string sentence_from_text(std::string_view text) {
  std::string_view trimmed = base::trim(text);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  // The text's own full stops were removed above so that only one ends the sentence: "Read:
  // a.txt." gives "You denied Read: a.txt."
  return "You denied " + base::truncate_ellipsis(trimmed, 120) + ".";
}

std::string claude_permission_mode_name(std::string_view chat_mode, bool auto_mode_refused) {
  // The driver's own naming, except that a chat is never put back into "plan" this way.
  if (chat_mode == "ask" || chat_mode == "ask-destructive")
    return harness::claude_mode_value(chat_mode, auto_mode_refused);
  return harness::claude_mode_value("auto", auto_mode_refused);
}

std::string first_nonempty_line(std::string_view text) {
  for (std::string_view line : base::split_lines(text)) {
    std::string_view trimmed = base::trim(line);
    while (!trimmed.empty() && trimmed.front() == '#') trimmed.remove_prefix(1);
    // Trimmed a second time for the space after the marks: "## Fix login" gives "Fix login", and a
    // line of "#" alone becomes empty and is skipped.
    trimmed = base::trim(trimmed);
    if (!trimmed.empty()) return base::truncate_ellipsis(trimmed, 120);
  }
  return "the plan";
}

std::string format_question_answer(const Json& answer) {
  std::string line;
  if (answer.is_object() && answer.contains("selected")) {
    for (const std::string& label : base::json_array_strings(answer["selected"])) {
      if (!line.empty()) line += " + ";
      line += label;
    }
  }
  const std::string* other = base::string_member(answer, "other");
  // The quotes tell the user's own words from a label: labels A and B with the words "not now"
  // give A + B + "not now".
  if (other && !other->empty()) line += (line.empty() ? "" : " + ") + ("\"" + *other + "\"");
  return line;
}

std::string format_agent_question(const Json& question, std::size_t number, std::size_t count) {
  // Returns an owned string, so nothing refers to the member text after the call.
  auto trimmed = [&](std::string_view key) {
    return std::string(base::trim(base::string_or_empty(question, key)));
  };
  std::string header = trimmed("header");
  std::string text = count > 1 ? fmt::format("Question {} of {}", number, count) : std::string("Question");
  if (!header.empty()) text += " (" + header + ")";
  text += ": " + trimmed("question");
  if (std::string description = trimmed("description"); !description.empty()) text += " — " + description;
  auto options = question.is_object() ? question.find("options") : question.end();
  if (question.is_object() && options != question.end() && options->is_array() && !options->empty()) {
    // Only a literal true counts; a missing or differently typed "multiSelect" means one choice.
    const bool several = question.value("multiSelect", Json()) == Json(true);
    text += several ? "\nOptions (they may pick several):" : "\nOptions (pick one):";
    std::size_t n = 0;
    for (const Json& option : *options) {
      text += fmt::format("\n{}. {}", ++n, base::trim(base::string_or_empty(option, "label")));
      std::string description(base::trim(base::string_or_empty(option, "description")));
      if (!description.empty()) text += " — " + description;
    }
    // Matches the header set by build_tool_call_card, whose choice is just Allow or Deny. A plan
    // card has the header "Plan" and does get this line.
    if (header != "Permission") text += "\n(or their own answer)";
  }
  return text;
}

std::string shorten_for_card(std::string_view text) {
  const std::size_t count = base::scalar_count(text);
  if (count <= kCardTextLimit) return std::string(text);
  // Counted and cut in the same unit, so the remainder is exact: a text of 1800 ends in "… (300
  // more characters)".
  return fmt::format("{}… ({} more characters)", base::first_scalars(text, kCardTextLimit), count - kCardTextLimit);
}

Json build_tool_call_card(const Json& request) {
  Json question = Json::object();
  question["header"] = "Permission";
  question["question"] = "Claude wants to run — " + tool_call_summary(request);
  // decide_permission compares the chosen label with "Allow" exactly; renaming it here alone would
  // turn every yes into a denial.
  question["options"] = Json::array({Json{{"label", "Allow"}, {"description", "Run it"}},
                                     Json{{"label", "Deny"}, {"description", "Block it and tell Claude"}}});
  question["multiSelect"] = false;
  const Json input = request.is_object() && request.contains("input") ? request["input"] : Json();
  std::vector<std::string> lines;
  // The text is kept: a view into the member's copy would outlive it.
  if (const std::string description(base::trim(base::string_or_empty(input, "description")));
      !description.empty())
    lines.push_back(description);
  const std::string* name = base::string_member(request, "tool_name");
  const std::string* command = base::string_member(input, "command");
  // A shorter command already stands in the question through tool_call_summary, so it isn't
  // repeated.
  if (name && (*name == "Bash" || *name == "PowerShell") && command && base::scalar_count(*command) > kLongCommand)
    lines.push_back("Command: " + shorten_for_card(base::trim(*command)));
  // With no lines the "description" key is left out altogether.
  if (!lines.empty()) {
    std::string joined;
    for (const std::string& line : lines) joined += (joined.empty() ? "" : "\n") + line;
    question["description"] = joined;
  }
  Json card = Json::object();
  card["questions"] = Json::array({std::move(question)});
  return card;
}

Json chain_plan_handoff_answer(const Result<void>& handed) {
  // Both outcomes use plain_denial, without the stopped or user-denied mark, so the approved plan
  // doesn't read as a refusal by the user.
  if (handed)
    return plain_denial(
        "The user approved the plan, and Lumo has handed it to the next step of the chain as the note. Don't build "
        "it here, and don't run the handoff script: end your turn now — Lumo moves the chain on when it ends.");
  return plain_denial("The user approved the plan, but Lumo couldn't hand it over: " + handed.error().message() +
                      " Don't build it here; tell the user in one short sentence and end your turn.");
}

Json plan_approval_request(std::string_view plan) {
  Json question = Json::object();
  question["header"] = "Plan";
  // A blank plan leaves nothing after the dash; first_nonempty_line alone would have put "the
  // plan" there.
  question["question"] = "Ready to implement this plan? — " + (base::is_blank(plan) ? std::string() : first_nonempty_line(plan));
  question["description"] = base::truncate_ellipsis(base::trim(plan), 900);
  // Neither label is "Allow", so decide_permission would read both as a denial; a plan's answer
  // needs its own reading.
  question["options"] = Json::array(
      {Json{{"label", "Yes, implement"}, {"description", "Claude starts the work, in the mode this chat had before Plan"}},
       Json{{"label", "No, keep planning"}, {"description", "Claude stays in Plan — say or type what to change"}}});
  question["multiSelect"] = false;
  Json card = Json::object();
  card["questions"] = Json::array({std::move(question)});
  return card;
}

std::vector<Json> permission_decision_payload(std::string_view summary, const Json& decision, bool user_denied,
                                              bool cancelled) {
  const std::string* behavior = base::string_member(decision, "behavior");
  // Cancelled wins over whatever the decision says, and a decision without "behavior" counts as
  // denied.
  std::string word = cancelled                                                        ? "cancelled"
                     : (behavior ? *behavior : "deny").find("allow") != std::string::npos ? "allowed"
                                                                                        : "denied";
  std::vector<Json> events;
  Json permission = Json::object();
  permission["kind"] = "permission";
  permission["text"] = std::string(summary);
  permission["decision"] = word;
  events.push_back(std::move(permission));
  // With the summary "Bash: ls", a refusal by the user gives two events, the second reading "You
  // denied Bash: ls." A cancelled card or a denial not made by the user gives the first event
  // only.
  if (word == "denied" && user_denied) {
    Json note = Json::object();
    note["kind"] = "note";
    note["text"] = sentence_from_text(summary);
    events.push_back(std::move(note));
  }
  return events;
}

}  // namespace lumo::turn
