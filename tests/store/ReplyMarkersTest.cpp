/*
 * Feeds agent replies as plain strings to the three marker functions and compares what comes back.
 * One matches a single line against a marker name, one removes the marker lines and memory blocks
 * from a reply and returns the about text, and one returns the content of the first memory block.
 * The last two do not end a block at the same lines, so a change to one does not simply carry over
 * to the other.
 */
#include "store/ReplyMarkers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumo::store {
namespace {

TEST(ReplyMarkers, MatchMarkerLine) {
  struct Case {
    std::string line;
    std::optional<std::string> value;
  };
  // An empty value means the marker is there with nothing behind it; nullopt means the line is
  // ordinary text. The colon, the capitals and a place at the start of the line are required,
  // while spaces, asterisks and backticks around marker and value are dropped.
  const Case cases[] = {
      {"LUMO-SAY: Done.", "Done."},
      {"**LUMO-SAY:** Done.", "Done."},
      {"`LUMO-SAY`: Done.", "Done."},
      {"LUMO-SAY : Done.", "Done."},
      {"  LUMO-SAY:   `Done.`  ", "Done."},
      {"LUMO-SAY:", ""},
      {"LUMO-SAY: ***", ""},
      {"LUMO-SAY Done.", std::nullopt},
      {"LUMO-SAYS: Done.", std::nullopt},
      {"lumo-say: Done.", std::nullopt},
      {"- LUMO-SAY: Done.", std::nullopt},
      {"LUMO-SAY", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(match_marker_line(c.line, "LUMO-SAY"), c.value) << c.line;
}

TEST(ReplyMarkers, ParseTakesMarkersAndMemoryOut) {
  auto parsed = parse_reply_markers("Fixed it.\nLUMO-MEMORY:\n- a\n- b\nLUMO-END\nLUMO-SAY: Fixed.");
  EXPECT_EQ(parsed.text, "Fixed it.");
  EXPECT_EQ(parsed.about, std::nullopt);

  parsed = parse_reply_markers(
      "  Start\r\nLUMO-ABOUT: first\nLUMO-PROJECT: app\nmiddle\nLUMO-ABOUT:\nLUMO-ABOUT: "
      "second\nLUMO-END\n\n");
  EXPECT_EQ(parsed.text, "  Start\nmiddle\nLUMO-END");  // a bare end outside a block is text
  // The later about line wins over "first".
  EXPECT_EQ(parsed.about, "second");

  // Inside a block every line goes, an about line without effect; a block never closed takes
  // the rest of the reply.
  parsed = parse_reply_markers("a\nLUMO-MEMORY: x\nLUMO-ABOUT: no\n**LUMO-END**\nb\nLUMO-MEMORY:\nc\nd");
  // Text behind the opening marker does not close the block: it runs on to the end marker, here in
  // bold.
  EXPECT_EQ(parsed.text, "a\nb");
  EXPECT_EQ(parsed.about, std::nullopt);

  parsed = parse_reply_markers("x\nLUMO-MEMORY:\ny\nLUMO-END: z\nw");
  // An end marker with text behind it still closes the block here; the extraction below reads the
  // same line as content.
  EXPECT_EQ(parsed.text, "x\nw");

  parsed = parse_reply_markers("LUMO-ABOUT: " + std::string(250, 'a'));
  // 250 characters are cut to 199 and an ellipsis, 200 in all.
  EXPECT_EQ(parsed.about, std::string(199, 'a') + "\u2026");
}

TEST(ReplyMarkers, ExtractTheFirstMemoryBlock) {
  struct Case {
    std::string reply;
    std::optional<std::string> memory;
  };
  // Besides its end marker, an about line or a second memory marker ends a block, but LUMO-SAY
  // does not. A block with only blanks counts as none.
  const Case cases[] = {
      {"Fixed it.\nLUMO-MEMORY:\n- a\n- b\nLUMO-END\nLUMO-SAY: Fixed.", "- a\n- b"},
      {"LUMO-MEMORY: short note", "short note"},
      {"LUMO-MEMORY:\n  a\r\n`LUMO-END`\nLUMO-MEMORY:\nsecond\nLUMO-END", "a"},
      {"LUMO-MEMORY:\na\nLUMO-END: x\nb\nLUMO-END", "a\nLUMO-END: x\nb"},
      {"LUMO-MEMORY:\na\nLUMO-ABOUT: x\nb", "a"},
      {"LUMO-MEMORY:\na\nLUMO-MEMORY: b\nc", "a"},
      {"LUMO-MEMORY:\nnever closed\nLUMO-SAY: s", "never closed\nLUMO-SAY: s"},
      {"LUMO-MEMORY:\n   \nLUMO-END", std::nullopt},
      {"no markers", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(extract_memory_blocks(c.reply), c.memory) << c.reply;
}

}  // namespace
}  // namespace lumo::store
