/*
 * Checks two scanners for terminal output that arrives in pieces. One collects the payloads of OSC
 * sequences and keeps an unfinished one in the caller's carry string for the next read. The other
 * cuts the first cursor query out of a chunk and notes that in the caller's flag, so later queries
 * pass through.
 */
#include "terminal/TerminalOutput.h"

#include <gtest/gtest.h>

namespace lumo::terminal {
namespace {

TEST(TerminalOutputTest, OscPayloadsAcrossReads) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<std::string> payloads;  // of the last read
    std::string carry;                  // after the last read
  };
  // The opening takes four bytes, so the sequence is four bytes over the limit with no end in
  // sight.
  const std::string long_sequence = "\x1b]0;" + std::string(kOscCarryLimit, 'x');
  const Case cases[] = {
      {"bel and st", {"a\x1b]633;A\x07" "b\x1b]2;t\x1b\\c"}, {"633;A", "2;t"}, ""},
      {"title split", {"\x1b]0;tit", "le\x07rest"}, {"0;title"}, ""},
      {"lone escape last", {"out\x1b", "]2;x\x07"}, {"2;x"}, ""},
      {"escape inside payload", {"\x1b]0;a\x1bz\x07"}, {"0;a\x1bz"}, ""},
      {"unfinished kept", {"x\x1b]0;abc"}, {}, "\x1b]0;abc"},
      {"too long dropped", {long_sequence, "\x1b]2;ok\x07"}, {"2;ok"}, ""},
      {"invalid utf-8", {"\x1b]0;a\xff" "b\x07"}, {"0;a\xEF\xBF\xBD" "b"}, ""},
      {"none", {"plain text"}, {}, ""},
  };
  // One carry runs through all reads of a row, while payloads is overwritten each time. In "title
  // split" the first read leaves "\x1b]0;tit" in the carry, and the second completes it to
  // "0;title".
  for (const Case& c : cases) {
    std::string carry;
    std::vector<std::string> payloads;
    for (const std::string& read : c.reads)
      payloads = take_osc_payloads(carry, read);
    EXPECT_EQ(payloads, c.payloads) << c.what;
    EXPECT_EQ(carry, c.carry) << c.what;
  }
  // The long unfinished sequence is not carried at all.
  std::string carry;
  EXPECT_TRUE(take_osc_payloads(carry, long_sequence).empty());
  EXPECT_EQ(carry, "");
}

TEST(TerminalOutputTest, OnlyTheFirstCursorQueryIsTaken) {
  bool answered = false;
  std::string chunk = "\x1b[6n";
  EXPECT_TRUE(take_cursor_query(chunk, answered));
  EXPECT_EQ(chunk, "");
  std::string later = "a\x1b[6nb";
  EXPECT_FALSE(take_cursor_query(later, answered));
  EXPECT_EQ(later, "a\x1b[6nb");

  // Split across two reads it isn't seen, and the next whole one is taken.
  answered = false;
  std::string first = "x\x1b[6";
  EXPECT_FALSE(take_cursor_query(first, answered));
  std::string second = "n then \x1b[6n!";
  EXPECT_TRUE(take_cursor_query(second, answered));
  EXPECT_EQ(second, "n then !");
}

}  // namespace
}  // namespace lumo::terminal
