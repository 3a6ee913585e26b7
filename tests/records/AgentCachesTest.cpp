/*
 * Checks two small caches kept as flat JSON objects, and the rules for updating them. Context
 * window sizes are recorded under a key of agent, account and model and then applied to a list of
 * models, with Codex's own models file as a further source for Codex. The second cache maps a
 * model alias to the full name reported for it and holds for a single program version, stored
 * under "_cli". The record functions return whether there is something to write.
 */
#include "records/AgentCaches.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::records {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::HasValue;
using ::testing::ElementsAre;
using ::testing::Pair;

TEST(ContextWindows, FileForm) {
  // 18446744073709551615 is the largest unsigned 64-bit value. A double on the way would round it,
  // so getting the exact digits back shows that sizes stay integers.
  ContextWindows windows = {{"claude|default|", 200000}, {"codex|work|gpt-5", 18446744073709551615u}};
  std::string text = write_context_windows_json(windows);
  EXPECT_EQ(text, R"({"claude|default|":200000,"codex|work|gpt-5":18446744073709551615})");
  EXPECT_THAT(parse_context_windows_json(text), HasValue(windows));
  // A repeated key is no error here and the later value wins, unlike in the account list, where it
  // is refused.
  EXPECT_THAT(parse_context_windows_json(R"( {"k": 1, "k": 2} )"), HasValue(ContextWindows{{"k", 2}}));
  EXPECT_THAT(parse_context_windows_json("{}"), HasValue(ContextWindows{}));

  struct Case {
    const char* text;
    const char* error;
  };
  // Sizes must be written as plain digits: 1e3 is refused although it equals 1000. A bad number is
  // quoted in the message and placed one column past its end, so 200000.5 in columns 7 to 14 gives
  // column 15.
  const Case cases[] = {
      {R"({"k": 200000.5})",
       "\"k\": expected an unsigned 64-bit integer, found 200000.5 at line 1, column 15"},
      {R"({"k": -1})", "\"k\": expected an unsigned 64-bit integer, found -1 at line 1, column 9"},
      {R"({"k": "1"})", "\"k\": expected an unsigned 64-bit integer, found a string at line 1, column 9"},
      {R"({"k": 1e3})", "\"k\": expected an unsigned 64-bit integer, found 1e3 at line 1, column 10"},
      {R"([])", "expected an object, found an array at line 1, column 1"},
      {R"({"k": 1} 2)", "trailing characters at line 1, column 10"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_context_windows_json(c.text), FailsWith(c.error)) << c.text;
}

TEST(ContextWindows, RecordingWritesOnlyWhatChanged) {
  ContextWindows windows;
  std::string key = context_window_key(HarnessId::Claude, "work", "opus");
  EXPECT_EQ(key, "claude|work|opus");
  EXPECT_FALSE(record_context_window(windows, key, 0));
  EXPECT_TRUE(record_context_window(windows, key, 200000));
  // Recording the stored size again asks for no write. A different size replaces the old one under
  // the same key, so the map ends with one entry.
  EXPECT_FALSE(record_context_window(windows, key, 200000));
  EXPECT_TRUE(record_context_window(windows, key, 1000000));
  EXPECT_THAT(windows, ElementsAre(Pair("claude|work|opus", 1000000)));
  // An unset or empty account becomes "default", while an unset model leaves the last part empty.
  // That form is the entry the next test uses for an agent's default model.
  EXPECT_EQ(context_window_key(HarnessId::Gemini, std::nullopt, std::nullopt), "gemini|default|");
  EXPECT_EQ(context_window_key(HarnessId::Pi, "", "m"), "pi|default|m");
}

TEST(ContextWindows, AppliedToACatalogue) {
  ContextWindows windows = {
      {"claude|default|", 500}, {"claude|default|sonnet", 700}, {"codex|default|", 900}};
  std::vector<ModelInfo> models = {
      {.id = "sonnet"}, {.id = "opus", .is_default = true}, {.id = "haiku", .context = 5}};
  // opus may use "claude|default|" because is_default is set. haiku is an ordinary model without
  // an entry of its own, so it does not get the 500 and keeps the 5 it came with.
  apply_context_windows(models, windows, HarnessId::Claude, std::nullopt, {{"haiku", 11}});
  EXPECT_EQ(models[0].context, 700u);  // recorded for the model
  EXPECT_EQ(models[1].context, 500u);  // the default model: recorded with no model
  EXPECT_EQ(models[2].context, 5u);    // nothing for it: Codex's cache counts only for Codex

  std::vector<ModelInfo> codex = {{.id = "gpt-5"}, {.id = "o3", .is_default = true}, {.id = "x"}};
  // A recorded size beats Codex's cache: o3 takes 900 and not 1. gpt-5 has no recorded size, so
  // the cache fills it in. x is in neither and is not the default, so it stays unset.
  apply_context_windows(codex, windows, HarnessId::Codex, "default", {{"gpt-5", 258400}, {"o3", 1}});
  EXPECT_EQ(codex[0].context, 258400u);
  EXPECT_EQ(codex[1].context, 900u);
  EXPECT_EQ(codex[2].context, std::nullopt);
}

TEST(ContextWindows, CodexModelsCache) {
  // The size is the stated share of the window, 272000 * 95 / 100 = 258400, or the whole window
  // when no share is given; half of 1001 comes out as 500. "slug" is preferred to "id". An entry
  // without a name or a usable size is skipped on its own, and the result is in key order, not
  // file order.
  EXPECT_THAT(parse_codex_models_cache(R"({"fetched_at": "x", "models": [
      {"slug": "gpt-5", "id": "ignored", "context_window": 272000, "effective_context_window_percent": 95},
      {"id": "o3", "context_window": 200000},
      {"slug": "half", "context_window": 1001, "effective_context_window_percent": 50.0},
      {"slug": "no-window"}, {"slug": "bad", "context_window": -1}, 7, {"context_window": 5}]})"),
              ElementsAre(Pair("gpt-5", 258400), Pair("half", 500), Pair("o3", 200000)));
  // Text that is not JSON, or has the wrong shape, gives an empty map and no error.
  EXPECT_TRUE(parse_codex_models_cache("not json").empty());
  EXPECT_TRUE(parse_codex_models_cache(R"({"models": {}})").empty());
}

TEST(ClaudeResolved, EntriesNeverOutliveAVersionChange) {
  ASSIGN_OR_FAIL(auto resolved,
                 parse_claude_resolved_json(R"({"_cli":"2.0.1","default|opus":"claude-opus-4"})"));
  // The stored 2.0.1 differs from 2.1.0, so the map is emptied before the new entry goes in, and
  // "default|opus" is gone.
  EXPECT_TRUE(record_claude_resolved(resolved, std::nullopt, "sonnet", "2.1.0", "claude-sonnet-5"));
  EXPECT_THAT(resolved, ElementsAre(Pair("_cli", "2.1.0"), Pair("default|sonnet", "claude-sonnet-5")));
  // Same version: entries add up, and an unchanged report is still written.
  EXPECT_TRUE(record_claude_resolved(resolved, "work", "opus[1m]", "2.1.0", "claude-opus-5"));
  // An empty model is stored as "default". The "[1m]" suffix in the call above is dropped, so it
  // is filed under "work|opus".
  EXPECT_TRUE(record_claude_resolved(resolved, "work", "", "2.1.0", "claude-sonnet-5"));
  EXPECT_TRUE(record_claude_resolved(resolved, "work", "", "2.1.0", "claude-sonnet-5"));
  EXPECT_THAT(resolved,
              ElementsAre(Pair("_cli", "2.1.0"), Pair("default|sonnet", "claude-sonnet-5"),
                          Pair("work|default", "claude-sonnet-5"), Pair("work|opus", "claude-opus-5")));
  // Entries come out in key order; "_cli" leads because an underscore sorts before lower-case
  // letters.
  std::string text = write_claude_resolved_json(resolved);
  EXPECT_EQ(text, R"({"_cli":"2.1.0","default|sonnet":"claude-sonnet-5","work|default":"claude-sonnet-5",)"
                  R"("work|opus":"claude-opus-5"})");
  EXPECT_THAT(parse_claude_resolved_json(text), HasValue(resolved));
}

TEST(ClaudeResolved, OnlyAliasesAreRecorded) {
  ClaudeResolved resolved;
  // A full model name is not an alias, and an empty answer says nothing about one. Both calls
  // leave the map untouched, without even a "_cli".
  EXPECT_FALSE(record_claude_resolved(resolved, std::nullopt, "claude-opus-4-1", "2.1.0", "claude-opus-4-1"));
  EXPECT_FALSE(record_claude_resolved(resolved, std::nullopt, "opus", "2.1.0", ""));
  EXPECT_TRUE(resolved.empty());
  // "[1m]" alone leaves an empty alias, which is a result and differs from nullopt, meaning no
  // alias at all. The match is case-sensitive, so "Opus" is not one.
  EXPECT_EQ(claude_model_alias("fable[1m]"), "fable");
  EXPECT_EQ(claude_model_alias("[1m]"), "");
  EXPECT_EQ(claude_model_alias("Opus"), std::nullopt);
  // A missing "_cli" counts as another version: a map without it starts afresh.
  resolved = {{"x|opus", "old"}};
  EXPECT_TRUE(record_claude_resolved(resolved, std::nullopt, "haiku", "", "claude-haiku"));
  EXPECT_THAT(resolved, ElementsAre(Pair("_cli", ""), Pair("default|haiku", "claude-haiku")));
  EXPECT_THAT(parse_claude_resolved_json(R"({"_cli": 2})"),
              FailsWith("\"_cli\": expected a string, found 2 at line 1, column 11"));
}

}  // namespace
}  // namespace lumo::records
