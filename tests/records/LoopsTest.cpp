/*
 * Checks the stored form of loops and the list operations that keep one loop per chat. The same
 * list is written compactly or indented, and the reader accepts objects as well as positional
 * arrays. Reading is all or nothing: a single bad loop fails the whole list. replace_chat_loop and
 * take_chat_loop change the given vector in place and return the loop they removed, if there was
 * one.
 */
#include "records/Loops.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

using lumo::testing::FailsContaining;
using lumo::testing::HasValue;
using lumo::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::Optional;
using Json = nlohmann::ordered_json;

// The times are in milliseconds and fit together: next_at is created plus every_ms, 1000 + 300000
// = 301000, and ends is seven days after created, 1000 + 604800000 = 604801000.
Loop sample_loop() {
  return {"/p", "s1", "check the build", 300000, 4, 1, 1000, 604801000, 301000, "agent"};
}

TEST(Loops, CompactAndIndentedForms) {
  Loop loop = sample_loop();
  // The writers return a result that can hold an error, so the text is compared through HasValue.
  EXPECT_THAT(
      write_loop_list_json({loop}),
      HasValue(std::string(R"([{"folder":"/p","sid":"s1","prompt":"check the build","every_ms":300000,)"
                           R"("times":4,"runs":1,"created":1000,"ends":604801000,"next_at":301000,)"
                           R"("by":"agent"}])")));
  // An absent times is written as null in both forms and not left out.
  loop.times.reset();
  EXPECT_THAT(write_loops_json({loop}), HasValue(std::string(R"([
  {
    "folder": "/p",
    "sid": "s1",
    "prompt": "check the build",
    "every_ms": 300000,
    "times": null,
    "runs": 1,
    "created": 1000,
    "ends": 604801000,
    "next_at": 301000,
    "by": "agent"
  }
])")));
  ASSIGN_OR_FAIL(auto list, write_loop_list_json({loop, sample_loop()}));
  ASSIGN_OR_FAIL(auto file, write_loops_json({loop, sample_loop()}));
  // The two forms may differ only in whitespace, so parsing them must give equal JSON.
  EXPECT_EQ(Json::parse(list), Json::parse(file));
  EXPECT_THAT(parse_loops_json(file), HasValue(std::vector<Loop>{loop, sample_loop()}));
  EXPECT_THAT(write_loop_list_json({}), HasValue(std::string("[]")));
}

TEST(Loops, MissingOptionalKeysAndTheArrayForm) {
  // Three keys may be missing: times reads as nullopt, runs as 0 and by as an empty string.
  // "Times" is an unknown key because names are case sensitive, so its 3 is dropped.
  ASSIGN_OR_FAIL(auto loops,
                 parse_loops_json(R"([{"folder": "/p", "sid": "s", "prompt": "go", "every_ms": 60000,
      "created": 1, "ends": 604800001, "next_at": 1, "Times": 3, "more": [{"x": null}]}])"));
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].times, std::nullopt);
  EXPECT_EQ(loops[0].runs, 0u);
  EXPECT_EQ(loops[0].by, "");
  EXPECT_THAT(write_loop_list_json(loops),
              HasValue(std::string(R"([{"folder":"/p","sid":"s","prompt":"go","every_ms":60000,"times":null,)"
                                   R"("runs":0,"created":1,"ends":604800001,"next_at":1,"by":""}])")));

  // In the array form only the last value, by, may be left out: nine or ten values are read, while
  // eight and eleven are refused. 4294967295 is the largest unsigned 32-bit value, and both times
  // and runs must hold it.
  ASSIGN_OR_FAIL(auto positional, parse_loops_json(R"([["/p", "s", "go", 60000, null, 2, 1, 604800001, 1],
                                      ["/p", "t", "go", 60000, 4294967295, 4294967295, 1, 2, 3, "you"]])"));
  EXPECT_EQ(positional[0].runs, 2u);
  EXPECT_EQ(positional[1].times, 4294967295u);
  EXPECT_EQ(positional[1].by, "you");
  EXPECT_THAT(parse_loops_json(R"([["/p", "s", "go", 60000, null, 0, 1, 2]])"),
              FailsContaining("invalid length 8, expected struct Loop with 10 elements"));
  EXPECT_THAT(parse_loops_json(R"([["/p", "s", "go", 60000, null, 0, 1, 2, 3, "you", 1]])"),
              FailsContaining("invalid length 11, expected struct Loop with 10 elements"));
}

TEST(Loops, RefusalsFailTheWholeList) {
  // Builds a list of a valid loop followed by one with a single member set to the given value. The
  // valid loop in front shows that nothing is returned from a partly readable list.
  auto with = [](const char* key, const Json& value) {
    Json loop = {{"folder", "/p"}, {"sid", "s"}, {"prompt", "go"}, {"every_ms", 60000},
                 {"created", 1},   {"ends", 2},  {"next_at", 3}};
    loop[key] = value;
    return Json::array({Json{{"folder", "/q"},
                             {"sid", "ok"},
                             {"prompt", "p"},
                             {"every_ms", 1},
                             {"created", 1},
                             {"ends", 2},
                             {"next_at", 3}},
                        loop})
        .dump();
  };
  struct Case {
    std::string text;
    const char* error;
  };
  // Leaving out runs or by is allowed, but an explicit null for either is refused; only times
  // takes null. Whole numbers written as floating point, such as 300000.0, are refused too. The
  // first row is one above the 32-bit limit.
  const Case cases[] = {
      {with("times", 4294967296ULL), R"("times": expected an unsigned 32-bit integer, found 4294967296)"},
      {with("runs", -1), R"("runs": expected an unsigned 32-bit integer, found -1)"},
      {with("runs", nullptr), R"("runs": expected an unsigned 32-bit integer, found null)"},
      {with("every_ms", 300000.0), R"("every_ms": expected an unsigned 64-bit integer, found 300000.0)"},
      {with("created", "1"), R"("created": expected an unsigned 64-bit integer)"},
      {with("ends", 1e3), R"("ends": expected an unsigned 64-bit integer)"},
      {with("next_at", true), R"("next_at": expected an unsigned 64-bit integer)"},
      {with("folder", nullptr), R"("folder": expected a string)"},
      {with("sid", 1), R"("sid": expected a string)"},
      {with("prompt", Json::array()), R"("prompt": expected a string)"},
      {with("by", nullptr), R"("by": expected a string)"},
      {R"([{"folder": "/p", "sid": "s", "prompt": "go", "every_ms": 1, "created": 1, "ends": 2}])",
       R"(missing field "next_at")"},
      {R"([{"sid": "s", "sid": "t"}])", R"(duplicate field "sid")"},
      {"[", "unexpected end of input"},
      {"[] []", "trailing characters"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_loops_json(c.text), FailsContaining(c.error)) << c.text;
  // The largest values of the 32-bit and 64-bit members are still accepted, so the limits are
  // inclusive.
  EXPECT_THAT(parse_loops_json(with("times", 4294967295ULL)), IsOk());
  EXPECT_THAT(parse_loops_json(with("every_ms", 18446744073709551615ULL)), IsOk());
}

TEST(Loops, AChatHasOneLoop) {
  std::vector<Loop> loops = {sample_loop(), sample_loop()};
  loops[1].sid = "s2";
  Loop fresh = sample_loop();
  fresh.prompt = "new";
  // The loop with sid "s1" is removed from the front and returned, and its replacement goes to the
  // end, leaving "s2", "s1". Code that holds an index into the list must not expect it to stay
  // valid.
  EXPECT_THAT(replace_chat_loop(loops, fresh), Optional(sample_loop()));
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[0].sid, "s2");
  EXPECT_EQ(loops[1].prompt, "new");
  Loop other = sample_loop();
  other.sid = "s3";
  // With no loop to replace, the new one is simply appended and nullopt is returned, which makes
  // three.
  EXPECT_EQ(replace_chat_loop(loops, other), std::nullopt);
  EXPECT_EQ(loops.size(), 3u);

  // Taking removes the loop, so a second call for the same chat finds nothing. The remaining loops
  // keep their order.
  EXPECT_THAT(take_chat_loop(loops, "s2"), Optional(::testing::Field(&Loop::sid, "s2")));
  EXPECT_EQ(take_chat_loop(loops, "s2"), std::nullopt);
  std::vector<std::string> sids;
  for (const auto& loop : loops)
    sids.push_back(loop.sid);
  EXPECT_THAT(sids, ElementsAre("s1", "s3"));
}

}  // namespace
}  // namespace lumo::records
