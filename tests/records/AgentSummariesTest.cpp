/*
 * Checks session summaries for Claude, Codex, Gemini and pi in both directions between struct and
 * JSON. The writers give the keys in a fixed order; the readers also take older objects with fewer
 * keys, and arrays of values in member order. The readers work on JSON that is already parsed, so
 * syntax errors and repeated keys are settled before they start. A needed value that is missing or
 * of the wrong type gives an error, not a half-filled summary.
 */
#include "records/AgentSummaries.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

using lumo::testing::FailsContaining;
using lumo::testing::HasValue;
using json = nlohmann::ordered_json;

TEST(AgentSummaries, WrittenWithEveryKeyInOrder) {
  // The values follow member order. The two left off at the end, title_rank and sidechain, are
  // still written, with their defaults 0 and false.
  EXPECT_EQ(claude_meta_to_value({"Fix the build", 5, 2, "Fix the build please", "Done."}).dump(),
            R"({"title":"Fix the build","created_ms":5,"msg_count":2,"first_user":"Fix the build please",)"
            R"("last_agent":"Done.","title_rank":0,"sidechain":false})");
  // Without a model, usage or sub-agent, the three keys are there as null.
  EXPECT_EQ(codex_meta_to_value({.id = "c1", .cwd = "/p", .created_ms = 7}).dump(),
            R"({"id":"c1","cwd":"/p","created_ms":7,"model":null,"first_user":"","msg_count":0,"seen":false,)"
            R"("limits":null,"subagent":null})");
  // "messages" is written as [] when there are none.
  EXPECT_EQ(gemini_meta_to_value({"g", 1, 2, "hi", 3, true}).dump(),
            R"({"id":"g","created_ms":1,"updated_ms":2,"first_user":"hi","msg_count":3,"head":true,"messages":[]})");
  EXPECT_EQ(pi_meta_to_value({.id = "p", .model = "anthropic/opus", .bad = true}).dump(),
            R"({"id":"p","cwd":"","created_ms":0,"name":"","first_user":"","msg_count":0,)"
            R"("model":"anthropic/opus","head":false,"bad":true})");
}

TEST(AgentSummaries, FullRecordsReadBack) {
  // The empty sub-agent name must come back as an empty string and not as null; the comparison
  // fails if writing or reading merges the two. The usage sets only seven_day and at, so its unset
  // members make the round trip too.
  CodexMeta codex{"c", "/w", 1, "gpt-5", "do it", 4, true, Usage{.seven_day = Window{40.5, 99}, .at = 8}, ""};
  EXPECT_THAT(deserialize_codex_meta(codex_meta_to_value(codex)), HasValue(codex));
  ClaudeMeta claude{"t", 1, 2, "u", "a", 3, true};
  EXPECT_THAT(deserialize_claude_meta(claude_meta_to_value(claude)), HasValue(claude));
  // Each of the two messages leaves one text empty, so empty strings inside the list have to
  // survive as well.
  GeminiMeta gemini{"g", 1, 2, "u", 3, true, {{"m1", "user", "u", ""}, {"m2", "gemini", "", "{}"}}};
  EXPECT_THAT(deserialize_gemini_meta(gemini_meta_to_value(gemini)), HasValue(gemini));
  PiMeta pi{"p", "/w", 1, "n", "u", 2, std::nullopt, true, false};
  EXPECT_THAT(deserialize_pi_meta(pi_meta_to_value(pi)), HasValue(pi));
}

TEST(AgentSummaries, OlderFormsReadWithDefaults) {
  // Codex without "seen", "limits" and "subagent"; unknown keys skipped whatever they hold.
  EXPECT_THAT(
      deserialize_codex_meta(
          json::parse(R"({"id":"c","cwd":"/w","created_ms":1,"first_user":"u","msg_count":2,
                                       "extra":{"a":[1,{"b":null}]}})")),
      HasValue(CodexMeta{.id = "c", .cwd = "/w", .created_ms = 1, .first_user = "u", .msg_count = 2}));
  // "model", "head" and "bad" may be absent from an object, although the array form below cannot
  // stop before the model.
  EXPECT_THAT(deserialize_pi_meta(json::parse(
                  R"({"id":"p","cwd":"/w","created_ms":1,"name":"","first_user":"u","msg_count":2})")),
              HasValue(PiMeta{.id = "p", .cwd = "/w", .created_ms = 1, .first_user = "u", .msg_count = 2}));
  EXPECT_THAT(deserialize_gemini_meta(
                  json::parse(R"({"id":"g","created_ms":1,"updated_ms":1,"first_user":"","msg_count":0})")),
              HasValue(GeminiMeta{.id = "g", .created_ms = 1, .updated_ms = 1}));
}

TEST(AgentSummaries, AKeyGivenTwiceKeepsItsLaterValue) {
  // json::parse has already folded the two titles into one when the reader runs, so the later "b"
  // is all it sees. The account list differs: its parser starts from the text and refuses a
  // repeated key.
  EXPECT_THAT(
      deserialize_claude_meta(json::parse(R"({"title":"a","created_ms":1,"msg_count":1,"first_user":"",
                                        "last_agent":"","title":"b"})")),
      HasValue(ClaudeMeta{"b", 1, 1, "", ""}));
}

TEST(AgentSummaries, RefusedSummaries) {
  // A caller takes the empty summary for any of these.
  EXPECT_THAT(
      deserialize_claude_meta(json::parse(R"({"title":"t","created_ms":1,"msg_count":1,"first_user":""})")),
      FailsContaining("missing field \"last_agent\""));
  // A count of -1 is an error and is not wrapped round to a huge unsigned number.
  EXPECT_FALSE(
      deserialize_claude_meta(json::parse(R"({"title":"t","created_ms":1,"msg_count":-1,"first_user":"",
                                         "last_agent":""})")));
  // Each text departs from a good summary in one place: a fraction, a number in quotes, null for a
  // needed string, 1 for a boolean, or a top value that is neither object nor array. None is
  // converted to the nearest fitting value.
  const char* refused[] = {
      R"({"id":"g","created_ms":1.5,"updated_ms":1,"first_user":"","msg_count":0})",
      R"({"id":"g","created_ms":"1","updated_ms":1,"first_user":"","msg_count":0})",
      R"({"id":null,"created_ms":1,"updated_ms":1,"first_user":"","msg_count":0})",
      R"({"id":"g","created_ms":1,"updated_ms":1,"first_user":"","msg_count":0,"head":1})",
      R"("g")",
      R"(null)",
  };
  for (const char* text : refused)
    EXPECT_FALSE(deserialize_gemini_meta(json::parse(text))) << text;
  // "limits" must read as a Usage.
  EXPECT_FALSE(
      deserialize_codex_meta(json::parse(R"({"id":"c","cwd":"","created_ms":1,"first_user":"","msg_count":0,
                                        "limits":{"five_hour":null}})")));
}

TEST(AgentSummaries, ArrayForm) {
  // Codex needs its first six values ("model" among them, null allowed), pi its first seven.
  EXPECT_THAT(
      deserialize_codex_meta(json::parse(R"(["c","/w",1,null,"u",2])")),
      HasValue(CodexMeta{.id = "c", .cwd = "/w", .created_ms = 1, .first_user = "u", .msg_count = 2}));
  // One value short of the six needed. The message names all 9 members, not the least number
  // accepted.
  EXPECT_THAT(deserialize_codex_meta(json::parse(R"(["c","/w",1,null,"u"])")),
              FailsContaining("invalid length 5, expected struct CodexMeta with 9 elements"));
  // Seven values end at the model, so head and bad fall back to false.
  EXPECT_THAT(deserialize_pi_meta(json::parse(R"(["p","/w",1,"n","u",2,"m"])")),
              HasValue(PiMeta{"p", "/w", 1, "n", "u", 2, "m", false, false}));
  EXPECT_THAT(deserialize_pi_meta(json::parse(R"(["p","/w",1,"n","u",2])")),
              FailsContaining("invalid length 6, expected struct PiMeta with 9 elements"));
  // Too many values are refused as well: one with no member to go to is not skipped, unlike an
  // unknown key in an object.
  EXPECT_THAT(deserialize_gemini_meta(json::parse(R"(["g",1,2,"u",3,true,[],false])")),
              FailsContaining("invalid length 8, expected struct GeminiMeta with 7 elements"));
  // The five values up to last_agent are enough; title_rank and sidechain take their defaults.
  EXPECT_THAT(deserialize_claude_meta(json::parse(R"(["t",1,2,"u","a"])")),
              HasValue(ClaudeMeta{"t", 1, 2, "u", "a"}));
}

}  // namespace
}  // namespace lumo::records
