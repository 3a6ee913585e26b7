// Which outcome a failed attempt is, and the texts the user then reads.
#include "turn/TurnOutcomes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {
namespace {

using records::HarnessId;

// Rows often come in pairs that share the text and differ in one other fact, so the pair shows
// which fact decides. The lost conversation message gives LostSession with handed_off false and
// Other with it true, although has_session is true in both.
TEST(TurnOutcomes, ClassifiesFailuresInOrder) {
  struct Case {
    HarnessId agent;
    const char* text;
    bool has_session;
    bool handed_off;
    // A named account turns a sign-in failure into ExpiredAccount, while "default" and no account
    // at all both give NotSignedIn. "Not logged in. Please run /login" is tried with "work" and
    // with "default" to show the split.
    std::optional<std::string_view> account;
    FailureKind expected;
    // Stands last and has a default so that a row can leave it out, which then means that nothing
    // but the words speaks for the cause. "acp: plan limit: gpt-9 — upgrade" from Cursor is
    // ModelRefused when made is PlanLimit and Other when it is left out. For Claude the same text
    // stays Other even with PlanLimit.
    harness::TurnFailureKind made = harness::TurnFailureKind::Other;
  };
  // An empty pair of braces in the account column is an absent account, not an empty name. The
  // array takes its size from the rows, so a new case needs no count changed.
  const Case cases[] = {
      {HarnessId::Claude,
       "No conversation found with session ID: abc",
       true,
       false,
       {},
       FailureKind::LostSession},
      {HarnessId::Claude, "No conversation found with session ID: abc", true, true, {}, FailureKind::Other},
      {HarnessId::Codex,
       "acp: Internal error: {\"details\": \"thread not found: 01a2\"}",
       true,
       false,
       {},
       FailureKind::LostSession},
      {HarnessId::Codex, "Not logged in. Please run /login", false, false, "work",
       FailureKind::ExpiredAccount},
      {HarnessId::Codex, "Not logged in. Please run /login", false, false, "default",
       FailureKind::NotSignedIn},
      // The protocol's request for a sign-in, whatever Lumo's words for it.
      {HarnessId::Codex, "Codex wants its sign-in (Authentication required)", false, false, "work",
       FailureKind::ExpiredAccount, harness::TurnFailureKind::SignInNeeded},
      {HarnessId::Codex,
       "Codex wants its sign-in (Authentication required)",
       false,
       false,
       {},
       FailureKind::NotSignedIn,
       harness::TurnFailureKind::SignInNeeded},
      {HarnessId::Codex,
       "acp: provider sign-in: openai|bad key",
       false,
       false,
       {},
       FailureKind::ProviderSignIn,
       harness::TurnFailureKind::ProviderSignIn},
      {HarnessId::Cursor,
       "acp: plan limit: gpt-9 — upgrade",
       false,
       false,
       {},
       FailureKind::ModelRefused,
       harness::TurnFailureKind::PlanLimit},
      {HarnessId::Gemini,
       "acp: model refused: gemini-9 — no",
       false,
       false,
       {},
       FailureKind::ModelRefused,
       harness::TurnFailureKind::ModelRefused},
      {HarnessId::Claude,
       "acp: plan limit: gpt-9 — upgrade",
       false,
       false,
       {},
       FailureKind::Other,
       harness::TurnFailureKind::PlanLimit},
      // The same words from the agent itself, without the kind Lumo's own notes carry.
      {HarnessId::Codex, "acp: provider sign-in: openai|bad key", false, false, {}, FailureKind::Other},
      {HarnessId::Cursor, "acp: plan limit: gpt-9 — upgrade", false, false, {}, FailureKind::Other},
      {HarnessId::Claude,
       "Claude AI usage limit reached|1900000000",
       false,
       false,
       {},
       FailureKind::UsageLimit},
      {HarnessId::Pi, "something broke", false, false, {}, FailureKind::Other},
  };
  for (const Case& c : cases) {
    // The values are matched to the fields by position. has_session and handed_off are neighbours
    // of the same type, so swapping them would still compile and only show up as wrong outcomes.
    // The two numbers are constants, which gives every row the same facts on each run.
    FailureFacts facts{c.agent, c.text, c.has_session, c.handed_off, c.account, 1'800'000'000'000, 0, c.made};
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The printed text
    // names the row, but some rows share a text, and those are told apart only by the expected
    // kind.
    EXPECT_EQ(classify_failure(facts).kind, c.expected) << c.text;
  }
}

TEST(TurnOutcomes, OutcomeEventsKeepTheDetailOutOfTheirText) {
  // The spaces around the agent's words are deliberate: the recorded detail below must come back
  // trimmed. Both optional arguments are empty, and the recorded account is then "default" rather
  // than missing.
  OutcomeEvent signin = outcome_event(FailureKind::NotSignedIn, HarnessId::Codex, "  Not logged in  ",
                                      harness::TurnFailureKind::Other, std::nullopt, std::nullopt);
  EXPECT_EQ(signin.kind, "login_needed");
  EXPECT_EQ(signin.text,
            "Codex isn't logged in. Open its login (feed row, or Settings → Agents → Codex), finish it in a terminal "
            "window, then send again.");
  // The recorded half of an event is JSON in a string, so it has to parse before its fields can be
  // compared. The agent's own words belong here, while the text above holds only Lumo's sentence.
  auto recorded = nlohmann::ordered_json::parse(signin.recorded);
  EXPECT_EQ(recorded["account"], "default");
  EXPECT_EQ(recorded["detail"], "Not logged in");
  // The model's name is cut out of the note: from "acp: plan limit: gpt-9 — upgrade" the sentence
  // keeps "gpt-9" and drops the reason after the dash.
  OutcomeEvent plan = outcome_event(FailureKind::ModelRefused, HarnessId::Cursor, "acp: plan limit: gpt-9 — upgrade",
                                    harness::TurnFailureKind::PlanLimit, std::nullopt, std::nullopt);
  EXPECT_EQ(plan.text, "Cursor's plan doesn't include gpt-9.");
  // The same FailureKind as the plan case, but the other TurnFailureKind selects a different
  // sentence. Both arguments therefore matter to the wording.
  OutcomeEvent refused = outcome_event(FailureKind::ModelRefused, HarnessId::Codex, "acp: model refused: gemini-9 — no",
                                       harness::TurnFailureKind::ModelRefused, std::nullopt, std::nullopt);
  EXPECT_EQ(refused.text, "Codex doesn't have gemini-9 here.");
  // A refused sign-in with a free model at hand names it and its id, which choosing it needs.
  OutcomeEvent provider = outcome_event(FailureKind::ProviderSignIn, HarnessId::OpenCode,
                                        "acp: provider sign-in: openrouter/x \u2014 bad key | free: "
                                        "opencode/big-pickle | free_name: Big Pickle",
                                        harness::TurnFailureKind::Other, std::nullopt, std::nullopt);
  // The kind of event follows from FailureKind::ProviderSignIn alone here, since the
  // TurnFailureKind passed in is Other.
  EXPECT_EQ(provider.kind, "provider_signin");
  auto offered = nlohmann::ordered_json::parse(provider.recorded);
  // The note's tail is split at its " | " marks: "free: opencode/big-pickle" becomes free_model
  // and "free_name: Big Pickle" becomes free_name, with free set to true as a JSON boolean.
  EXPECT_EQ(offered["free"], true);
  EXPECT_EQ(offered["free_name"], "Big Pickle");
  EXPECT_EQ(offered["free_model"], "opencode/big-pickle");
}

TEST(TurnOutcomes, UsageLimitTexts) {
  EXPECT_EQ(limit_wait_text(HarnessId::Claude, "3:05pm"), "Claude Code is at its usage limit — Lumo continues this chat at 3:05pm.");
  // With 2 as the second argument the text speaks of the subscription and API fallback, and the
  // detail "x" is left out. The reset words are put in as given, so "later" reads as well as a
  // clock time.
  EXPECT_EQ(limit_stop_text(HarnessId::Codex, 2, "later", "x"),
            "Codex subscription is at its usage limit (resets later). Stopping — try again then, switch agent, or "
            "allow API fallback in Settings → General.");
  // With 1 the advice is to add an account, and the detail is shown after a colon, trimmed from "
  // limit hit " to "limit hit".
  EXPECT_EQ(limit_stop_text(HarnessId::Codex, 1, "4:00pm", " limit hit "),
            "Codex account is at its usage limit (resets 4:00pm): limit hit. Add another account in Settings → Agents "
            "to keep going.");
  // The last argument is false, so the note ends right after the new account's name. The flow test
  // that hands the conversation over expects "with a handoff" there instead.
  EXPECT_EQ(account_switch_note(HarnessId::Claude, "a", "b", std::string_view("3:05pm"), false),
            "[Lumo: Claude Code account \"a\" hit its usage limit (resets 3:05pm); continued on account \"b\".]");
}

// The analytics code of a failed turn: a driver's note first, then an agent's error reply by its
// own classes, then the failure by its kind, by the outcome the recovery told, and only then by the
// agent's words in its text (case matters outside the recognisers).
TEST(TurnOutcomes, AFailedTurnsAnalyticsCode) {
  struct Case {
    // Absent when the turn has no failure text. The reply is then what gets read: "API Error: 529
    // overloaded" gives "overloaded".
    std::optional<std::string_view> failure;
    std::string_view reply;
    // A note wins over everything else in the row. "max_turns" stands although made is
    // SpawnFailed, and "rate_limited" stands although the outcome UsageLimit would by itself give
    // "limit".
    std::optional<std::string> noted;
    std::string_view code;
    // Tells Lumo's own failures from an agent's similar words: "spawn claude: no such file" is
    // "spawn_failed" with SpawnFailed and "other" without it.
    harness::TurnFailureKind made = harness::TurnFailureKind::Other;
    // Outranks the words of the text: a failure that talks of a usage limit is still
    // "not_logged_in" when the outcome is ExpiredAccount. It works together with made, as
    // ModelRefused gives "plan_limit" beside PlanLimit and "model_unavailable" beside ModelRefused
    // or Other. Without an outcome, a made of ModelRefused on an "acp:" text is just "acp_other".
    std::optional<FailureKind> outcome = std::nullopt;
  };
  using Made = harness::TurnFailureKind;
  const Case cases[] = {
      {"spawn claude: no such file", "", "max_turns", "max_turns", Made::SpawnFailed},
      {"Codex is at its usage limit — Lumo continues this chat at 3:05pm.", "", "rate_limited", "rate_limited",
       Made::Other, FailureKind::UsageLimit},
      {std::nullopt, "API Error: 529 overloaded", std::nullopt, "overloaded"},
      {"spawn claude: no such file", "", std::nullopt, "spawn_failed", Made::SpawnFailed},
      {"Spawn claude: no such file", "", std::nullopt, "other"},
      // Lumo's texts without their kind are only words.
      {"spawn claude: no such file", "", std::nullopt, "other"},
      {"claude ended without a result (exit 1): ", "", std::nullopt, "other"},
      {"claude: couldn't send the prompt", "", std::nullopt, "other"},
      {"Codex is at its usage limit — Lumo continues this chat at 3:05pm.", "", std::nullopt, "other"},
      {"Claude Code isn't logged in. Open its login", "", std::nullopt, "other"},
      {"Gemini CLI is not installed (no ACP launcher found)", "", std::nullopt, "other"},
      // An account switch's note before a failure of another cause.
      {"[Lumo: Codex account \"a\" hit its usage limit (resets 3:05pm); continued on account \"b\".] acp: boom", "",
       std::nullopt, "acp_other", Made::Protocol},
      {"claude ended without a result (exit 1): Not logged in", "", std::nullopt, "exit_no_result", Made::NoResult},
      {"claude: couldn't send the prompt", "", std::nullopt, "stdin_failed", Made::PromptNotSent},
      {"Gemini CLI is not installed (no ACP launcher found)", "", std::nullopt, "not_installed", Made::NotInstalled},
      {"claude CLI not found", "", std::nullopt, "not_installed", Made::NotInstalled},
      // The outcomes the recovery told, whatever words their texts hold.
      {"Claude Code isn't logged in. Open its login", "", std::nullopt, "not_logged_in", Made::Other,
       FailureKind::NotSignedIn},
      {"Codex subscription is at its usage limit (resets later). Stopping", "", std::nullopt, "not_logged_in",
       Made::Other, FailureKind::ExpiredAccount},
      {"Codex account is at its usage limit (resets later): Not logged in", "", std::nullopt, "not_logged_in",
       Made::Other, FailureKind::ExpiredAccount},
      {"Claude Code is too old for this model.", "", std::nullopt, "cli_too_old", Made::Other,
       FailureKind::ClaudeTooOld},
      {"Codex is at its usage limit — Lumo continues this chat at 3:05pm.", "", std::nullopt, "limit", Made::Other,
       FailureKind::UsageLimit},
      {"Codex account is at its usage limit (resets 4pm): You are not logged in", "", std::nullopt, "limit",
       Made::Other, FailureKind::UsageLimit},
      {"Codex doesn't have gemini-9 here.", "", std::nullopt, "model_unavailable", Made::ModelRefused,
       FailureKind::ModelRefused},
      {"Claude Code can't use Opus on this account right now.", "", std::nullopt, "model_unavailable", Made::Other,
       FailureKind::ModelRefused},
      {"Cursor's plan doesn't include gpt-5.", "", std::nullopt, "plan_limit", Made::PlanLimit,
       FailureKind::ModelRefused},
      {"OpenCode's OpenAI key or sign-in was refused: usage limit reached", "", std::nullopt, "provider_signin",
       Made::ProviderSignIn, FailureKind::ProviderSignIn},
      // The agents' own words.
      {"Not logged in · Please run /login", "", std::nullopt, "not_logged_in"},
      {"Claude Code is too old for this model.", "", std::nullopt, "cli_too_old"},
      {"gemini: this CLI version is too old", "", std::nullopt, "cli_too_old"},
      // An agent's words that something isn't installed speak of what it lacks, not of the agent.
      {"pi isn't installed", "", std::nullopt, "other"},
      {"acp: ripgrep is not installed", "", std::nullopt, "acp_other", Made::Protocol},
      {"unknown harness zed", "", std::nullopt, "unknown_harness", Made::UnknownHarness},
      {"No conversation found with session ID: abc", "", std::nullopt, "resume_refused"},
      {"acp: the agent broke off", "", std::nullopt, "acp_other", Made::Protocol},
      {"acp: model refused: gemini-9 — no", "", std::nullopt, "acp_other", Made::ModelRefused},
      {"connect ECONNREFUSED 127.0.0.1:1", "", std::nullopt, "network"},
  };
  // The arguments go in another order than the fields of Case, with the reply after the kind and
  // the outcome. A mismatch prints the failure, or the reply for a row that has no failure.
  for (const Case& c : cases)
    EXPECT_EQ(turn_failure_code(c.failure, c.made, c.outcome, c.reply, harness::TurnNotes{c.noted}), c.code)
        << c.failure.value_or(c.reply);
}

}  // namespace
}  // namespace lumo::turn
