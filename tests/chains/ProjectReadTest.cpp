// The first read's requests as the agents get them, and the summary taken from a reply.
#include "chains/ProjectRead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumo::chains {
namespace {

using records::HarnessId;

// Both kinds of request end with this text, so a change of its wording has to be made here once
// and in the code under test.
constexpr std::string_view kOwnFiles =
    "The `.claude/skills/lumo-agent` and `.agents/skills/lumo-agent` folders are Lumo's own files, not part of the "
    "project — leave them out.";

// The expected request for an agent without an init command of its own. Only the name of the notes
// file differs between agents; the rest is compared character for character, dashes included.
std::string full_read_request(std::string_view file) {
  return "Read this project to understand it: what it is for, how it is laid out, its main parts, how to build, "
         "run and test it, and its conventions. Then write what you learned to " +
         std::string(file) +
         " at the project root — the notes you'd want at the start of every chat here (create it, or improve the "
         "one there). Finally, as the LAST paragraph of your reply, tell me what this project is in 3 or 4 plain "
         "spoken sentences: what it does, its main language and stack, and what looks like the current work — no "
         "lists or markdown in that paragraph. " +
         std::string(kOwnFiles);
}

TEST(ProjectReadTest, RequestsPerAgent) {
  EXPECT_EQ(read_summary_request(),
            "Now tell me what this project is, in 3 or 4 plain spoken sentences: what it does, its main language and "
            "stack, and what looks like the current work. Only those sentences — no lists, no markdown, no "
            "preamble. " +
                std::string(kOwnFiles));
  // `file` stays empty for an agent with init, because the full request is then not compared.
  struct Case {
    HarnessId agent;
    bool init;
    std::string_view file;
  };
  const std::vector<Case> cases = {
      {HarnessId::Claude, true, ""},      {HarnessId::OpenCode, true, ""},    {HarnessId::Gemini, false, "GEMINI.md"},
      {HarnessId::Codex, false, "AGENTS.md"}, {HarnessId::Cursor, false, "AGENTS.md"}, {HarnessId::Pi, false, "AGENTS.md"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agent_has_init(c.agent), c.init) << records::harness_id_text(c.agent);
    // Claude and OpenCode are checked only for having init. For the other four the whole request
    // must match, with GEMINI.md for Gemini and AGENTS.md for the rest.
    if (!c.init) {
      EXPECT_EQ(read_project_request(c.agent), full_read_request(c.file));
    }
  }
}

// Paragraphs are split at an empty line, blank ones at the end are skipped and the result is
// trimmed at both ends. Single line breaks inside a paragraph stay. Only two "\n" in a row make a
// break: in the "\r\n\r\n" case a "\r" stands between them, so the whole text comes back as one
// paragraph, without its last line ending.
TEST(ProjectReadTest, LastParagraph) {
  struct Case {
    std::string_view text;
    std::string_view last;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"\n\n \n\n", ""},
      {"  One line only.  ", "One line only."},
      {"First line\nsecond line", "First line\nsecond line"},
      {"I looked around.\n\nIt is a shop. It uses Rust.", "It is a shop. It uses Rust."},
      {"Intro.\n\nIt is a shop.\n\n\n\n", "It is a shop."},
      {"Intro.\n\n  It is a shop.  \n\n  \n\n", "It is a shop."},
      {"Intro.\r\n\r\nIt is a shop.\r\n", "Intro.\r\n\r\nIt is a shop."},
      {"A\n\n\nB", "B"},
  };
  for (const Case& c : cases) EXPECT_EQ(last_paragraph(c.text), c.last) << ::testing::PrintToString(c.text);
}

// Each chat is tracked on its own: ending chat-1 leaves chat-2 running. Ending chat-3, which was
// never started, is allowed and does not make it count as running.
TEST(ProjectReadTest, RunningChatsComeAndGo) {
  ProjectReadChats chats;
  chats.set("chat-1", true);
  chats.set("chat-2", true);
  chats.set("chat-1", false);
  chats.set("chat-3", false);
  EXPECT_FALSE(chats.running("chat-1"));
  EXPECT_TRUE(chats.running("chat-2"));
  EXPECT_FALSE(chats.running("chat-3"));
}

}  // namespace
}  // namespace lumo::chains
