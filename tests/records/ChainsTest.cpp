/*
 * Checks the JSON forms of chains and their steps, the errors for bad input, and the pruning of
 * old chains. The same records are written compactly by write_chain_list_json and indented by
 * write_chains_json, and parse_chains_json reads either one back to equal values. Refusal cases
 * start from a valid chain with one thing spoiled, so the error can be tied to that one change.
 * Reading is strict about kinds, duplicates and required keys, but lenient about unknown keys and
 * those with a default. Pruning works on the vector in place and is given the current time by its
 * caller.
 */
#include "records/Chains.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

using lumo::testing::FailsContaining;
using lumo::testing::FailsWith;
using lumo::testing::HasValue;
using lumo::testing::IsOk;
using Json = nlohmann::ordered_json;

// Sets each of the twelve step fields to something other than its default, so a key the writer
// loses or swaps shows up in the expected text.
ChainStep planned_step() {
  ChainStep step;
  step.agent = "claude";
  step.model = "opus";
  step.label = "Opus 4";
  step.effort = "high";
  step.part = "plan it";
  step.plan = true;
  step.helper = "hand the build to a helper";
  step.sid = "s1";
  step.status = "done";
  step.note = "plan is in PLAN.md";
  step.started = 1000;
  step.ended = 2000;
  return step;
}

// Pairs the filled step with one that has just an agent and a part, so one chain shows both the
// set and the absent form of the optional keys. "updated" is the largest 64-bit value, which a
// signed type or a double could not carry.
Chain full_chain() {
  ChainStep next;
  next.agent = "codex";
  next.part = "build it to the plan";
  return {"ch-1a2b3c4d",
          "/p",
          "plan and build",
          {planned_step(), next},
          1,
          "running",
          std::make_pair(std::string("done"), std::string("built")),
          1000,
          18446744073709551615ULL};
}

TEST(Chains, CompactAndIndentedForms) {
  Chain chain = full_chain();
  EXPECT_THAT(
      write_chain_list_json({chain}),
      HasValue(std::string(
          R"([{"id":"ch-1a2b3c4d","folder":"/p","job":"plan and build","steps":[)"
          R"({"agent":"claude","model":"opus","label":"Opus 4","effort":"high","part":"plan it","plan":true,)"
          R"("helper":"hand the build to a helper","sid":"s1","status":"done","note":"plan is in PLAN.md",)"
          R"("started":1000,"ended":2000},)"
          R"({"agent":"codex","model":null,"label":null,"effort":null,"part":"build it to the plan",)"
          R"("plan":false,"helper":null,"sid":null,"status":"","note":null,"started":0,"ended":0}],)"
          R"("current":1,"status":"running","pending":["done","built"],"created":1000,)"
          R"("updated":18446744073709551615}])")));
  // "current" stays 1 although one step is left; the writer puts the number out as it stands and
  // does not compare it with the length of "steps".
  chain.steps.resize(1);
  // Without a pending pair the key is still written, as null, where the compact form above shows a
  // two-element array.
  chain.pending.reset();
  EXPECT_THAT(write_chains_json({chain}), HasValue(std::string(R"([
  {
    "id": "ch-1a2b3c4d",
    "folder": "/p",
    "job": "plan and build",
    "steps": [
      {
        "agent": "claude",
        "model": "opus",
        "label": "Opus 4",
        "effort": "high",
        "part": "plan it",
        "plan": true,
        "helper": "hand the build to a helper",
        "sid": "s1",
        "status": "done",
        "note": "plan is in PLAN.md",
        "started": 1000,
        "ended": 2000
      }
    ],
    "current": 1,
    "status": "running",
    "pending": null,
    "created": 1000,
    "updated": 18446744073709551615
  }
])")));
}

TEST(Chains, CompactAndIndentedAgreeAndReadBack) {
  // The second chain covers the empty cases next to the full one: no steps, and no pending pair.
  const std::vector<Chain> list = {full_chain(), {"ch-2", "/q", "j", {}, 0, "done", std::nullopt, 5, 6}};
  ASSIGN_OR_FAIL(auto compact, write_chain_list_json(list));
  ASSIGN_OR_FAIL(auto pretty, write_chains_json(list));
  EXPECT_EQ(Json::parse(compact), Json::parse(pretty));  // ordered: key order counts
  // An empty step list stays on one line in both forms; the indented writer must not open a line
  // break inside the brackets.
  EXPECT_NE(compact.find(R"("steps":[],)"), std::string::npos);
  EXPECT_NE(pretty.find(R"("steps": [],)"), std::string::npos);
  // The indented text ends at the closing bracket, so a caller that wants a final newline has to
  // add it.
  EXPECT_NE(pretty.back(), '\n');
  EXPECT_THAT(parse_chains_json(pretty), HasValue(list));
  EXPECT_THAT(parse_chains_json(compact), HasValue(list));
  EXPECT_THAT(write_chains_json({}), HasValue(std::string("[]")));
}

TEST(Chains, MinimalRecordsTakeTheirDefaultsAndWriteEveryKey) {
  // "Plan" with a capital counts as an unknown key, so the step's plan flag keeps its default of
  // false. "updated" and "pending" are absent here and read as 0 and none.
  ASSIGN_OR_FAIL(auto chains, parse_chains_json(R"([{"id": "ch-1", "folder": "/p", "job": "j", "current": 0,
      "status": "done", "created": 7, "extra": {"kept": false},
      "steps": [{"agent": "pi", "part": "review", "Plan": true}]}])"));
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0].updated, 0u);
  EXPECT_EQ(chains[0].pending, std::nullopt);
  ChainStep expected;
  expected.agent = "pi";
  expected.part = "review";
  EXPECT_EQ(chains[0].steps, std::vector<ChainStep>{expected});
  // Unknown keys are not kept; every step key is written, the absent ones as null.
  EXPECT_THAT(
      write_chain_list_json(chains),
      HasValue(std::string(R"([{"id":"ch-1","folder":"/p","job":"j","steps":[{"agent":"pi","model":null,)"
                           R"("label":null,"effort":null,"part":"review","plan":false,"helper":null,)"
                           R"("sid":null,"status":"","note":null,"started":0,"ended":0}],"current":0,)"
                           R"("status":"done","pending":null,"created":7,"updated":0}])")));
}

TEST(Chains, ArrayForm) {
  // Trailing elements that have defaults may be left off: the step stops after "part", its fifth
  // element, and the chain after "created", its eighth, so 9 is "created" and not "updated".
  ASSIGN_OR_FAIL(auto chains, parse_chains_json(R"([["ch-1", "/p", "j", [["pi", null, null, null, "review"]],
      0, "running", ["blocked", "no key"], 9]])"));
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0].pending, std::make_pair(std::string("blocked"), std::string("no key")));
  EXPECT_EQ(chains[0].steps[0].part, "review");
  EXPECT_EQ(chains[0].created, 9u);

  struct Case {
    const char* text;
    const char* error;
  };
  // The chain needs at least 8 of its 9 elements and the step 5 of its 12, so 7 and 4 are too few,
  // and 10 and 13 are too many. The message gives the full count in both directions.
  const Case cases[] = {
      {R"([["ch-1", "/p", "j", [], 0, "running", null]])",
       "invalid length 7, expected struct Chain with 9 elements"},
      {R"([["ch-1", "/p", "j", [], 0, "running", null, 9, 10, 11]])",
       "invalid length 10, expected struct Chain with 9 elements"},
      {R"([["ch-1", "/p", "j", [["pi", null, null, null]], 0, "running", null, 9]])",
       "invalid length 4, expected struct ChainStep with 12 elements"},
      {R"([["ch-1", "/p", "j", [["pi", null, null, null, "r", false, null, null, "", null, 0, 0, 1]], 0, "running",
          null, 9]])",
       "invalid length 13, expected struct ChainStep with 12 elements"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_chains_json(c.text), FailsContaining(c.error)) << c.text;
}

// One key of a valid chain (or of its one step) replaced by `value`.
std::string chain_with(const char* key, const Json& value, bool in_step) {
  // The base chain is valid as it stands, and its step has just the two required keys, so the
  // replaced key is the one possible cause of an error.
  Json chain = {{"id", "ch-1"},           {"folder", "/p"}, {"job", "j"},
                {"steps", Json::array()}, {"current", 0},   {"status", "done"},
                {"pending", nullptr},     {"created", 1},   {"updated", 2}};
  Json step = {{"agent", "pi"}, {"part", "p"}};
  // A step key has to be set before the push, because push_back stores a copy of the step.
  if (in_step) step[key] = value;
  chain["steps"].push_back(step);
  // A chain key is replaced after the push. With "steps" set to an object first, push_back would
  // throw and the test would never reach the parser.
  if (!in_step) chain[key] = value;
  return Json::array({chain}).dump();
}

TEST(Chains, WrongKindsRefuseTheWholeList) {
  struct Case {
    const char* key;
    Json value;
    bool in_step;
    const char* error;
  };
  // "status" exists on both levels, and in_step tells which one is spoiled. 1.0 is refused because
  // dump keeps the ".0", which makes it a float. 18446744073709551615.0 is a double as well,
  // rounded to 2^64, and fails for the same reason. "pending" needs exactly two strings, so one,
  // three, or a number in second place all fail. Null is refused for "plan" and the step's
  // "status", which may be absent but not null.
  const Case cases[] = {
      {"id", nullptr, false, R"("id": expected a string, found null)"},
      {"folder", 1, false, R"("folder": expected a string)"},
      {"job", Json::array(), false, R"("job": expected a string)"},
      {"steps", Json::object(), false, R"("steps": expected an array)"},
      {"current", 1.0, false, R"("current": expected an unsigned 64-bit integer, found 1.0)"},
      {"current", -1, false, R"("current": expected an unsigned 64-bit integer, found -1)"},
      {"status", false, false, R"("status": expected a string)"},
      {"pending", Json::array({"done"}), false, R"("pending": expected a pair of strings)"},
      {"pending", Json::array({"done", "n", "x"}), false, R"("pending": expected a pair of strings)"},
      {"pending", Json::array({"done", 1}), false, R"("pending": expected a pair of strings)"},
      {"pending", "done", false, R"("pending": expected a pair of strings)"},
      {"created", "1", false, R"("created": expected an unsigned 64-bit integer)"},
      {"updated", nullptr, false, R"("updated": expected an unsigned 64-bit integer, found null)"},
      {"agent", 1, true, R"("agent": expected a string)"},
      {"model", 1, true, R"("model": expected a string)"},
      {"label", true, true, R"("label": expected a string)"},
      {"effort", Json::object(), true, R"("effort": expected a string)"},
      {"part", nullptr, true, R"("part": expected a string)"},
      {"plan", "true", true, R"("plan": expected true or false)"},
      {"plan", nullptr, true, R"("plan": expected true or false)"},
      {"helper", 0, true, R"("helper": expected a string)"},
      {"sid", 0, true, R"("sid": expected a string)"},
      {"status", nullptr, true, R"("status": expected a string)"},
      {"note", 0, true, R"("note": expected a string)"},
      {"started", 18446744073709551615.0, true, R"("started": expected an unsigned 64-bit integer)"},
      {"ended", -1, true, R"("ended": expected an unsigned 64-bit integer)"},
  };
  for (const auto& c : cases) {
    std::string text = chain_with(c.key, c.value, c.in_step);
    EXPECT_THAT(parse_chains_json(text), FailsContaining(c.error)) << text;
  }
  // Null for an optional step key is none.
  EXPECT_THAT(parse_chains_json(chain_with("note", nullptr, true)), IsOk());
}

TEST(Chains, ListLevelRefusals) {
  // Sets "job" to the value it already has, which gives the valid list unchanged.
  const std::string good = chain_with("job", "j", false);
  struct Case {
    std::string text;
    const char* error;
  };
  // A duplicate is refused even when both values are equal. Cutting two characters from the good
  // text removes the "}" of the chain and the "]" of the list, so the input ends inside the chain
  // object. A required key missing from a step fails the list just like one missing from the
  // chain.
  const Case cases[] = {
      {R"([{"id": "a", "id": "a", "folder": "/p", "job": "j", "steps": [], "current": 0, "status": "done",
          "created": 1}])",
       R"(duplicate field "id")"},
      {R"([{"id": "a", "folder": "/p", "job": "j", "steps": [], "current": 0, "status": "done"}])",
       R"(missing field "created")"},
      // The first missing key in key order is named.
      {R"([{"status": "done", "created": 1}])", R"(missing field "id")"},
      {R"([{"id": "a", "folder": "/p", "job": "j", "steps": [{"part": "p"}], "current": 0, "status": "done",
          "created": 1}])",
       R"(missing field "agent")"},
      {good + " x", "trailing characters"},
      {good.substr(0, good.size() - 2), "unexpected end of input"},
      {"{}", "expected an array, found an object"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_chains_json(c.text), FailsContaining(c.error)) << c.text;
  // Whitespace on both sides is accepted, unlike the "x" after the list above.
  EXPECT_THAT(parse_chains_json(" \n" + good + "\r\n\t"), IsOk());
  EXPECT_THAT(parse_chains_json("[]"), HasValue(std::vector<Chain>{}));
  EXPECT_THAT(parse_chains_json(""), FailsContaining("unexpected end of input"));
  // The position is where the object closes: in "[{}]" the "}" is column 3, the point at which
  // "id" can no longer follow.
  EXPECT_THAT(parse_chains_json("[{}]"), FailsWith(R"(missing field "id" at line 1, column 3)"));
}

TEST(Chains, PruneDropsOnlyFinishedChainsOlderThanSevenDays) {
  // Seven days are 604,800,000 ms, far less than this value, so the unsigned subtractions in the
  // table stay above zero.
  constexpr std::uint64_t now = 1'000'000'000'000;
  struct Case {
    const char* status;
    std::uint64_t created;
    std::uint64_t updated;
    bool kept;
  };
  // The limit itself is still kept: a chain exactly kChainKeepMs old stays, and one millisecond
  // more drops it. For a time after now, now minus that time would wrap to a huge age and drop the
  // chain, so the age has to stop at 0. "running" and "paused" survive even at time 0, but the
  // match is exact: "Running" and "" get no such protection and go by age.
  const Case cases[] = {
      {"done", now - kChainKeepMs, 0, true},
      {"done", now - kChainKeepMs - 1, 0, false},  // "updated" missing: "created" alone decides
      {"cancelled", now - kChainKeepMs - 1, now - 5, true},
      {"cancelled", now - 5, now - kChainKeepMs - 1, true},  // the later of the two counts
      {"done", now + 50'000, 0, true},                       // a time after now is 0 ms ago
      {"running", 0, 0, true},
      {"paused", 0, 0, true},
      {"Running", 0, 0, false},
      {"", 0, 0, false},
  };
  std::vector<Chain> chains;
  std::vector<std::string> expected;
  // The row number serves as the chain's id, so a wrong result names the rows that were kept or
  // lost.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Chain chain;
    chain.id = std::to_string(i);
    chain.status = cases[i].status;
    chain.created = cases[i].created;
    chain.updated = cases[i].updated;
    chains.push_back(chain);
    if (cases[i].kept) expected.push_back(chain.id);
  }
  prune_chains(chains, now);
  std::vector<std::string> ids;
  for (const auto& chain : chains)
    ids.push_back(chain.id);
  // Comparing the lists as they are also checks that the chains left over keep their order.
  EXPECT_EQ(ids, expected);
}

}  // namespace
}  // namespace lumo::records
