/*
 * Checks reading a chat's transcript in pieces: `page` asks for up to n lines before or after a
 * byte offset, and `read_transcript_since` follows the file as it grows. A caller hands back the
 * offsets and the generation of its last result. When that generation is stale, or the follower's
 * offset no longer suits the file, the result is marked reset and carries a fresh page instead.
 * Offsets fall on line starts, so one page's start or end is the next call's before or after. Each
 * test begins with chat "s" saved, and changes its file either directly or through the store.
 */
#include "store/TranscriptPages.h"

#include "StoreFixture.h"
#include "store/ChatSetters.h"
#include "store/Transcript.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace lumo::store {
namespace {

using nlohmann::ordered_json;
using records::TranscriptPage;
using ::testing::ElementsAre;
using testing::write_text;

// A line takes 28 bytes plus the digits of n, so m0 to m9 are 29 bytes each and the tests can find
// offsets by multiplying.
std::string line(int n) {
  return "{\"kind\":\"agent\",\"text\":\"m" + std::to_string(n) + "\"}\n";
}

// A row can be any JSON value, and `value` throws on one that isn't an object, so those rows come
// out as their JSON text.
std::vector<std::string> row_texts(const std::vector<ordered_json>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows)
    out.push_back(row.is_object() ? row.value("text", std::string("?")) : row.dump());
  return out;
}

class TranscriptPagesTest : public StoreTest {
 protected:
  void SetUp() override { make_chat("s"); }
  std::filesystem::path transcript() { return chat_dir("s") / "transcript.jsonl"; }
  // Lines m0 .. m<count - 1>.
  std::string write_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += line(i);
    write_text(transcript(), text);
    return text;
  }
  // Writes past the store, so a line can be left unfinished. The temporary stream closes at the
  // end of the statement, which puts the bytes in the file before the next read.
  void append_raw(std::string_view bytes) { std::ofstream(transcript(), std::ios::app) << bytes; }
  // With neither offset the newest lines are given. A generation of 0 stands for a caller that has
  // none yet; a file that exists, even an empty one, has another value.
  TranscriptPage page(std::optional<std::uint64_t> before, std::optional<std::uint64_t> after,
                      std::uint64_t n, std::uint64_t gen = 0) {
    return read_chat_transcript_page(data, folder, "s", before, after, n, gen);
  }
};

TEST_F(TranscriptPagesTest, AnEmptyOrMissingTranscript) {
  write_text(transcript(), "");
  auto p = page(std::nullopt, std::nullopt, 10);
  EXPECT_TRUE(p.rows.empty());
  EXPECT_EQ(p.start, 0u);
  EXPECT_EQ(p.end, 0u);
  EXPECT_FALSE(p.has_before || p.has_after || p.reset);
  EXPECT_NE(p.gen, 0u);

  auto gone = read_chat_transcript_page(data, folder, "missing", std::nullopt, std::nullopt, 10, 0);
  EXPECT_TRUE(gone.rows.empty());
  EXPECT_FALSE(gone.reset);
  // A chat that doesn't exist gives a plain empty page, while an id that can't name a chat folder
  // gives a reset.
  EXPECT_TRUE(read_chat_transcript_page(data, folder, "..", std::nullopt, std::nullopt, 10, 0).reset);
  EXPECT_FALSE(std::filesystem::exists(chat_dir("missing")));
}

TEST_F(TranscriptPagesTest, PagesBackAndForth) {
  const std::string text = write_lines(10);
  // One size fits all ten lines because their numbers have one digit: 290 bytes in all, with the
  // newest three starting at 7 * 29 = 203.
  const std::uint64_t line_size = line(0).size();
  auto newest = page(std::nullopt, std::nullopt, 3);
  EXPECT_THAT(row_texts(newest.rows), ElementsAre("m7", "m8", "m9"));
  EXPECT_EQ(newest.start, 7 * line_size);
  EXPECT_EQ(newest.end, text.size());
  EXPECT_TRUE(newest.has_before);
  EXPECT_FALSE(newest.has_after);
  EXPECT_EQ(newest.rows[0]["o"], 7 * line_size);

  // The line at `before` isn't part of the page: 203 gives the five lines that end there, m2 to
  // m6, which start at 58.
  auto older = page(newest.start, std::nullopt, 5, newest.gen);
  EXPECT_THAT(row_texts(older.rows), ElementsAre("m2", "m3", "m4", "m5", "m6"));
  auto oldest = page(older.start, std::nullopt, 5, newest.gen);
  EXPECT_THAT(row_texts(oldest.rows), ElementsAre("m0", "m1"));
  EXPECT_EQ(oldest.start, 0u);
  EXPECT_FALSE(oldest.has_before);
  EXPECT_TRUE(oldest.has_after);

  // The line at `after` is part of the page: the last one ended at 58, where m2 starts, and four
  // lines on is 6 * 29 = 174.
  auto forward = page(std::nullopt, oldest.end, 4, newest.gen);
  EXPECT_THAT(row_texts(forward.rows), ElementsAre("m2", "m3", "m4", "m5"));
  EXPECT_EQ(forward.start, oldest.end);
  EXPECT_EQ(forward.end, 6 * line_size);
  EXPECT_TRUE(forward.has_after);

  // An offset past the end is brought back to the file's size, 790 to 290, so the caller can go on
  // from the returned start.
  auto beyond = page(std::nullopt, text.size() + 500, 4, newest.gen);
  EXPECT_TRUE(beyond.rows.empty());
  EXPECT_EQ(beyond.start, text.size());
  EXPECT_FALSE(beyond.has_after);
}

TEST_F(TranscriptPagesTest, RowsCarryTheirOffsetAndSkipWhatDoesNotParse) {
  write_text(transcript(), "[1,2]\n7\nnot json\n{\"o\":\"old\",\"text\":\"bad \xfe\"}\n{\"text\":\"cut");
  auto p = page(std::nullopt, std::nullopt, 10);
  ASSERT_EQ(p.rows.size(), 3u);
  EXPECT_EQ(p.rows[0], ordered_json::parse("[1,2]"));
  EXPECT_EQ(p.rows[1], 7);
  // The first three lines take 6 + 2 + 9 = 17 bytes, which is this row's offset. It replaces the
  // row's own "o" and keeps that key's place; the array and the number above can't hold a key and
  // come unchanged. The row's 27 bytes lead to the end at 44.
  EXPECT_EQ(p.rows[2].dump(), "{\"o\":17,\"text\":\"bad \uFFFD\"}");
  EXPECT_EQ(p.end, 44u);  // the line still being written is left for later
  EXPECT_FALSE(p.has_after);
}

TEST_F(TranscriptPagesTest, ALineBeingWrittenComesWhenItIsComplete) {
  write_lines(2);
  append_raw("{\"kind\":\"agent\",\"text\":\"par");
  // Starting without a generation counts as a reset, and the offset stops at 58, after the two
  // whole lines, not at the file's size.
  auto first = read_transcript_since(data, folder, "s", 0, 0);
  EXPECT_TRUE(first.reset);
  EXPECT_THAT(row_texts(first.rows), ElementsAre("m0", "m1"));
  auto nothing = read_transcript_since(data, folder, "s", first.offset, first.gen);
  EXPECT_TRUE(nothing.rows.empty());
  EXPECT_EQ(nothing.offset, first.offset);
  EXPECT_FALSE(nothing.reset);

  // The offset stayed at the start of the unfinished line, so the next read takes that line from
  // its first byte, not just the part added here.
  append_raw("tial\"}\n");
  append_transcript_entry(data, folder, "s", ordered_json{{"kind", "agent"}, {"text", "next"}});
  auto more = read_transcript_since(data, folder, "s", nothing.offset, nothing.gen);
  EXPECT_THAT(row_texts(more.rows), ElementsAre("partial", "next"));
  EXPECT_FALSE(more.reset);
  EXPECT_EQ(more.offset, std::filesystem::file_size(transcript()));
}

TEST_F(TranscriptPagesTest, ARewrittenTranscriptResetsTheWindow) {
  write_lines(5);
  auto first = page(std::nullopt, std::nullopt, 2);
  std::set<std::uint64_t> generations{first.gen};
  // Each rewrite is a new file under the name, even when the system hands it an inode number
  // that an earlier version had.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rewrite_transcript(data, folder, "s", {ordered_json{{"kind", "agent"}, {"text", "new"}}}));
    // The old generation is passed on purpose; what counts is the new one in the result. The first
    // and three rewrites must make four different values.
    auto after = page(0, std::nullopt, 2, first.gen);
    generations.insert(after.gen);
  }
  EXPECT_EQ(generations.size(), 4u);

  // Both offsets belong to the old file. With a stale generation they are dropped and the newest
  // rows come back.
  auto stale = page(first.start, first.end, 2, first.gen);
  EXPECT_TRUE(stale.reset);
  EXPECT_THAT(row_texts(stale.rows), ElementsAre("new"));
  auto since = read_transcript_since(data, folder, "s", first.end, first.gen);
  EXPECT_TRUE(since.reset);
  EXPECT_THAT(row_texts(since.rows), ElementsAre("new"));
  EXPECT_NE(since.gen, first.gen);
}

// The follower keeps the transcript open between reads; a file that takes its name (a rewrite,
// or the file removed and written anew) is the one read at the next follow.
TEST_F(TranscriptPagesTest, AFollowerReadsTheFileThatNowHasTheName) {
  write_lines(2);
  auto first = read_transcript_since(data, folder, "s", 0, 0);
  ASSERT_TRUE(rewrite_transcript(data, folder, "s", {ordered_json{{"kind", "agent"}, {"text", "new"}}}));
  auto rewritten = read_transcript_since(data, folder, "s", first.offset, first.gen);
  EXPECT_TRUE(rewritten.reset);
  EXPECT_THAT(row_texts(rewritten.rows), ElementsAre("new"));
  EXPECT_NE(rewritten.gen, first.gen);

  append_transcript_entry(data, folder, "s", ordered_json{{"kind", "agent"}, {"text", "more"}});
  auto more = read_transcript_since(data, folder, "s", rewritten.offset, rewritten.gen);
  EXPECT_FALSE(more.reset);
  EXPECT_THAT(row_texts(more.rows), ElementsAre("more"));

  std::filesystem::remove(transcript());
  write_lines(5);
  // Size can't reveal this change: the follower stopped at 74 bytes and the new file has 145, so
  // it looks like growth. Only the generation tells the files apart; without it the read would
  // start in the middle of a line.
  auto anew = read_transcript_since(data, folder, "s", more.offset, more.gen);
  EXPECT_TRUE(anew.reset);
  EXPECT_THAT(row_texts(anew.rows), ElementsAre("m0", "m1", "m2", "m3", "m4"));
  EXPECT_NE(anew.gen, more.gen);
  EXPECT_EQ(anew.offset, std::filesystem::file_size(transcript()));
}

TEST_F(TranscriptPagesTest, AShrunkenOrFarAheadFileGivesAFreshPage) {
  write_lines(3);
  auto first = read_transcript_since(data, folder, "s", 0, 0);
  std::filesystem::resize_file(transcript(), line(0).size());  // same file, shorter
  // The follower stands at 87 and the file now ends at 29, so its offset points past the end.
  auto shrunk = read_transcript_since(data, folder, "s", first.offset, first.gen);
  EXPECT_TRUE(shrunk.reset);
  EXPECT_THAT(row_texts(shrunk.rows), ElementsAre("m0"));

  std::string big;
  for (int i = 0; i < 20'000; ++i)
    big += line(i);  // about 650 KiB
  append_raw(big);
  // The follower is some 649,000 bytes behind. It gets the newest 100 rows, with `has_before`
  // telling it that older ones were passed over, instead of all 20,000.
  auto fresh = read_transcript_since(data, folder, "s", shrunk.offset, shrunk.gen);
  EXPECT_TRUE(fresh.reset);
  EXPECT_EQ(fresh.rows.size(), 100u);
  EXPECT_EQ(row_texts(fresh.rows).back(), "m19999");
  EXPECT_TRUE(fresh.has_before);
}

TEST_F(TranscriptPagesTest, AChatDeletedUnderAReader) {
  write_lines(3);
  auto first = read_transcript_since(data, folder, "s", 0, 0);
  std::filesystem::remove_all(chat_dir("s"));
  auto gone = read_transcript_since(data, folder, "s", first.offset, first.gen);
  EXPECT_TRUE(gone.reset);
  EXPECT_TRUE(gone.rows.empty());
  EXPECT_TRUE(page(first.offset, std::nullopt, 5, first.gen).rows.empty());
  EXPECT_FALSE(std::filesystem::exists(chat_dir("s")));  // readers never bring it back
  // With no generation to compare, a missing transcript is simply empty; the read above reset
  // because its caller still held one.
  EXPECT_FALSE(read_transcript_since(data, folder, "s", 0, 0).reset);
}

TEST_F(TranscriptPagesTest, PagingThroughLargeLinesVisitsEveryRowOnce) {
  // Lines larger than the first window make the readers grow their windows.
  std::vector<std::string> expected;
  std::string text;
  // Bodies go round through about 0, 22,000, 44,000 and 66,000 bytes, and a line that doesn't
  // parse follows rows 4, 11 and 18, so page edges meet both large lines and junk.
  for (int i = 0; i < 24; ++i) {
    const std::string body = std::string(static_cast<std::size_t>(i % 4) * 22'000, 'y') + std::to_string(i);
    text += ordered_json{{"kind", "agent"}, {"text", body}}.dump() + "\n";
    if (i % 7 == 4) text += "garbage line\n";
    expected.push_back(body);
  }
  write_text(transcript(), text);

  std::vector<std::string> forward;
  auto p = page(std::nullopt, 0, 3);
  // The bound turns a page that makes no progress into a failed comparison instead of an endless
  // loop.
  for (int guard = 0; guard < 100; ++guard) {
    for (auto& t : row_texts(p.rows))
      forward.push_back(t);
    if (!p.has_after) break;
    p = page(std::nullopt, p.end, 3, p.gen);
  }
  EXPECT_EQ(forward, expected);

  std::vector<std::string> backward;
  p = page(std::nullopt, std::nullopt, 4);
  for (int guard = 0; guard < 100; ++guard) {
    auto t = row_texts(p.rows);
    // Pages come newest first but each is in file order, so a whole page goes in front of what was
    // gathered.
    backward.insert(backward.begin(), t.begin(), t.end());
    if (!p.has_before) break;
    p = page(p.start, std::nullopt, 4, p.gen);
  }
  EXPECT_EQ(backward, expected);

  // A page of nothing but lines that do not parse still moves on.
  write_text(transcript(), "x\ny\nz\n" + line(1));
  // The limit of 2 counts lines read, not rows returned: "x" and "y" use it up and the end is 4. A
  // caller must go by `has_after` and not take an empty page for the end.
  auto junk = page(std::nullopt, 0, 2);
  EXPECT_TRUE(junk.rows.empty());
  EXPECT_EQ(junk.end, 4u);
}

TEST_F(TranscriptPagesTest, BackfillsLastSentFromTheTranscript) {
  write_text(transcript(),
             "{\"kind\":\"user\",\"ts\":5,\"sent_at\":7}\n{\"kind\":\"agent\",\"ts\":50}\n"
             "{\"kind\":\"user\",\"ts\":9,\"steer\":true}\nnot json\n{\"kind\":\"handoff\",\"ts\":8}");
  records::Session empty = make_chat("empty");
  empty.created = 123;
  save_session(data, folder, empty);
  records::Session hidden_import = make_chat("hidden");
  hidden_import.imported = hidden_import.hidden = true;
  save_session(data, folder, hidden_import);
  records::Session raced = make_chat("raced");

  // The last item is the copy made before the file changes below, so the list and the file
  // disagree about that chat.
  std::vector<records::Session> list = {*load_session(data, folder, "s"),
                                        *load_session(data, folder, "empty"),
                                        *load_session(data, folder, "hidden"), raced};
  note_session_last_sent(data, folder, "raced", 999);  // set meanwhile: the file keeps it
  backfill_last_sent(data, folder, list);
  // The 9 comes from the steering message, which counts here though appending one leaves
  // `last_sent` alone. The agent's 50 isn't a sent time. A chat without messages falls back to its
  // creation time, 123, and the one both imported and hidden stays unset.
  EXPECT_EQ(list[0].last_sent, 9u);
  EXPECT_EQ(list[1].last_sent, 123u);
  EXPECT_EQ(list[2].last_sent, std::nullopt);
  EXPECT_EQ(list[3].last_sent, 1u);
  EXPECT_EQ(load_session(data, folder, "s")->last_sent, 9u);
  EXPECT_EQ(load_session(data, folder, "empty")->last_sent, 123u);
  EXPECT_EQ(load_session(data, folder, "hidden")->last_sent, std::nullopt);
  EXPECT_EQ(load_session(data, folder, "raced")->last_sent, 999u);
}

}  // namespace
}  // namespace lumo::store
