/*
 * Checks how failure texts become short codes, using tables of texts and expected results run
 * through classify_agent_error, classify_error_code and exit_code_in_text. These three get nothing
 * but the text, so the rows of a table stand on their own. The last test instead follows one
 * TurnNotebook through a series of calls, where each expectation rests on the calls before it.
 */
#include "harness/registry/AgentErrorCodes.h"

#include <gtest/gtest.h>

namespace lumo::harness {
namespace {

TEST(AgentErrorCodes, AnAgentsFailureTextGetsTheFirstClassThatFits) {
  const struct {
    const char* text;
    const char* code;
  } cases[] = {
      {"acp: provider sign-in: openai|bad key", "provider_signin"},
      {"ACP: provider sign-in: openai|bad key", "other"},  // the prefixes compare as written
      {"acp: model refused: gpt-9", "model_unavailable"},
      {"acp: plan limit: gpt-9 — upgrade", "plan_limit"},
      {"The servers are Overloaded right now", "overloaded"},
      {"Prompt is too long: 210000 tokens", "prompt_too_long"},
      {"Your credit balance is too low", "credit_low"},
      {"Invalid API key · Fix external API key", "invalid_api_key"},
      {"API Error: 429 rate limited", "rate_limited"},
      {"HTTP429 from the gateway", "other"},  // a status glued to a word is no status
      {"request timed out", "network"},
      {"API Error: 503 upstream", "server_5xx"},
      {"", "other"},
  };
  // The text is streamed into the message because the rows share this assertion; two rows that
  // both expect "other" could not be told apart without it.
  for (const auto& c : cases) EXPECT_EQ(classify_agent_error(c.text), c.code) << c.text;
}

// Some rows fit more than one class and so pin the order. The GH007 text also holds "[rejected]",
// yet must not come out as push_rejected; "connection timed out" goes to git_network while "The
// request timed out" is a plain timeout.
TEST(AgentErrorCodes, AnErrorMessageGetsItsGitCodeFirstThenTheGeneralOnesThenTheAgents) {
  const struct {
    const char* message;
    const char* code;
  } cases[] = {
      {"remote: error: GH007: Your push would publish a private email address. [rejected]", "push_email_privacy"},
      {"fatal: Could Not Resolve Host: github.com", "git_network"},
      {"git@github.com: Permission denied (publickey).", "git_auth"},
      {"You don't have permission to open that folder", "permission"},
      {"Unable to create '/r/.git/index.lock': File exists.", "git_lock"},
      {"There's a conflict in notes.txt", "git_conflict"},
      {"fatal: not a git repository (or any parent)", "not_git"},
      {"A rebase is in progress", "rebase_in_progress"},
      {"! [rejected] main -> main (non-fast-forward)", "push_rejected"},
      {"Pull request is not mergeable", "merge_not_mergeable"},
      {"gh: command not found", "gh_missing"},
      {"A branch named 'x' already exists", "exists"},
      {"You're signed out — sign in again.", "signed_out"},
      {"Can't reach Lumo's server (dns).", "offline"},
      {"The file changed on disk", "save_conflict"},
      {"That chat wasn't found", "not_found"},
      {"The request timed out", "timeout"},
      {"connection timed out", "git_network"},
      {"The agent is still working", "busy"},
      {"The servers are overloaded", "overloaded"},
      {"Something odd", "other"},
      {"", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_error_code(c.message), c.code) << c.message;
}

// The first well-formed "(exit N)" wins, so -2 is taken and 5 ignored. Spaces around the number
// are accepted; a word before it or a missing number gives nullopt, which stays distinct from an
// exit code of 0.
TEST(AgentErrorCodes, TheExitCodeWrittenIntoAFailure) {
  const struct {
    const char* text;
    std::optional<std::int64_t> code;
  } cases[] = {
      {"claude ended (exit 1)", 1},
      {"ended (exit -2) then (exit 5)", -2},
      {"ended (exit  7 )", 7},
      {"ended (exit code 2)", std::nullopt},
      {"ended (exit )", std::nullopt},
      {"ended", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_code_in_text(c.text), c.code) << c.text;
}

TEST(AgentErrorCodes, ATurnsNotesAreTakenOnce) {
  TurnNotebook notes;
  EXPECT_EQ(notes.take_turn_notes("c1"), TurnNotes{});
  notes.note_turn_error_code("c1", "acp_method");
  // The later note replaces "acp_method", and a value outside the accepted ones is kept as "other"
  // rather than dropped.
  notes.note_turn_error_code("c1", "Max Turns");  // no analytics value
  EXPECT_EQ(notes.take_turn_notes("c1").error_code, "other");
  EXPECT_EQ(notes.take_turn_notes("c1"), TurnNotes{});
}

}  // namespace
}  // namespace lumo::harness
