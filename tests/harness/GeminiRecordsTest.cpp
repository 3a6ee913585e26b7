/*
 * Replays the lines of a Gemini chat file through fold_gemini_record and checks the chat summary
 * they add up to. The function changes one GeminiMeta in place, so the order of the lines matters:
 * a header comes first, then messages, and later lines can replace, drop, patch or reorder what
 * came before. fold_lines does the replay for all tests, while user_record and model_record build
 * the usual messages. The bodies setting decides whether the full text of a message survives the
 * fold.
 */
#include "harness/histories/GeminiRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo::harness {
namespace {

using records::GeminiMeta;

constexpr std::uint64_t kGeminiJune1At10 = 1748772000000;  // 2025-06-01T10:00:00Z
constexpr std::uint64_t kGeminiMinute = 60 * 1000;

const char* const kGeminiHeader =
    R"({"sessionId":"s-1","projectHash":"ab12","startTime":"2025-06-01T10:00:00.000Z","lastUpdated":"2025-06-01T10:00:00.000Z","kind":"main"})";

// Starts from an empty chat on every call and ends each line with a newline, as in a file. Bodies
// are dropped unless a test asks for them, so only the summary can be checked by default.
GeminiMeta fold_lines(const std::vector<std::string>& lines, GeminiBodies bodies = GeminiBodies::Drop) {
  GeminiMeta chat;
  for (const std::string& line : lines) fold_gemini_record(chat, line + "\n", bodies);
  return chat;
}

std::vector<std::string> message_ids(const GeminiMeta& chat) {
  std::vector<std::string> out;
  for (const auto& m : chat.messages) out.push_back(m.id);
  return out;
}

// The text is pasted into the JSON without escaping, so it must not contain quotes or backslashes.
// User content is a list of parts here and model content a plain string, which lets the tests
// cover both shapes.
std::string user_record(const char* id, const char* text, const char* at = "2025-06-01T10:01:00.000Z") {
  return std::string(R"({"id":")") + id + R"(","timestamp":")" + at + R"(","type":"user","content":[{"text":")" +
         text + R"("}]})";
}

std::string model_record(const char* id, const char* text, const char* at = "2025-06-01T10:02:00.000Z") {
  return std::string(R"({"id":")") + id + R"(","timestamp":")" + at + R"(","type":"gemini","content":")" + text +
         R"("})";
}

TEST(GeminiRecords, FoldsTheRecordsGeminiCliAppends) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> message_ids;
    std::uint64_t msg_count;
    std::string first_user;
    // The latest time seen, which never moves back. In the rewind to an unknown id all messages
    // go, yet the time stays at 10:01, when the dropped message was written.
    std::uint64_t updated_ms;
  };
  const Case cases[] = {
      {"plain chat", {kGeminiHeader, user_record("u1", "Explain the build"), model_record("g1", "CMake")}, {"u1", "g1"}, 2,
       "Explain the build", kGeminiJune1At10 + 2 * kGeminiMinute},
      {"a message appended again counts once, in its first place, the last record winning",
       {kGeminiHeader, user_record("u1", "Old words"), model_record("g1", "", "2025-06-01T10:02:00.000Z"), user_record("u2", "Next"),
        user_record("u1", "New words", "2025-06-01T10:01:00.000Z")},
       {"u1", "g1", "u2"}, 3, "New words", kGeminiJune1At10 + 2 * kGeminiMinute},
      {"a rewind drops the message and all after it",
       {kGeminiHeader, user_record("u1", "First"), model_record("g1", "a"), user_record("u2", "Second"), model_record("g2", "b"),
        R"({"$rewindTo":"u2"})", R"({"$set":{"lastUpdated":"2025-06-01T10:07:00.000Z"}})"},
       {"u1", "g1"}, 2, "First", kGeminiJune1At10 + 7 * kGeminiMinute},
      {"a rewind to an unknown id drops everything", {kGeminiHeader, user_record("u1", "First"), R"({"$rewindTo":"zz"})"}, {}, 0,
       "", kGeminiJune1At10 + kGeminiMinute},
      {"a rewound first request no longer names the chat",
       {kGeminiHeader, user_record("u1", "Wrong turn"), R"({"$rewindTo":"u1"})", user_record("u2", "Right turn")}, {"u2"}, 1,
       "Right turn", kGeminiJune1At10 + kGeminiMinute},
      {"$set messages replaces them all; an older $set does not move the time back",
       {kGeminiHeader, user_record("u1", "Gone"),
        R"({"$set":{"lastUpdated":"2025-06-01T10:09:00.000Z","messages":[{"id":"x","type":"user","content":"Kept"}]}})",
        R"({"$set":{"lastUpdated":"2025-06-01T10:03:00.000Z"}})"},
       {"x"}, 1, "Kept", kGeminiJune1At10 + 9 * kGeminiMinute},
      {"$patch removes, reorders and changes content",
       {kGeminiHeader, user_record("u1", "One"), model_record("g1", "a"), user_record("u2", "Two"),
        R"({"$patch":{"updates":[{"id":"u2","content":[{"text":"Two, edited"}]}],"removeIds":["u1"],"orderIds":["u2","g1"]}})"},
       {"u2", "g1"}, 2, "Two, edited", kGeminiJune1At10 + 2 * kGeminiMinute},
      {"info and error messages are kept but not counted",
       {kGeminiHeader, R"({"id":"i1","type":"info","content":"Switched model"})", user_record("u1", "Hi")}, {"i1", "u1"}, 1, "Hi",
       kGeminiJune1At10 + kGeminiMinute},
      {"a command or tagged text has no preview, a later request names the chat",
       {kGeminiHeader, user_record("u1", "/help"), user_record("u2", "Real question")}, {"u1", "u2"}, 2, "Real question",
       kGeminiJune1At10 + kGeminiMinute},
      {"a truncated last line and a line of garbage change nothing",
       {kGeminiHeader, user_record("u1", "Kept"), "not json", R"({"id":"u2","type":"us)"}, {"u1"}, 1, "Kept", kGeminiJune1At10 + kGeminiMinute},
  };
  for (const Case& c : cases) {
    const GeminiMeta chat = fold_lines(c.lines);
    // The same id and start time are expected in every case, even where a rewind has removed all
    // messages: those two come from the header and outlive the messages.
    EXPECT_EQ(chat.id, "s-1") << c.name;
    EXPECT_EQ(chat.created_ms, kGeminiJune1At10) << c.name;
    EXPECT_EQ(message_ids(chat), c.message_ids) << c.name;
    // Can be lower than the number of ids, since info messages stay in the list without being
    // counted. The "/help" request is the opposite case: it counts, giving 2, but does not name
    // the chat.
    EXPECT_EQ(chat.msg_count, c.msg_count) << c.name;
    EXPECT_EQ(chat.first_user, c.first_user) << c.name;
    EXPECT_EQ(chat.updated_ms, c.updated_ms) << c.name;
  }
}

// Two records share the id g1, so one message is left, holding the second record. The patch then
// finds the tool call by its id t1 and adds the result to it, while the name and arguments it does
// not mention are kept.
TEST(GeminiRecords, KeepsTheLastRecordOfEachMessageWithItsPatches) {
  const GeminiMeta chat = fold_lines(
      {kGeminiHeader,
       R"({"id":"g1","type":"gemini","content":"","toolCalls":[{"id":"t1","name":"ls","args":{}}]})",
       R"({"id":"g1","type":"gemini","content":"Done","toolCalls":[{"id":"t1","name":"ls","args":{}}]})",
       R"({"$patch":{"id":"g1","toolCalls":[{"id":"t1","result":[{"text":"a.txt"}]}]}})"},
      GeminiBodies::Keep);
  ASSERT_EQ(chat.messages.size(), 1u);
  // Compared as text, so the key order counts too: the patched "result" comes after the keys that
  // were already there.
  EXPECT_EQ(chat.messages[0].record,
            R"({"id":"g1","type":"gemini","content":"Done","toolCalls":[{"id":"t1","name":"ls","args":{},"result":[{"text":"a.txt"}]}]})");
  // Without the bodies only the id, the type and a user_record's text are kept.
  EXPECT_EQ(fold_lines({kGeminiHeader, user_record("u1", "Hi")}).messages[0].record, "");
}

TEST(GeminiRecords, ReadsTheHeaderAndBadBytes) {
  // A first line that is not JSON still closes the header, and the chat then has no id.
  EXPECT_EQ(fold_lines({"garbage", user_record("u1", "Hi")}).id, "");
  EXPECT_TRUE(fold_lines({"garbage"}).head);
  // Without a readable "lastUpdated" the update time is the start time.
  EXPECT_EQ(fold_lines({R"({"sessionId":"s","projectHash":"p","startTime":"2025-06-01T10:00:00Z","lastUpdated":3})"}).updated_ms,
            kGeminiJune1At10);
  // A stray byte costs only that character.
  const GeminiMeta bad = fold_lines({kGeminiHeader, std::string(R"({"id":"u1","type":"user","content":"caf)") + "\xE9" + R"( ok"})"});
  // The lone byte E9 is not valid UTF-8 and turns into the three bytes of the replacement
  // character U+FFFD. The blank and the "ok" after it survive, so the rest of the line is still
  // read.
  EXPECT_EQ(bad.first_user, "caf\xEF\xBF\xBD ok");
}

}  // namespace
}  // namespace lumo::harness
