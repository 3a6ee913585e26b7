/*
 * Checks how Claude versions and model ids are read and compared, how the command line tool's
 * version is cached, how model limits and an account's cache file are looked up, and how error
 * texts are sorted. Most tests walk a table of inputs and expected results. The cache tests
 * instead pass in a probe that counts its calls and a clock moved by hand, so they can tell a
 * stored answer from a fresh one. The account test writes real files into a temporary folder and
 * reaches them through OneAccount.
 */
#include "harness/models/ClaudeVersions.h"

#include "FakeClock.h"
#include "TempDir.h"
#include "base/Capitalize.h"
#include "harness/accounts/AccountEnv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Versions are compared number by number, with any other text acting as a separator. When one list
// is the start of the other, the shorter is older: "2.1" gives 2, 1 and so comes before "2.1.0".
// The same rule puts "1.0.0-beta.3" after "1.0.0", because its list is 1, 0, 0, 3 and the word
// beta carries no weight.
TEST(ClaudeVersions, VersionOlderThanComparesNumberRuns) {
  struct Row {
    std::string_view a, b;
    bool older;
  };
  const Row rows[] = {
      {"2.1.273", "2.1.273", false},
      {"", "0", true},
      {"0", "", false},
      {"2.1", "2.1.0", true},
      {"2.1.9", "2.1.10", true},
      {"2.1.10", "2.1.9", false},
      {"1.0.0-beta.3", "1.0.0", false},
      {"1.0.0", "1.0.0-beta.3", true},
      {"v2", "2.0", true},
      {"no digits", "0.0.1", true},
      // A run too large for 64 bits counts as 0.
      {"99999999999999999999999", "1", true},
      {"2.1.280 (Claude Code)", "2.1.321", true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(version_older_than(row.a, row.b), row.older) << row.a << " vs " << row.b;
  EXPECT_THAT(version_numbers("1.0.0-beta.3"), ElementsAre(1, 0, 0, 3));
}

// The version has to be the first word of the output and start with a digit. Leading blanks are
// skipped, but a "v" or a product name in front gives no version, even though digits follow.
TEST(ClaudeVersions, VersionFromOutputTakesALeadingNumberWord) {
  struct Row {
    std::string_view output;
    std::optional<std::string> version;
  };
  const Row rows[] = {
      {"2.1.280 (Claude Code)\n", "2.1.280"},
      {"  2.1.349\n", "2.1.349"},
      {"Claude Code 2.1.280", std::nullopt},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"v2.1.0", std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(claude_version_from_output(row.output), row.version) << row.output;
}

TEST(ClaudeVersions, CliVersionProbesOncePerTenMinutesAndAfterForget) {
  testing::FakeClock clock;
  int probes = 0;
  // The probe captures this by reference, so assigning to it changes what the next probe finds
  // while an answer already cached stays as it was.
  std::optional<std::string> output = "2.1.280 (Claude Code)\n";
  ClaudeCliVersion cache(clock, [&] {
    ++probes;
    return output;
  });

  EXPECT_EQ(cache.claude_cli_version(), "2.1.280");
  output = "2.1.300 (Claude Code)\n";
  clock.advance(599s);
  EXPECT_EQ(cache.claude_cli_version(), "2.1.280");
  EXPECT_EQ(probes, 1);

  // This brings the total to exactly 600 seconds since the first probe, which is already enough
  // for a new one; at 599 seconds the old answer still stood.
  clock.advance(1s);
  EXPECT_EQ(cache.claude_cli_version(), "2.1.300");
  EXPECT_EQ(probes, 2);

  // A probe that finds no version is cached too.
  output = "Claude Code\n";
  cache.forget_claude_cli_version();
  EXPECT_EQ(cache.claude_cli_version(), std::nullopt);
  output = std::nullopt;
  EXPECT_EQ(cache.claude_cli_version(), std::nullopt);
  // The count is what proves the caching here. Both "Claude Code\n" and an empty output lead to no
  // version, so the two results above would look the same if the second call had probed again.
  EXPECT_EQ(probes, 3);
  output = "2.1.301\n";
  clock.advance(600s);
  EXPECT_EQ(cache.claude_cli_version(), "2.1.301");
  EXPECT_EQ(probes, 4);
}

TEST(ClaudeVersions, CallersDuringAProbeShareItsAnswer) {
  testing::FakeClock clock;
  std::atomic<int> probes = 0;
  std::mutex gate;
  // Taken before any caller starts, so the first probe blocks on the gate while it is still
  // running. That keeps it open long enough for other callers to arrive.
  std::unique_lock held(gate);
  ClaudeCliVersion cache(clock, [&]() -> std::optional<std::string> {
    ++probes;
    std::lock_guard wait(gate);
    return "2.1.5";
  });
  std::vector<std::thread> callers;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock. The elements are read only after the joins.
  std::vector<std::optional<std::string>> answers(4);
  for (std::size_t i = 0; i < answers.size(); ++i)
    callers.emplace_back([&, i] { answers[i] = cache.claude_cli_version(); });
  // Waits until a probe has really begun. Opening the gate earlier could let it finish before
  // another caller had a chance to overlap with it.
  while (probes.load() == 0)
    std::this_thread::yield();
  // Must come before the joins: the probe waits for this mutex and the callers wait for the probe,
  // so joining first would never return.
  held.unlock();
  for (auto& caller : callers)
    caller.join();
  // Holds however the threads are scheduled: a caller that comes too late to share the running
  // probe finds its answer cached, as the clock has not moved.
  EXPECT_EQ(probes.load(), 1);
  for (const auto& answer : answers)
    EXPECT_EQ(answer, "2.1.5");
}

// The piece after "claude-" is the family, whatever it is, so "claude-3-5-haiku" has the family
// "3" and the version 5. Short numbers then follow until the first piece that is not one, which is
// how the eight digits in "claude-opus-4-5-20251101" stay out of the version. Any number of "[1m]"
// endings is dropped first, in lower case only: with "[1M]" the last piece is "5[1M]" and the
// version stops at 4. An id without a version number does not parse.
TEST(ClaudeVersions, ParsesClaudeModelIds) {
  struct Row {
    std::string_view id;
    std::optional<ClaudeModelId> parsed;
  };
  const Row rows[] = {
      {"claude-opus-4-5-20251101", ClaudeModelId{"opus", {4, 5}}},
      {"claude-sonnet-4-5[1m]", ClaudeModelId{"sonnet", {4, 5}}},
      {"claude-sonnet-4-5[1m][1m]", ClaudeModelId{"sonnet", {4, 5}}},
      {"claude-fable-5-1", ClaudeModelId{"fable", {5, 1}}},
      {"claude-3-5-haiku", ClaudeModelId{"3", {5}}},
      {"claude-opus-4", ClaudeModelId{"opus", {4}}},
      {"claude-opus-+4-1", ClaudeModelId{"opus", {4, 1}}},
      // Nothing after the first piece that is not a short number counts.
      {"claude-opus-4--5", ClaudeModelId{"opus", {4}}},
      {"claude-opus-4-x-5", ClaudeModelId{"opus", {4}}},
      {"opus", std::nullopt},
      {"claude-opus", std::nullopt},
      {"claude-opus-", std::nullopt},
      {"claude-opus-latest", std::nullopt},
      {"claude-opus-20251101", std::nullopt},
      {"Claude-opus-4-5", std::nullopt},
      {"claude-opus-4-5[1M]", ClaudeModelId{"opus", {4}}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(parse_claude_model_id(row.id), row.parsed) << row.id;
}

// False means "not known to be older", which covers equal versions, different families and ids
// that do not parse. Numbers compare by value, so 4-5 is older than 4-10, and a trailing date
// makes no difference.
TEST(ClaudeVersions, ClaudeModelOlderNeedsTheSameFamily) {
  struct Row {
    std::string_view a, b;
    bool older;
  };
  const Row rows[] = {
      {"claude-opus-4", "claude-opus-4-1", true},
      {"claude-opus-4-1", "claude-opus-4", false},
      {"claude-opus-4-5", "claude-opus-4-5-20251101", false},
      {"claude-opus-4-5", "claude-opus-4-10", true},
      {"claude-opus-4-5", "claude-sonnet-4-6", false},
      {"opus", "claude-opus-4-6", false},
      {"claude-opus-4-5[1m]", "claude-opus-4-6", true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(claude_model_older(row.a, row.b), row.older) << row.a << " vs " << row.b;
}

// Surrounding blanks are ignored when looking for the "claude-fable-" prefix, yet text without it
// comes back untouched, blanks included. The closing hyphen is part of the prefix, so
// "claude-fable" is no match.
TEST(ClaudeVersions, FableAliasAndCapitalizeFirst) {
  EXPECT_EQ(fable_model_alias("claude-fable-"), "fable");
  EXPECT_EQ(fable_model_alias("  claude-fable-5-1 \n"), "fable");
  EXPECT_EQ(fable_model_alias("claude-fable"), "claude-fable");
  EXPECT_EQ(fable_model_alias(" claude-opus-4 "), " claude-opus-4 ");
  EXPECT_EQ(fable_model_alias("Claude-fable-5"), "Claude-fable-5");

  EXPECT_EQ(base::capitalize_first(""), "");
  EXPECT_EQ(base::capitalize_first("opus"), "Opus");
  EXPECT_EQ(base::capitalize_first("Opus 4.5"), "Opus 4.5");
  EXPECT_EQ(base::capitalize_first("\xC3\x9F" "ig"), "SSig");          // ß has a two-letter upper case
  EXPECT_EQ(base::capitalize_first("\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // only the first é
  EXPECT_EQ(base::capitalize_first("4.5 opus"), "4.5 opus");
  EXPECT_EQ(base::capitalize_first("\xFFopus"), "\xFFopus");
}

TEST(ClaudeVersions, ModelIdBaseWalksPathsThenTheBareId) {
  // The four values differ, so a result shows which entry the lookup stopped at.
  const ModelLimits outer{1, 10, true}, inner{2, 20, false}, bare_path{3, 30, true}, bare_id{4, 40, false};
  PublicModelLimits all;
  all.by_path = {{"router/inner/model", outer}, {"inner/model", inner}, {"model", bare_path}};
  all.by_id = {{"model", bare_id}};

  // Each lookup in the order they are tried, removing the entry found so the next one shows.
  PublicModelLimits limits = all;
  EXPECT_EQ(model_id_base(limits, "router/inner/model"), outer);
  limits.by_path.erase("router/inner/model");
  EXPECT_EQ(model_id_base(limits, "router/inner/model"), inner);
  limits.by_path.erase("inner/model");
  EXPECT_EQ(model_id_base(limits, "router/inner/model"), bare_path);
  limits.by_path.erase("model");
  // Keeps the path table from being empty, so this step shows the bare id being reached after the
  // paths have failed. It also shows that "other/model" is not taken for "router/inner/model"
  // merely because their last parts agree.
  limits.by_path.emplace("other/model", outer);
  EXPECT_EQ(model_id_base(limits, "router/inner/model[1m][1m]"), bare_id);
  EXPECT_EQ(model_id_base(limits, "router/inner/other"), std::nullopt);

  // An empty first table sends the lookup straight to the bare id.
  PublicModelLimits by_id_only;
  by_id_only.by_id = {{"claude-opus-4-5", bare_id}};
  EXPECT_EQ(model_id_base(by_id_only, "anthropic/claude-opus-4-5[1m]"), bare_id);
  EXPECT_EQ(model_id_base(PublicModelLimits{}, "claude-opus-4-5"), std::nullopt);
}

// An account lookup that knows a single Claude account. It never offers a home folder or variables
// of its own, so the account's folder can be learned only from the record's home field.
class OneAccount final : public AccountLookup {
 public:
  explicit OneAccount(records::Account account) : m_account(std::move(account)) {}
  platform::EnvPairs account_agent_env(std::string_view, std::optional<std::string_view>) const override {
    return {};
  }
  std::vector<records::Account> harness_accounts(records::HarnessId) const override { return {m_account}; }
  std::optional<records::Account> find_account(records::HarnessId agent, std::string_view name) const override {
    if (agent != records::HarnessId::Claude || name != m_account.name) return std::nullopt;
    return m_account;
  }
  std::optional<std::filesystem::path> harness_home_dir(records::HarnessId, std::string_view) const override {
    return std::nullopt;
  }

 private:
  records::Account m_account;
};

TEST(ClaudeVersions, ReadsTheAccountCacheOfTheNamedAccount) {
  testing::TempDir dir;
  testing::FakeClock clock;
  const auto home = dir / "home";
  const auto work = dir / "work";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(work);
  // The two files hold different keys, so the value read back tells which folder it came from.
  testing::write_text(home / ".claude.json", R"({"oauthAccount":{"organizationType":"claude_max"}})");
  testing::write_text(work / ".claude.json", R"({"additionalModelOptionsCache":[]})");

  records::Account work_account;
  work_account.harness = "claude";
  work_account.name = "work";
  work_account.home = work.string();
  const OneAccount accounts(work_account);

  EXPECT_EQ(read_claude_account_cache(accounts, "work", home, clock),
            nlohmann::ordered_json::parse(R"({"additionalModelOptionsCache":[]})"));
  // An unknown account, and the default one without a folder of its own, read the user's home.
  EXPECT_EQ(read_claude_account_cache(accounts, "gone", home, clock).at("/oauthAccount/organizationType"_json_pointer),
            "claude_max");
  const NoAccounts none;
  EXPECT_EQ(read_claude_account_cache(none, std::nullopt, home, clock)["oauthAccount"]["organizationType"],
            "claude_max");

  // No home, a missing file and text that is not JSON all give null.
  EXPECT_TRUE(read_claude_account_cache(none, std::nullopt, std::nullopt, clock).is_null());
  EXPECT_TRUE(read_claude_account_cache(none, std::nullopt, dir / "nowhere", clock).is_null());
  // Cuts the JSON off after a key, in a file that was read successfully above. The clock has not
  // been advanced since, so the null below also shows that the earlier content is not served
  // again.
  testing::write_text(home / ".claude.json", "{\"oauthAccount\": ");
  EXPECT_TRUE(read_claude_account_cache(none, std::nullopt, home, clock).is_null());
}

TEST(ClaudeVersions, ErrorTextsMatchInAnyCase) {
  struct Row {
    std::string_view text;
    bool needs_update, session_in_use, model_unavailable;
  };
  const Row rows[] = {
      {"Please run CLAUDE UPDATE to continue", true, false, false},
      {"Update Claude Code to use this model", true, false, false},
      {"A newer version of Claude Code is required", true, false, false},
      {"This version does not support this model", true, false, false},
      {"error: CLAUDE_CODE_VERSION_TOO_OLD", true, false, false},
      {"This model requires Claude Code 2.1.300", true, false, false},
      {"Requires Claude Code 2.1.300", false, false, false},
      {"Update Claude Code. Not logged in: please run /login", false, false, false},
      {"Session ID 1234 is already in use", false, true, false},
      {"Port already in use", false, false, false},
      {"There's an issue with the selected model (claude-x). It may not exist or you may not have access to it",
       false, false, true},
      {"The model may not exist or you may not have access", false, false, true},
      {"", false, false, false},
  };
  // Every text goes through all three checks, so a phrase meant for one must not set off another.
  // Near misses matter as much as hits: "Requires Claude Code 2.1.300" needs "This model" in front
  // to ask for an update, a port in use is no session, and a login problem outweighs the words
  // "Update Claude Code".
  for (const Row& row : rows) {
    EXPECT_EQ(claude_error_needs_update(row.text), row.needs_update) << row.text;
    EXPECT_EQ(claude_error_session_in_use(row.text), row.session_in_use) << row.text;
    EXPECT_EQ(claude_error_model_unavailable(row.text), row.model_unavailable) << row.text;
  }
}

}  // namespace
}  // namespace lumo::harness
