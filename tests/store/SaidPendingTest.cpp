/*
 * Covers the queue of spoken lines a chat keeps beside its transcript until a flush moves them
 * over. The tests append lines with an id to the queue, flush one chat or all of them, and compare
 * the returned count with the transcript and with what is left on disk. The id decides whether a
 * line is already written, and the queue file goes only once its lines have reached the
 * transcript.
 */
#include "store/SaidPending.h"

#include "StoreFixture.h"
#include "store/Transcript.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace lumo::store {
namespace {

using nlohmann::ordered_json;
using testing::read_text;
using testing::write_text;

// Carries no "ts": the flush is expected to fill it from spoke_at.
ordered_json spoken(const std::string& id, std::uint64_t at) {
  return {{"kind", "agent"}, {"text", "said " + id}, {"said", true}, {"spoke_at", at}, {"said_id", id}};
}

class SaidPendingTest : public StoreTest {
 protected:
  // Chat "s" exists before each test; other chats have to be made by the test itself.
  void SetUp() override { make_chat("s"); }
  std::filesystem::path queue() { return chat_dir("s") / "said-pending.jsonl"; }
};

TEST_F(SaidPendingTest, FlushWritesEachSpokenLineOnce) {
  append_transcript_entry(data, folder, "s", spoken("old", 1));
  append_said_pending(data, folder, "s", spoken("a", 10));
  append_said_pending(data, folder, "s", spoken("a", 11));
  append_said_pending(data, folder, "s", spoken("old", 12));
  append_said_pending(data, folder, "s", ordered_json{{"kind", "agent"}, {"text", "no id"}});
  append_said_pending(data, folder, "s", spoken("b", 13));

  // Of five queued lines two are written: the second "a" repeats an id, "old" is in the transcript
  // already, and one line has no id. The skipped lines do not keep the queue alive.
  EXPECT_EQ(flush_pending_said(data, folder, "s"), 2u);
  EXPECT_FALSE(std::filesystem::exists(queue()));
  auto entries = read_transcript(data, folder, "s");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1]["said_id"], "a");
  EXPECT_EQ(entries[1]["ts"], 10);  // the time it was spoken
  EXPECT_EQ(entries[1]["said"], true);
  EXPECT_EQ(entries[2]["said_id"], "b");

  const std::string before = read_text(chat_dir("s") / "transcript.jsonl");
  // With the queue gone, a second flush adds nothing and leaves the transcript's bytes as they
  // were.
  EXPECT_EQ(flush_pending_said(data, folder, "s"), 0u);
  EXPECT_EQ(read_text(chat_dir("s") / "transcript.jsonl"), before);
}

TEST_F(SaidPendingTest, LinesThatDidNotReachTheTranscriptStayQueued) {
  append_said_pending(data, folder, "s", spoken("a", 10));
  // The transcript can't be written: a folder stands where the file should be.
  std::filesystem::create_directories(chat_dir("s") / "transcript.jsonl");
  EXPECT_EQ(flush_pending_said(data, folder, "s"), 0u);
  ASSERT_TRUE(std::filesystem::exists(queue()));
  // The whole file parses as one value only because a single line is queued.
  EXPECT_EQ(ordered_json::parse(read_text(queue()))["said_id"], "a");

  // This removes a folder only while it is empty, so the failed flush must have put nothing
  // inside.
  std::filesystem::remove(chat_dir("s") / "transcript.jsonl");
  EXPECT_EQ(flush_pending_said(data, folder, "s"), 1u);
  EXPECT_FALSE(std::filesystem::exists(queue()));
}

TEST_F(SaidPendingTest, AQueueThatCannotBeReadIsKept) {
  // Something that exists but does not read as a file.
  std::filesystem::create_directories(queue() / "inside");
  EXPECT_EQ(flush_pending_said(data, folder, "s"), 0u);
  // The inner folder shows that the queue was neither emptied nor replaced.
  EXPECT_TRUE(std::filesystem::exists(queue() / "inside"));
}

TEST_F(SaidPendingTest, FlushAllCoversEveryChatAndBadBytesDoNotBlockIt) {
  make_chat("t");
  append_said_pending(data, folder, "s", spoken("a", 10));
  append_said_pending(data, folder, "t", spoken("b", 10));
  // A line with a byte that is not UTF-8 is still read; the rest of the queue too.
  std::ofstream(chat_dir("t") / "said-pending.jsonl", std::ios::app)
      << "{\"kind\":\"agent\",\"text\":\"\xff\",\"said_id\":\"c\"}\n";
  // One line from "s" and two from "t"; line "c" counts although it has no spoke_at.
  EXPECT_EQ(flush_all_pending_said(data, folder), 3u);
  // An unknown chat and a name that is no chat id both give 0 instead of an error.
  EXPECT_EQ(flush_pending_said(data, folder, "no-such-chat"), 0u);
  EXPECT_EQ(flush_pending_said(data, folder, ".."), 0u);
}

}  // namespace
}  // namespace lumo::store
