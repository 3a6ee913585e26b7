/*
 * Covers the way from the agent's printed context report to the JSON body shown for a chat. Token
 * counts are parsed first, then the used and size figures and the category table are taken from
 * the report text inside the JSON output. The chat's account limits are looked up separately, and
 * context_report_json joins both with the chat's own compaction facts. Each part may be absent,
 * and the body then holds null for it.
 */
#include "store/ContextReport.h"

#include "base/JsonTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <map>

namespace lumo::store {
namespace {

using ::testing::ElementsAre;

// What "claude -p /context --output-format json" prints, around the given report text.
std::string claude_output(std::string_view result) {
  // Building the output through the JSON library escapes the line breaks and quotes of the report
  // text, so any text can be passed in.
  return base::compact_json(nlohmann::ordered_json{
      {"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", result}, {"session_id", "s1"}});
}

// Mixes CRLF and plain line ends, and puts tables with the same first columns before and after the
// one that counts. That table itself holds a row with an unreadable count and a row of a single
// cell.
constexpr std::string_view kReport =
    "## Context Usage\r\n"
    "\r\n"
    "**Model:** claude-sonnet-4-5  \r\n"
    "**Tokens:** 45.2k / 200k (23%)\r\n"
    "\r\n"
    "### Memory files\n"
    "| Category | Tokens |\n"
    "|---|---|\n"
    "| CLAUDE.md | 1.1k |\n"
    "\n"
    "### Estimated usage by category\n"
    "\n"
    "| Category | Tokens | Percentage |\n"
    "|----------|--------|------------|\n"
    "| System prompt | 3.1k | 1.6% |\n"
    "| Messages | ~1,204 | 0.6% |\n"
    "| Broken | lots | ? |\n"
    "| lonely |\n"
    "|  Autocompact buffer | 45k | 22.5% |\n"
    "\n"
    "### MCP tools\n"
    "| Category | Tokens |\n"
    "| lumo_permit | 900 |\n";

TEST(ContextReportTest, TokenCounts) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> count;
  };
  // Text that can't be read as a number gives nothing, while a number outside the range is brought
  // into it: -3k becomes 0 and 1e30 the largest value. Commas are dropped rather than read as
  // decimal points, so " ~~2,5K " is 25 thousand, 25000.
  const Case cases[] = {
      {"~12.3k", 12300},
      {"1,204", 1204},
      {"1M", 1'000'000},
      {"1.5m", 1'500'000},
      {" ~~2,5K ", 25000},
      {"0.5", 1},  // halves away from zero
      {"199.4", 199},
      {"-3k", 0},
      {"nan", 0},
      {"1e30", std::numeric_limits<std::uint64_t>::max()},
      {"k", std::nullopt},
      {"", std::nullopt},
      {"about 5k", std::nullopt},
      {"5 k", 5000},
      {"12%", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_token_count(c.text), c.count) << c.text;
}

TEST(ContextReportTest, ReadsTheFiguresAndOnlyTheTableByCategory) {
  auto report = parse_claude_context_output(claude_output(kReport));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->used, 45200u);
  EXPECT_EQ(report->size, 200000u);
  // CLAUDE.md and lumo_permit stay out because their tables are under other headings. "Broken" and
  // "lonely" are skipped without ending the table, so the row after them is still read, and its
  // name loses the extra space.
  EXPECT_THAT(report->categories, ElementsAre(ContextCategory{"System prompt", 3100}, ContextCategory{"Messages", 1204},
                                              ContextCategory{"Autocompact buffer", 45000}));
}

TEST(ContextReportTest, OutputsThatGiveNoReport) {
  // One failing piece is enough to lose the whole report: the JSON itself, a string result, the
  // tokens line, or either of its two figures.
  const std::string cases[] = {
      "not json",
      claude_output("").substr(5),                                     // cut off
      R"({"result":42})",                                             // not a string
      R"({"type":"result"})",                                         // no result
      claude_output("All good, nothing to report"),                   // no tokens line
      claude_output("**Tokens:** 45.2k of 200k"),                     // no "/"
      claude_output("**Tokens:** lots / 200k"),                       // used unreadable
      claude_output("**Tokens:** 45k / \n| Category | Tokens |"),     // no size
  };
  for (const auto& output : cases) EXPECT_FALSE(parse_claude_context_output(output)) << output;
}

TEST(ContextReportTest, FiguresWithoutATableGiveNoCategories) {
  // The text after a second marker is not part of the figures.
  auto report = parse_claude_context_output(claude_output("x **Tokens:** 1k / 8k **Tokens:** 9 / 9\n"));
  ASSERT_TRUE(report);
  // The marker need not start its line, and the size ends where the second marker begins, so "8k"
  // is read and "9 / 9" is ignored.
  EXPECT_EQ(report->used, 1000u);
  EXPECT_EQ(report->size, 8000u);
  EXPECT_TRUE(report->categories.empty());
}

class RecordingAccounts final : public AgentAccounts {
 public:
  // Holds one agent:account line per usage request, which also shows when no request was made.
  std::vector<std::string> asked;
  std::optional<records::Usage> account_usage(records::HarnessId agent, std::string_view account) override {
    asked.push_back(std::string(records::harness_id_text(agent)) + ":" + std::string(account));
    records::Usage usage;
    usage.at = 7;
    usage.source = "refresh";
    return usage;
  }
  // Knows a single account, so a label can come back only for a chat on "work".
  std::optional<records::Account> find_account(records::HarnessId, std::string_view account) override {
    if (account != "work") return std::nullopt;
    records::Account found;
    found.label = "Work plan";
    return found;
  }
};

records::Session chat(std::string harness, std::optional<std::string> account = std::nullopt) {
  records::Session s;
  s.id = "c1";
  s.harness = std::move(harness);
  s.account = std::move(account);
  return s;
}

TEST(ContextReportTest, AccountLimitsOfTheChatsAccount) {
  RecordingAccounts accounts;
  AccountLimits plain = chat_account_limits(accounts, chat("codex"));
  AccountLimits work = chat_account_limits(accounts, chat("claude", "work"));
  AccountLimits unknown = chat_account_limits(accounts, chat("aider", "work"));
  // A chat without an account is asked for as "default". The "aider" chat leaves no line, as its
  // agent is unknown and no usage is requested.
  EXPECT_THAT(accounts.asked, ElementsAre("codex:default", "claude:work"));
  ASSERT_TRUE(plain.limits);
  EXPECT_EQ(plain.limits->get()["source"], "refresh");
  // Limits and label are independent: the usage is there although no account record was found for
  // a label.
  EXPECT_EQ(plain.account, std::nullopt);
  EXPECT_EQ(work.account, "Work plan");
  EXPECT_FALSE(unknown.limits);
  EXPECT_FALSE(unknown.account);
}

TEST(ContextReportTest, ReportBody) {
  auto report = parse_claude_context_output(claude_output(kReport));
  records::Session claude = chat("claude");
  claude.compacted = records::Compacted{90000, std::nullopt, 5};
  AccountLimits limits{records::JsonValue(nlohmann::ordered_json{{"at", 1}}), "Work plan"};

  // The threshold is the window less the autocompact buffer: 200000 - 45000 = 155000.
  EXPECT_EQ(base::compact_json(context_report_json(claude, report, limits)),
            R"({"categories":[{"name":"System prompt","tokens":3100},{"name":"Messages","tokens":1204},)"
            R"({"name":"Autocompact buffer","tokens":45000}],"autocompact_at":155000,"limits":{"at":1},)"
            R"("account":"Work plan","can_compact":true,"compacted":{"before":90000,"after":null,"at":5}})");
  // Without a report, limits or a compaction the keys stay in the body as null, and can_compact
  // depends on the agent: false here, true for claude and opencode.
  EXPECT_EQ(base::compact_json(context_report_json(chat("cursor"), std::nullopt, {})),
            R"({"categories":null,"autocompact_at":null,"limits":null,"account":null,"can_compact":false,)"
            R"("compacted":null})");

  struct Case {
    std::vector<ContextCategory> categories;
    // Kept as JSON so that null can stand in the table beside the numbers.
    nlohmann::ordered_json autocompact_at;
  };
  // The name is matched by its start, without regard to case. With 200000 as the window, 1 token
  // gives 199999, a buffer of 250000 stops at 0 instead of wrapping round, and of 10 and 20 only
  // the first is taken off.
  const Case cases[] = {
      {{{"Autocompact", 1}}, 199999},                                   // the word alone is long enough
      {{{"AUTOCOMPACT buffer", 250000}}, 0},                            // larger than the window
      {{{"autocompac", 1}, {"auto-compact", 1}}, nullptr},              // no such category
      {{{"autocompact a", 10}, {"autocompact b", 20}}, 199990},         // the first one counts
  };
  for (const auto& c : cases) {
    auto body = context_report_json(chat("opencode"), ContextReport{c.categories, 1, 200000}, {});
    EXPECT_EQ(body["autocompact_at"], c.autocompact_at) << c.categories.front().name;
    EXPECT_EQ(body["can_compact"], true);
  }
}

}  // namespace
}  // namespace lumo::store
