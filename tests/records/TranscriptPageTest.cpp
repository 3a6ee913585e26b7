/*
 * Checks two JSON replies that carry transcript rows, the limits on page size, and the functions
 * that pick entries by kind, time and text. The replies are compared as whole strings, so key
 * order and number spelling are part of the check. The entry functions are given values of the
 * wrong type too and must answer no, or fall back, rather than fail.
 */
#include "records/TranscriptPage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace lumo::records {
namespace {

using Json = nlohmann::ordered_json;

TEST(TranscriptPage, Responses) {
  TranscriptPage page;
  EXPECT_EQ(transcript_page_response(page),
            R"({"rows":[],"start":0,"end":0,"gen":0,"has_before":false,"has_after":false,"reset":false})");
  page.rows = {Json::parse(R"({"kind":"user","text":"hi","ts":5,"o":120})"), Json::parse("[1,2]"), Json(7)};
  page.start = 120;
  page.end = 240;
  // Works out to 9007199254740991, or 2^53 - 1, and must come out as plain digits.
  page.gen = (std::uint64_t{0x1FFFFF} << 32) | 0xFFFFFFFF;
  page.has_before = true;
  page.reset = true;
  EXPECT_EQ(transcript_page_response(page),
            R"({"rows":[{"kind":"user","text":"hi","ts":5,"o":120},[1,2],7],"start":120,"end":240,)"
            R"("gen":9007199254740991,"has_before":true,"has_after":false,"reset":true})");

  TranscriptSince since;
  EXPECT_EQ(transcript_since_response(since),
            R"({"rows":[],"offset":0,"gen":0,"reset":false,"has_before":false})");
  since.rows = {Json::parse(R"({"kind":"agent","text":"Grüße","o":0})")};
  // Would turn into -1 if written through a signed 64-bit integer.
  since.offset = std::numeric_limits<std::uint64_t>::max();
  since.gen = 3;
  since.reset = true;
  since.has_before = true;
  EXPECT_EQ(transcript_since_response(since),
            R"({"rows":[{"kind":"agent","text":"Grüße","o":0}],"offset":18446744073709551615,"gen":3,)"
            R"("reset":true,"has_before":true})");
}

TEST(TranscriptPage, PageSize) {
  // Absent means 100; a given number is held between 1 and 1000, so 0 becomes 1 and 1001 becomes
  // 1000.
  const std::pair<std::optional<std::uint64_t>, std::uint64_t> cases[] = {
      {std::nullopt, 100}, {0, 1}, {1, 1}, {1000, 1000}, {1001, 1000}, {5000, 1000}};
  for (const auto& [n, size] : cases)
    EXPECT_EQ(transcript_page_size(n), size);
}

TEST(TranscriptPage, ConversationKinds) {
  struct Case {
    const char* entry;
    std::uint64_t limit;
    bool passes;
  };
  // The limit is exclusive: "ts" 5 passes under 6, but 6 does not. A "ts" of 1.5 or "9" passes
  // under limit 1, so it is not compared by its value but treated like a missing one. Kinds match
  // by exact case.
  const Case cases[] = {
      {R"({"kind":"user","ts":5})", 6, true},
      {R"({"kind":"user","ts":6})", 6, false},
      {R"({"kind":"screenshot","ts":0})", 1, true},
      {R"({"kind":"thought"})", 1, true},  // no "ts" counts as 0
      {R"({"kind":"thought"})", 0, false},
      {R"({"kind":"note","ts":-4})", 1, true},
      {R"({"kind":"note","ts":"9"})", 1, true},
      {R"({"kind":"note","ts":1.5})", 1, true},
      {R"({"kind":"said","ts":1})", 9, false},
      {R"({"kind":"User","ts":1})", 9, false},
      {R"({"kind":null,"ts":1})", 9, false},
      {R"({"ts":1})", 9, false},
      {R"(["user"])", 9, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transcript_entry_kind(Json::parse(c.entry), c.limit), c.passes) << c.entry;

  // A value built in memory with a signed "ts".
  Json built = {{"kind", "agent"}, {"ts", 7}};
  // nlohmann parses non-negative numbers as unsigned but stores the int literal 7 as signed, so
  // both storage types must be read.
  EXPECT_TRUE(transcript_entry_kind(built, 8));
  EXPECT_FALSE(transcript_entry_kind(built, 7));
}

TEST(TranscriptPage, TextPredicates) {
  struct Case {
    const char* entry;
    const char* kind;  // nullptr: no text
    const char* text;
  };
  // Trimming covers Unicode spaces too: U+00A0 in front and U+2003 behind are removed. Text that
  // is blank after trimming counts as no text.
  const Case cases[] = {
      {R"({"kind":"user","text":"  hello \n"})", "user", "hello"},
      {R"({"kind":"agent","text":"\u00a0done\u2003"})", "agent", "done"},
      {R"({"kind":"agent","text":"   "})", nullptr, nullptr},
      {R"({"kind":"agent","text":5})", nullptr, nullptr},
      {R"({"kind":"agent"})", nullptr, nullptr},
      {R"({"kind":"Agent","text":"x"})", nullptr, nullptr},
      {R"({"kind":"command","text":"x"})", nullptr, nullptr},
      {R"("user")", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Json entry = Json::parse(c.entry);
    auto got = transcript_entry_text(entry);
    // Both functions must agree: an entry passes here exactly when it yields text, so a blank
    // agent message is refused as well.
    EXPECT_EQ(is_user_or_agent_entry(entry), c.kind != nullptr) << c.entry;
    if (c.kind) {
      ASSERT_TRUE(got.has_value()) << c.entry;
      EXPECT_EQ(got->first, c.kind);
      EXPECT_EQ(got->second, c.text);
    } else {
      EXPECT_FALSE(got.has_value()) << c.entry;
    }
  }
}

}  // namespace
}  // namespace lumo::records
