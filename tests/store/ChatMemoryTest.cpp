/*
 * Checks a chat's memory.md, which holds one SUMMARY line followed by a line for each note, and
 * the text that asks the agent to write or shorten that memory. Summaries and notes pass through
 * the same folding of white space, which keeps each on one line. The last test covers the chat's
 * "about" text, kept in its record and, for each change, as a line in about.jsonl.
 */
#include "store/ChatMemory.h"

#include "StoreFixture.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace lumo::store {
namespace {

using ::testing::HasSubstr;
using testing::read_text;
using ::testing::StartsWith;
using testing::write_text;

class ChatMemoryTest : public StoreTest {
 protected:
  void SetUp() override { make_chat("s"); }
};

TEST_F(ChatMemoryTest, SummaryReplacesNotesAppend) {
  EXPECT_FALSE(session_memory_exists(data, folder, "s"));
  EXPECT_EQ(read_session_memory(data, folder, "s"), "");
  // A note of nothing but white space is dropped before the file is created.
  append_session_memory(data, folder, "s", " \n\t ");
  EXPECT_FALSE(session_memory_exists(data, folder, "s"));

  append_session_memory(data, folder, "s", "first\nnote");
  // Replaces the whole file, so "first note" is gone from the text read below; only notes appended
  // later follow the summary.
  write_session_memory(data, folder, "s", "a\n  b\tc");
  append_session_memory(data, folder, "s", "later  one");
  EXPECT_TRUE(session_memory_exists(data, folder, "s"));
  EXPECT_EQ(read_session_memory(data, folder, "s"), "SUMMARY: a b c\n- later one\n");
  // Unlike a blank note, an empty summary is written and clears what was there.
  write_session_memory(data, folder, "s", "");
  EXPECT_EQ(read_session_memory(data, folder, "s"), "SUMMARY: \n");

  // The byte 0xff can't occur in UTF-8, and one such byte makes the whole memory read as empty.
  write_text(chat_dir("s") / "memory.md", "bad \xff");
  EXPECT_EQ(read_session_memory(data, folder, "s"), "");
  EXPECT_EQ(read_session_memory(data, folder, ".."), "");
}

// A note cut short by a full disk stays the only one lost: the next note starts a line of its own
// instead of being glued onto the cut one.
TEST_F(ChatMemoryTest, ANoteAfterOneCutShortHasItsOwnLine) {
  write_text(chat_dir("s") / "memory.md", "SUMMARY: a\n- cut sh");
  append_session_memory(data, folder, "s", "next note");
  EXPECT_EQ(read_session_memory(data, folder, "s"), "SUMMARY: a\n- cut sh\n- next note\n");
}

TEST_F(ChatMemoryTest, SingleLineText) {
  // The no-break space and the ideographic space count as white space too; a mixed run such as
  // "\r\n " becomes one space.
  EXPECT_EQ(single_line_text("  a\r\n b\u00a0\u3000c  "), "a b c");
  EXPECT_EQ(single_line_text("caf\u00e9 \u00e9t\u00e9"), "caf\u00e9 \u00e9t\u00e9");
  EXPECT_EQ(single_line_text(""), "");
}

TEST_F(ChatMemoryTest, MemoryRequest) {
  EXPECT_EQ(memory_request_note(data, false, false, ""), std::nullopt);
  EXPECT_THAT(memory_request_note(data, false, true, "").value_or(""),
              StartsWith("(Lumo also asks, this once: this chat has no voice memory yet."));

  std::string thirty;
  for (int i = 0; i < 30; ++i)
    thirty += "- n\n";
  EXPECT_EQ(memory_request_note(data, true, true, thirty), std::nullopt);
  // Thirty notes ask for nothing, the 31st does. The line feed in front is not quoted: "- n"
  // follows "<<<" directly.
  auto grown = memory_request_note(data, true, false, "\n" + thirty + "- n\n");
  ASSERT_TRUE(grown);
  EXPECT_THAT(
      *grown,
      StartsWith("(Lumo also asks, this once: this chat's voice memory has grown. Here it is:\n<<<\n- n\n"));
  EXPECT_THAT(*grown, HasSubstr("- n\n>>>\nAt the very end of your reply"));

  // Characters, not bytes, count against the limit.
  const std::string at_limit = thirty + std::string(16'000 - thirty.size(), 'x');
  // The thirty notes take 30 * 4 = 120 characters and the filling 15'880, which makes 16'000:
  // still within the limit, while one more asks.
  EXPECT_EQ(memory_request_note(data, true, false, at_limit), std::nullopt);
  EXPECT_TRUE(memory_request_note(data, true, false, at_limit + "x"));
  std::string wide;
  for (int i = 0; i < 16'000; ++i)
    wide += "\u00e9";
  // These 16'000 characters take 32'000 bytes, so a count of bytes would ask here.
  EXPECT_EQ(memory_request_note(data, true, false, wide), std::nullopt);

  // With this setting on, the limit falls from 16'000 to 10'000 characters.
  ASSERT_TRUE(data.write_config_value("voice_mega", true));
  EXPECT_TRUE(memory_request_note(data, true, false, std::string(10'001, 'x')));
  EXPECT_EQ(memory_request_note(data, true, false, std::string(10'000, 'x')), std::nullopt);
}

TEST_F(ChatMemoryTest, AboutChangesAreRecordedOnce) {
  EXPECT_TRUE(record_chat_about(data, folder, "s", "  Fixing the login page \n"));
  EXPECT_EQ(load_session(data, folder, "s")->about, "Fixing the login page");
  // Compared after trimming, so the same text without its outer spaces is no change.
  EXPECT_FALSE(record_chat_about(data, folder, "s", "Fixing the login page"));
  EXPECT_FALSE(record_chat_about(data, folder, "s", "   "));
  EXPECT_FALSE(record_chat_about(data, folder, "missing", "x"));
  clock.set_wall(2'000'000);
  EXPECT_TRUE(record_chat_about(data, folder, "s", "Tests \"quoted\""));
  // Only the two calls that returned true left a line; the repeated and the blank text left none.
  EXPECT_EQ(read_text(chat_dir("s") / "about.jsonl"),
            "{\"ts\":1000000,\"about\":\"Fixing the login page\"}\n"
            "{\"ts\":2000000,\"about\":\"Tests \\\"quoted\\\"\"}\n");
}

}  // namespace
}  // namespace lumo::store
