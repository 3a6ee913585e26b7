/*
 * Checks how a list of resume plans becomes JSON text and comes back, and how the list is kept to
 * one plan per chat. Writing gives indented objects, while reading takes objects or plain arrays
 * and refuses the text as a whole when one element is wrong. The list functions change the
 * caller's vector in place: replace_chat_plan drops the chat's old plans before adding the new
 * one, and take_chat_plan finds its plan by sid alone.
 */
#include "records/AutoResumes.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::records {
namespace {

using lumo::testing::FailsContaining;
using lumo::testing::HasValue;
using ::testing::Optional;

TEST(AutoResumes, IndentedFormAndReadBack) {
  // The second plan holds the largest 64-bit "at" and the largest 32-bit "tries", so the read-back
  // below fails if "at" passes through a double or either number through a signed type of its own
  // width.
  const std::vector<Plan> plans = {{"/p", "s1", "claude", "default", 1700000000000, 2},
                                   {"/q", "s2", "codex", "acc-1", 18446744073709551615ULL, 4294967295}};
  EXPECT_THAT(write_resume_json({plans[0]}), HasValue(std::string(R"([
  {
    "folder": "/p",
    "sid": "s1",
    "harness": "claude",
    "account": "default",
    "at": 1700000000000,
    "tries": 2
  }
])")));
  ASSIGN_OR_FAIL(auto text, write_resume_json(plans));
  EXPECT_THAT(parse_resume_json(text), HasValue(plans));
  EXPECT_THAT(write_resume_json({}), HasValue(std::string("[]")));
}

TEST(AutoResumes, Reading) {
  // Array elements go by position: 6 and 7 land in "at", and a sixth element, where there is one,
  // in "tries". The unknown key "note" is skipped.
  ASSIGN_OR_FAIL(auto plans, parse_resume_json(R"([{"folder": "/p", "sid": "s", "harness": "pi",
      "account": "default", "at": 5, "note": "x"}, ["/p", "t", "pi", "a", 6], ["/p", "u", "pi", "a", 7, 1]])"));
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(plans[0].tries, 0u);
  EXPECT_EQ(plans[1].at, 6u);
  EXPECT_EQ(plans[2].tries, 1u);
  ASSIGN_OR_FAIL(auto written, write_resume_json({plans[0]}));
  // A default filled in on reading is written out, so the text gains a "tries" key that its input
  // lacked.
  EXPECT_NE(written.find("\"at\": 5,\n    \"tries\": 0\n"), std::string::npos);

  struct Case {
    const char* text;
    const char* error;
  };
  // 1.7e12 is a whole number but is refused for its float form. 4294967296 is one more than 32
  // bits hold and must fail, not wrap to 0. Length errors name 6 elements although 5 are enough,
  // since "tries" may be left off.
  const Case cases[] = {
      {R"([{"folder": "/p", "sid": "s", "harness": "pi", "account": null, "at": 5}])",
       R"("account": expected a string, found null)"},
      {R"([{"folder": "/p", "sid": "s", "harness": "pi", "account": "a", "at": 1.7e12}])",
       R"("at": expected an unsigned 64-bit integer, found 1.7e12)"},
      {R"([{"folder": "/p", "sid": "s", "harness": "pi", "account": "a", "at": 1, "tries": 4294967296}])",
       R"("tries": expected an unsigned 32-bit integer)"},
      {R"([{"folder": "/p", "sid": "s", "harness": "pi", "account": "a", "at": 1, "tries": -1}])",
       R"("tries": expected an unsigned 32-bit integer)"},
      {R"([{"folder": 1, "sid": "s", "harness": "pi", "account": "a", "at": 1}])",
       R"("folder": expected a string)"},
      {R"([{"folder": "/p", "sid": [], "harness": "pi", "account": "a", "at": 1}])",
       R"("sid": expected a string)"},
      {R"([{"folder": "/p", "sid": "s", "harness": {}, "account": "a", "at": 1}])",
       R"("harness": expected a string)"},
      {R"([{"folder": "/p", "sid": "s", "harness": "pi", "account": "a"}])", R"(missing field "at")"},
      {R"([{"folder": "/p", "folder": "/p", "sid": "s", "harness": "pi", "account": "a", "at": 1}])",
       R"(duplicate field "folder")"},
      {R"([["/p", "s", "pi", "a"]])", "invalid length 4, expected struct Plan with 6 elements"},
      {R"([["/p", "s", "pi", "a", 1, 0, 0]])", "invalid length 7, expected struct Plan with 6 elements"},
      {R"([["/p", "s", "pi", "a", 1, 0]]])", "trailing characters"},
      {R"([["/p", "s", "pi", "a", 1, 0])", "unexpected end of input"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_resume_json(c.text), FailsContaining(c.error)) << c.text;
}

TEST(AutoResumes, OneEntryPerChat) {
  // A hand-edited file may hold two entries for one chat; both read, and the next entry added for
  // that chat removes both.
  ASSIGN_OR_FAIL(auto plans, parse_resume_json(R"([["/p", "s", "pi", "a", 1], ["/p", "t", "pi", "a", 2],
                                                   ["/p", "s", "pi", "a", 3]])"));
  ASSERT_EQ(plans.size(), 3u);
  // Both plans with sid "s" go, the first and the third, and the new one is put at the end, which
  // leaves "t" in front.
  replace_chat_plan(plans, {"/p", "s", "claude", "default", 9, 1});
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].sid, "t");
  EXPECT_EQ(plans[1], (Plan{"/p", "s", "claude", "default", 9, 1}));

  // Taking hands the plan back and erases it, so the second call for "t" finds nothing while the
  // other chat's plan stays.
  EXPECT_THAT(take_chat_plan(plans, "t"), Optional(Plan{"/p", "t", "pi", "a", 2, 0}));
  EXPECT_EQ(take_chat_plan(plans, "t"), std::nullopt);
  EXPECT_EQ(plans.size(), 1u);
}

}  // namespace
}  // namespace lumo::records
