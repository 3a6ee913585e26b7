// Standard input line by line for the MCP server: line limits, byte-order marks, the last line,
// broken UTF-8 and read errors.
#include "helper/StdinReader.h"

#include "CaptureLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace lumo::helper {
namespace {

// Gives the chunks in order (each cut to the buffer), then an error or the end of input.
ByteReader scripted(std::deque<std::string> chunks, bool fail_at_end = false) {
  // Held by shared pointer, so that copies of the reader go on from the same position and the
  // lambda can move it on without being mutable.
  struct State {
    std::deque<std::string> chunks;
    std::size_t offset = 0;  // into the first chunk
  };
  auto state = std::make_shared<State>(State{std::move(chunks)});
  return [state, fail_at_end](std::span<char> buffer) -> Result<std::size_t> {
    // A count of zero means the end of input. An empty string among the chunks would therefore end
    // the input early, so scripts must not contain one.
    if (state->chunks.empty()) {
      if (fail_at_end) return Error("read standard input failed: Input/output error");
      return std::size_t(0);
    }
    const std::string& chunk = state->chunks.front();
    // A chunk longer than the buffer is spread over several reads: 10 bytes into a buffer of 4
    // give 4, 4 and 2.
    std::size_t n = std::min(chunk.size() - state->offset, buffer.size());
    std::memcpy(buffer.data(), chunk.data() + state->offset, n);
    state->offset += n;
    // chunk refers to the front element and is gone after the pop, so the bytes are copied and
    // counted before this.
    if (state->offset == chunk.size()) {
      state->chunks.pop_front();
      state->offset = 0;
    }
    return n;
  };
}

std::vector<StdinLine> read_all(const ByteReader& reader, std::size_t limit = kLineLimit) {
  base::Channel<StdinLine> lines;
  std::atomic<bool> closed = false;
  // Runs to the end on this thread with nobody receiving, so sending must not wait for a receiver.
  stdin_reader_loop(reader, lines, closed, limit);
  EXPECT_TRUE(closed.load());
  EXPECT_TRUE(lines.closed());
  std::vector<StdinLine> items;
  // A closed channel still hands out what was queued before it closed, which lets the lines be
  // collected afterwards.
  while (auto item = lines.try_recv())
    items.push_back(std::move(*item));
  return items;
}

TEST(StdinReader, LinesAsTheServerGetsThem) {
  using Lines = std::vector<StdinLine>;
  struct Row {
    std::string name;
    std::deque<std::string> chunks;
    bool fail_at_end;
    Lines lines;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // The mark is removed from the first line and from a last line without a line feed, but kept on
  // a line in between. How the input ends decides about an unfinished line: a normal end sends it,
  // a read error drops it.
  const Row rows[] = {
      {"split across reads", {"{\"a\"", ":1}\n{", "}\n"}, false, Lines{"{\"a\":1}", "{}"}},
      {"carriage return kept, empty line sent", {"a\r\n\nb\n"}, false, Lines{"a\r", "", "b"}},
      {"last line without a line feed", {"a\nb"}, false, Lines{"a", "b"}},
      {"empty last line not sent", {"a\n"}, false, Lines{"a"}},
      {"bom on the first line only", {bom + "a\n" + bom + "b\n"}, false, Lines{"a", bom + "b"}},
      {"bom on a last line without a line feed", {"a\n" + bom + "b"}, false, Lines{"a", "b"}},
      {"broken utf-8 replaced", {"caf\xe9\n"}, false, Lines{"caf\uFFFD"}},
      {"a read error drops the pending line", {"a\nb"}, true, Lines{"a"}},
      {"nothing at all", {}, false, Lines{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_all(scripted(row.chunks, row.fail_at_end)), row.lines);
  }
}

TEST(StdinReader, ALineOverTheLimitIsDroppedAndTheNextIsRead) {
  // The real limit: a line of exactly 16 MiB is sent, one byte more is dropped.
  std::string exact(kLineLimit, 'x');
  std::string over(kLineLimit + 1, 'y');
  // The limit counts the line without its line feed, or the first line would be one byte too long.
  auto lines = read_all(scripted({exact + "\n", over + "\nnext\n"}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(std::get<std::string>(lines[0]).size(), kLineLimit);
  // A run of y holds no object, so there is no id to keep.
  EXPECT_EQ(lines[1], StdinLine(DroppedLine{}));
  EXPECT_EQ(lines[2], StdinLine(std::string("next")));

  // A dropped first item is no line: the byte-order mark rule passes to no later line.
  EXPECT_EQ(read_all(scripted({"toolong\n\xEF\xBB\xBF"
                               "a\n",
                               "tail-too-long"}),
                     5),
            (std::vector<StdinLine>{DroppedLine{}, std::string("\xEF\xBB\xBF"
                                                               "a")}));
}

TEST(StdinReader, ADroppedLineKeepsTheIdOfTheObjectItHolds) {
  // Only an id of the outermost object counts, even when it lies past the limit: the first row
  // skips the nested 9 and keeps 7. Text inside strings is ignored, with escapes followed, so the
  // "\\" in the last row closes its string properly and 5 is found. An array gives no id, nor does
  // an object cut before its closing brace, although 12 was already read.
  struct Row {
    std::string line;
    // The raw JSON text of the id, so a string keeps its quotes and escapes and stays distinct
    // from a number.
    std::optional<std::string> id;
  } rows[] = {
      {R"({"method":"tools/call","params":{"id":9,"input":"xxxxxxxxxxxx"},"jsonrpc":"2.0","id":7})", "7"},
      {R"({ "id" : "call-\"3" , "params":{"text":"}, \"id\": 1"}})", R"("call-\"3")"},
      {R"({"params":{"text":"xxxxxxxxxxxxxxxxxxxxxxxx"},"id":12)", std::nullopt},  // cut before its end
      {R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])", std::nullopt},
      {R"({"method":"notify","params":{"id":4,"text":"xxxxxxxxxxxxxxxxxxx"}})", std::nullopt},
      {R"({"text":"a backslash \\","id":5})", "5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Split, so that the id is found across reads.
    const std::size_t half = row.line.size() / 2;
    // The limit of 20 bytes is below the length of each row, so all of them are dropped.
    auto lines = read_all(scripted({row.line.substr(0, half), row.line.substr(half) + "\nnext\n"}), 20);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], StdinLine(DroppedLine{row.id}));
    EXPECT_EQ(lines[1], StdinLine(std::string("next")));
  }
}

TEST(StdinReader, TheReaderThreadClosesTheChannelAtTheEnd) {
  testing::CaptureLogger log;
  StdinLines input = spawn_stdin_reader(log, scripted({"one\ntwo\n"}));
  EXPECT_EQ(input.lines->recv(), StdinLine(std::string("one")));
  EXPECT_EQ(input.lines->recv(), StdinLine(std::string("two")));
  EXPECT_EQ(input.lines->recv(), std::nullopt);
  // Checked right after recv() reported the end, so the flag has to be set before the channel
  // closes.
  EXPECT_TRUE(input.closed->load());
}

}  // namespace
}  // namespace lumo::helper
