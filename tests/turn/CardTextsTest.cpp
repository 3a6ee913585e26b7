/*
 * Checks the pure text and JSON builders behind the question cards: no flow, window or thread
 * takes part, just values in and values out. The tests follow a tool call from its one-line
 * summary and its card to the decision sent back to the agent and the events written to the chat.
 * Many cases sit right at a length limit or leave a field out, since that is where the wording
 * changes.
 */
#include "turn/CardTexts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {
namespace {

// The flag says whether an answer arrived. Here it is true and the error stays empty; failed() is
// the reverse, with an empty answer and the reason as text.
AskOutcome answered(Json answer) {
  return {true, records::JsonValue(std::move(answer)), {}};
}
AskOutcome failed(std::string error) {
  return {false, {}, std::move(error)};
}

// An allow hands the input back as updatedInput. Own words turn even a selected "Allow" into a
// denial that carries them as its message. The last two rows both come from failed() and differ in
// their text alone, so that text decides between a stopped turn and a question that couldn't be
// asked.
TEST(DecidePermission, EveryOutcomeBecomesAnAnswer) {
  const Json input = {{"command", "ls"}};
  struct Row {
    const char* what;
    AskOutcome outcome;
    Json expected;
  } rows[] = {
      {"allow", answered({{"answers", {{{"selected", {"Allow"}}}}}}),
       {{"behavior", "allow"}, {"updatedInput", input}}},
      {"allow with own words refuses",
       answered({{"answers", {{{"selected", {"Allow"}}, {"other", "use git status"}}}}}),
       {{"behavior", "deny"}, {"message", "use git status"}, {"_lumo_user_denied", true}}},
      {"deny", answered({{"answers", {{{"selected", {"Deny"}}}}}}),
       {{"behavior", "deny"}, {"message", "The user denied this action."}, {"_lumo_user_denied", true}}},
      {"cancelled", answered(cancel_answer("the agent's turn ended")),
       {{"behavior", "deny"}, {"message", "the agent's turn ended"}, {"_lumo_stopped", true}}},
      {"stopped", failed("The user stopped the turn."),
       {{"behavior", "deny"}, {"message", "The user stopped the turn."}, {"_lumo_stopped", true}}},
      {"channel closed", failed("ask channel closed: gone"),
       {{"behavior", "deny"}, {"message", "Lumo could not ask the user: ask channel closed: gone"}}},
  };
  for (const Row& row : rows) EXPECT_EQ(decide_permission(input, row.outcome), row.expected) << row.what;
}

TEST(ToolCallSummary, NamesTheToolAndItsMainArgument) {
  struct Row {
    Json request;
    std::string expected;
  } rows[] = {
      {{{"tool_name", "Bash"}, {"input", {{"command", "ls -la"}}}}, "Bash: ls -la"},
      {{{"tool_name", "Bash"}, {"input", Json::object()}}, "Bash"},
      {{{"tool_name", "Read"}, {"input", {{"file_path", "/a/b"}}}}, "Read: /a/b"},
      {{{"tool_name", "WebFetch"}, {"input", {{"url", "https://x"}}}}, "WebFetch: https://x"},
      {{{"tool_name", "ExitPlanMode"}, {"input", {{"plan", "\n\n## Step one\nmore"}}}}, "Plan ready: Step one"},
      {{{"input", {{"a", 1}}}}, "tool: {\"a\":1}"},
  };
  // The plan row skips blank lines and drops the heading marks, giving "Step one". With no tool
  // name the summary falls back to "tool" and the input as compact JSON.
  for (const Row& row : rows) EXPECT_EQ(tool_call_summary(row.request), row.expected);
}

TEST(CardTexts, SmallRenderings) {
  // Spaces and closing dots are stripped before the one full stop is added, so "ran rm..." doesn't
  // end in four.
  EXPECT_EQ(sentence_from_text("  ran rm...  "), "You denied ran rm.");
  EXPECT_EQ(claude_permission_mode_name("ask", false), "default");
  EXPECT_EQ(claude_permission_mode_name("ask-destructive", true), "acceptEdits");
  EXPECT_EQ(claude_permission_mode_name("plan", false), "auto");
  EXPECT_EQ(claude_permission_mode_name("auto", true), "acceptEdits");
  EXPECT_EQ(first_nonempty_line("  \n"), "the plan");
  EXPECT_EQ(format_question_answer(Json{{"selected", {"A", "B"}}, {"other", "x"}}), "A + B + \"x\"");
  EXPECT_EQ(format_question_answer(Json{{"other", "x"}}), "\"x\"");
  EXPECT_EQ(format_question_answer(Json::object()), "");
  // The cut is at 1500 characters and the marker counts the rest: 1600 - 1500 = 100.
  EXPECT_EQ(shorten_for_card(std::string(1600, 'a')), std::string(1500, 'a') + "… (100 more characters)");
}

TEST(FormatAgentQuestion, OptionsAndPermissionHeader) {
  Json permission = {{"header", "Permission"}, {"question", "Run it?"},
                     {"options", {{{"label", "Allow"}, {"description", "Run it"}}, {{"label", "Deny"}}}}};
  // Question 1 of 1 gets no number, and a permission question leaves out the line offering an own
  // answer.
  EXPECT_EQ(format_agent_question(permission, 1, 1),
            "Question (Permission): Run it?\nOptions (pick one):\n1. Allow — Run it\n2. Deny");
  // multiSelect is the string "true" here, not a boolean, and so the question stays "pick one".
  Json pick = {{"question", "Which?"}, {"multiSelect", "true"}, {"options", {{{"label", "A"}}}}};
  EXPECT_EQ(format_agent_question(pick, 2, 3), "Question 2 of 3: Which?\nOptions (pick one):\n1. A\n(or their own answer)");
}

TEST(ToolCallCard, LongCommandsGetAnOwnLine) {
  auto description = [](std::size_t length) {
    Json card = build_tool_call_card({{"tool_name", "Bash"}, {"input", {{"command", std::string(length, 'c')}}}});
    const Json& question = card["questions"][0];
    // The check comes first because operator[] on a const Json must not be used with a key that
    // isn't there; "-" stands for no description.
    return question.contains("description") ? question["description"].get<std::string>() : std::string("-");
  };
  // Up to 200 characters the command gets no description line; 201 is the first length that does.
  // From 1501 on, that line is itself cut to 1500.
  EXPECT_EQ(description(200), "-");
  // The tool's own description leads; a short one, as agents write them, was read after it was gone.
  Json described = build_tool_call_card(
      {{"tool_name", "Bash"}, {"input", {{"command", "touch a.txt"}, {"description", "  make a file "}}}});
  EXPECT_EQ(described["questions"][0]["description"], "make a file");
  EXPECT_EQ(description(201), "Command: " + std::string(201, 'c'));
  EXPECT_EQ(description(1501), "Command: " + std::string(1500, 'c') + "… (1 more characters)");
}

TEST(PlanApproval, CardAndDecisionEvents) {
  Json card = plan_approval_request(std::string(2000, 'p'));
  // The ellipsis counts towards the limit: 899 letters and "…" make 900 characters.
  EXPECT_EQ(card["questions"][0]["description"].get<std::string>(), std::string(899, 'p') + "…");
  EXPECT_EQ(plan_approval_request("")["questions"][0]["question"], "Ready to implement this plan? — ");

  auto events = permission_decision_payload("Bash: rm x", Json{{"behavior", "deny"}}, true, false);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Json{{"kind", "permission"}, {"text", "Bash: rm x"}, {"decision", "denied"}}));
  EXPECT_EQ(events[1], (Json{{"kind", "note"}, {"text", "You denied Bash: rm x."}}));
  // With the two flags swapped, the same denial is recorded as cancelled rather than denied by the
  // user.
  EXPECT_EQ(permission_decision_payload("x", Json{{"behavior", "deny"}}, false, true).at(0)["decision"], "cancelled");
}

}  // namespace
}  // namespace lumo::turn
