#include "harness/GeminiRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo::harness {
namespace {

using records::GeminiMeta;

constexpr std::uint64_t kJune1At10 = 1748772000000;  // 2025-06-01T10:00:00Z
constexpr std::uint64_t kMinute = 60 * 1000;

const char* const kHeader =
    R"({"sessionId":"s-1","projectHash":"ab12","startTime":"2025-06-01T10:00:00.000Z","lastUpdated":"2025-06-01T10:00:00.000Z","kind":"main"})";

GeminiMeta fold(const std::vector<std::string>& lines, GeminiBodies bodies = GeminiBodies::Drop) {
  GeminiMeta chat;
  for (const std::string& line : lines) fold_gemini_record(chat, line + "\n", bodies);
  return chat;
}

std::vector<std::string> ids(const GeminiMeta& chat) {
  std::vector<std::string> out;
  for (const auto& m : chat.messages) out.push_back(m.id);
  return out;
}

std::string user(const char* id, const char* text, const char* at = "2025-06-01T10:01:00.000Z") {
  return std::string(R"({"id":")") + id + R"(","timestamp":")" + at + R"(","type":"user","content":[{"text":")" +
         text + R"("}]})";
}

std::string model(const char* id, const char* text, const char* at = "2025-06-01T10:02:00.000Z") {
  return std::string(R"({"id":")") + id + R"(","timestamp":")" + at + R"(","type":"gemini","content":")" + text +
         R"("})";
}

TEST(GeminiRecords, FoldsTheRecordsGeminiCliAppends) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> ids;
    std::uint64_t msg_count;
    std::string first_user;
    std::uint64_t updated_ms;
  };
  const Case cases[] = {
      {"plain chat", {kHeader, user("u1", "Explain the build"), model("g1", "CMake")}, {"u1", "g1"}, 2,
       "Explain the build", kJune1At10 + 2 * kMinute},
      {"a message appended again counts once, in its first place, the last record winning",
       {kHeader, user("u1", "Old words"), model("g1", "", "2025-06-01T10:02:00.000Z"), user("u2", "Next"),
        user("u1", "New words", "2025-06-01T10:01:00.000Z")},
       {"u1", "g1", "u2"}, 3, "New words", kJune1At10 + 2 * kMinute},
      {"a rewind drops the message and all after it",
       {kHeader, user("u1", "First"), model("g1", "a"), user("u2", "Second"), model("g2", "b"),
        R"({"$rewindTo":"u2"})", R"({"$set":{"lastUpdated":"2025-06-01T10:07:00.000Z"}})"},
       {"u1", "g1"}, 2, "First", kJune1At10 + 7 * kMinute},
      {"a rewind to an unknown id drops everything", {kHeader, user("u1", "First"), R"({"$rewindTo":"zz"})"}, {}, 0,
       "", kJune1At10 + kMinute},
      {"a rewound first request no longer names the chat",
       {kHeader, user("u1", "Wrong turn"), R"({"$rewindTo":"u1"})", user("u2", "Right turn")}, {"u2"}, 1,
       "Right turn", kJune1At10 + kMinute},
      {"$set messages replaces them all; an older $set does not move the time back",
       {kHeader, user("u1", "Gone"),
        R"({"$set":{"lastUpdated":"2025-06-01T10:09:00.000Z","messages":[{"id":"x","type":"user","content":"Kept"}]}})",
        R"({"$set":{"lastUpdated":"2025-06-01T10:03:00.000Z"}})"},
       {"x"}, 1, "Kept", kJune1At10 + 9 * kMinute},
      {"$patch removes, reorders and changes content",
       {kHeader, user("u1", "One"), model("g1", "a"), user("u2", "Two"),
        R"({"$patch":{"updates":[{"id":"u2","content":[{"text":"Two, edited"}]}],"removeIds":["u1"],"orderIds":["u2","g1"]}})"},
       {"u2", "g1"}, 2, "Two, edited", kJune1At10 + 2 * kMinute},
      {"info and error messages are kept but not counted",
       {kHeader, R"({"id":"i1","type":"info","content":"Switched model"})", user("u1", "Hi")}, {"i1", "u1"}, 1, "Hi",
       kJune1At10 + kMinute},
      {"a command or tagged text has no preview, a later request names the chat",
       {kHeader, user("u1", "/help"), user("u2", "Real question")}, {"u1", "u2"}, 2, "Real question",
       kJune1At10 + kMinute},
      {"a truncated last line and a line of garbage change nothing",
       {kHeader, user("u1", "Kept"), "not json", R"({"id":"u2","type":"us)"}, {"u1"}, 1, "Kept", kJune1At10 + kMinute},
  };
  for (const Case& c : cases) {
    const GeminiMeta chat = fold(c.lines);
    EXPECT_EQ(chat.id, "s-1") << c.name;
    EXPECT_EQ(chat.created_ms, kJune1At10) << c.name;
    EXPECT_EQ(ids(chat), c.ids) << c.name;
    EXPECT_EQ(chat.msg_count, c.msg_count) << c.name;
    EXPECT_EQ(chat.first_user, c.first_user) << c.name;
    EXPECT_EQ(chat.updated_ms, c.updated_ms) << c.name;
  }
}

TEST(GeminiRecords, KeepsTheLastRecordOfEachMessageWithItsPatches) {
  const GeminiMeta chat = fold(
      {kHeader,
       R"({"id":"g1","type":"gemini","content":"","toolCalls":[{"id":"t1","name":"ls","args":{}}]})",
       R"({"id":"g1","type":"gemini","content":"Done","toolCalls":[{"id":"t1","name":"ls","args":{}}]})",
       R"({"$patch":{"id":"g1","toolCalls":[{"id":"t1","result":[{"text":"a.txt"}]}]}})"},
      GeminiBodies::Keep);
  ASSERT_EQ(chat.messages.size(), 1u);
  EXPECT_EQ(chat.messages[0].record,
            R"({"id":"g1","type":"gemini","content":"Done","toolCalls":[{"id":"t1","name":"ls","args":{},"result":[{"text":"a.txt"}]}]})");
  // Without the bodies only the id, the type and a user's text are kept.
  EXPECT_EQ(fold({kHeader, user("u1", "Hi")}).messages[0].record, "");
}

TEST(GeminiRecords, ReadsTheHeaderAndBadBytes) {
  // A first line that is not JSON still closes the header, and the chat then has no id.
  EXPECT_EQ(fold({"garbage", user("u1", "Hi")}).id, "");
  EXPECT_TRUE(fold({"garbage"}).head);
  // Without a readable "lastUpdated" the update time is the start time.
  EXPECT_EQ(fold({R"({"sessionId":"s","projectHash":"p","startTime":"2025-06-01T10:00:00Z","lastUpdated":3})"}).updated_ms,
            kJune1At10);
  // A stray byte costs only that character.
  const GeminiMeta bad = fold({kHeader, std::string(R"({"id":"u1","type":"user","content":"caf)") + "\xE9" + R"( ok"})"});
  EXPECT_EQ(bad.first_user, "caf\xEF\xBF\xBD ok");
}

}  // namespace
}  // namespace lumo::harness
