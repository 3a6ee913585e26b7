// The context lines a voice connection starts from, and the conversation so far as one message,
// compared byte for byte with its compact text.
#include "voice/live/ConversationContext.h"

#include "LiveVoiceHome.h"
#include "base/JsonTree.h"
#include "store/ChatFolders.h"
#include "store/ProjectNoteFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

// Every test gets a fresh fixture, so the home folder, the cells and the list of recorded lines
// start new each time. The chat used throughout is "s1", and its memory and transcript exist only
// once a test writes them.
class ConversationContextTest : public ::testing::Test {
 protected:
  std::filesystem::path chat_folder() { return home.chat_folder("s1"); }
  void write_memory(std::string_view text) { testing::write_text(chat_folder() / "memory.md", text); }
  void write_transcript(std::string_view text) { testing::write_text(chat_folder() / "transcript.jsonl", text); }
  // The context is const, yet its cells are held through a pointer, so the line reaches the same
  // conversation the code under test reads. The lock is held just for the append.
  void add_line(const VoiceContext& context, std::string_view role, std::string_view text) {
    std::lock_guard lock(context.cells->conversation_lines.lock);
    context.cells->conversation_lines.value.push_back({role, std::string(text)});
  }
  // Stands in for the conversation records' own recorder: appends the line as it is.
  RecordConversationLine recorder() {
    // The lambda keeps a pointer to the fixture, so it must not outlive the test. It notes the
    // text before adding the line, which lets a test tell lines that came through the recorder
    // from those put in directly with add_line.
    return [this](const VoiceContext& context, std::string_view role, std::string_view text) {
      recorded.emplace_back(text);
      add_line(context, role, text);
    };
  }
  // Role and text are joined with a bar, so one comparison checks roles, texts and their order
  // together.
  std::vector<std::string> texts(const std::vector<ConversationLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(std::string(line.role) + "|" + line.text);
    return out;
  }

  testing::LiveVoiceHome home;
  std::vector<std::string> recorded;
};

// Four records, one JSON object per line. The error sits between the messages to show that it is
// neither quoted nor counted: if it were counted, the last two would be "boom" and "second ask"
// instead of "first answer" and "second ask".
constexpr std::string_view kThreeMessages =
    R"({"kind":"user","text":"first ask"})"
    "\n"
    R"({"kind":"agent","text":"first answer"})"
    "\n"
    R"({"kind":"error","text":"boom"})"
    "\n"
    R"({"kind":"user","text":"second ask"})"
    "\n";

// A context without a chat id has no memory, transcript or note blocks. The waiting text has to be
// recorded before the lines are read, or it would be missing from the returned list; it lands
// behind "hello", which was there already.
TEST_F(ConversationContextTest, CrossChatVoiceGetsItsOwnLinesAfterTheWaitingNote) {
  VoiceContext router = home.context(std::nullopt);
  add_line(router, kRoleModel, "hello");
  router.cells->pending_context.value = "switched to codex";
  const auto lines = chat_memory_context(router, home.data, recorder());
  EXPECT_EQ(texts(lines), (std::vector<std::string>{"model|hello", "user|switched to codex"}));
  EXPECT_EQ(recorded, (std::vector<std::string>{"switched to codex"}));
  // The waiting text is used up by the call, so a later start does not record it a second time.
  EXPECT_FALSE(router.cells->pending_context.value.has_value());
}

TEST_F(ConversationContextTest, ChatVoiceBlocksFollowTheNoteMemoryAndTranscript) {
  VoiceContext chat = home.context("s1");
  // The spaces in front and the line breaks at the end are there to be trimmed, while the break
  // between the two memory lines must survive.
  write_memory("  SUMMARY: login works\n- fixed the token\n\n");
  write_transcript(kThreeMessages);
  store::add_project_note_version(home.data, home.project(), "  A shop for socks.  ", std::nullopt, "s0");
  // The pieces join into one string that ends in a line break, so the memory text follows directly
  // on the next line. The same head serves the cases with and without last messages.
  const std::string memory_head =
      "(Lumo: this chat's memory — what its agent did and replied, oldest first, under its own summary. Use it to "
      "know where the work stands and to answer follow-ups; don't read it out.)\n";
  // The note was stored with two spaces at both ends and appears here without them. Its block
  // comes first in all three results below.
  const std::string note_block =
      "user|(Lumo: what this project is, as this chat started from it — background for you; don't read it out.)\n"
      "A shop for socks.";

  // No own line yet: the memory carries the last two user or agent messages.
  EXPECT_EQ(texts(chat_memory_context(chat, home.data, recorder())),
            (std::vector<std::string>{note_block, "user|" + memory_head +
                                                      "SUMMARY: login works\n- fixed the token\n\nThe last messages:\n"
                                                      "Agent: first answer\nUser: second ask"}));

  // A blank memory gives the last-messages block instead.
  write_memory(" \n ");
  // Spaces and a line break count as no memory, so the memory head disappears too and the messages
  // get a heading of their own. The note block is not affected.
  EXPECT_EQ(texts(chat_memory_context(chat, home.data, recorder())),
            (std::vector<std::string>{note_block,
                                      "user|(Lumo: the last messages in this chat, for context — don't read them out.)\n"
                                      "Agent: first answer\nUser: second ask"}));

  // Once the voice has a line of its own the transcript is no longer read.
  write_memory("SUMMARY: m");
  // The transcript file still holds its messages at this point. Their absence from the next result
  // therefore comes from the voice's own line, which is placed after the background blocks.
  add_line(chat, kRoleModel, "Sure.");
  EXPECT_EQ(texts(chat_memory_context(chat, home.data, recorder())),
            (std::vector<std::string>{note_block, "user|" + memory_head + "SUMMARY: m", "model|Sure."}));
}

TEST_F(ConversationContextTest, ChatVoiceWithNothingKnownStartsEmptyAndABlankNoteGivesNoBlock) {
  VoiceContext chat = home.context("s1");
  // Without a note, memory, transcript or own line the result has no entries at all, not headings
  // with nothing under them.
  EXPECT_TRUE(chat_memory_context(chat, home.data, recorder()).empty());
  store::add_project_note_version(home.data, home.project(), "a note", std::nullopt, "s0");
  // The note file sits two folders above the chat's. Writing to it replaces the version just
  // stored with one of three spaces; if the write missed the file that is read, "a note" would
  // still produce a block and the check below would fail.
  testing::write_text(chat_folder().parent_path().parent_path() / "project-note.json",
                      R"({"versions":[{"text":"   ","commit":null,"at":1,"by":null}]})");
  EXPECT_TRUE(chat_memory_context(chat, home.data, recorder()).empty());
}

TEST(ConversationSoFarTest, ContextTurnsThenTheConversationCutAtItsScreenshots) {
  // With an own count of 4, the last four of these five lines are the conversation and the one
  // before them is context. Screenshot positions are counted within those four, not from the start
  // of the list.
  const std::vector<ConversationLine> lines = {
      {kRoleUser, "(Lumo: note)\nN"}, {kRoleUser, "Are the \"tests\" green?"}, {kRoleModel, "Yes."},
      {kRoleUser, "Ship it."},        {kRoleModel, "Done."}};
  // The number is how many own lines come before the shot. They are given out of order on purpose:
  // 0 goes ahead of the conversation, the two at 2 follow "Yes." in the order given, and 9, being
  // past the four lines, goes to the end.
  const std::vector<ScreenshotImage> shots = {
      {"image/jpeg", 9, "QkJC"}, {"image/jpeg", 2, "QUFB"}, {"image/png", 0, "WlpA"}, {"image/jpeg", 2, "Q0ND"}};
  const auto message = conversation_so_far(lines, 4, shots);
  ASSERT_TRUE(message);
  // In a raw string the backslashes stay as they are, so this is the text in its escaped JSON
  // form, ready to be placed in the expected bytes.
  const std::string preface =
      R"((Lumo: the conversation so far, as text — what you said aloud is marked \"You (spoken)\". Background; don't read it out.)\n)";
  // The delimiter j is needed because the text contains a closing bracket followed by a quote,
  // which would end a plain raw string early.
  const std::string shot = R"j({"role":"user","parts":[{"text":"(Lumo: the screenshot shown here.)"},{"inlineData":{"mimeType":")j";
  // The shots cut the conversation into two stretches, and each stretch repeats the preface and
  // joins its lines with line breaks into one turn. The context line stays a turn of its own
  // without a preface. The model's words go out under the role "user" too, told apart by their
  // label.
  EXPECT_EQ(base::compact_json(*message),
            R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"(Lumo: note)\nN"}]},)" + shot +
                R"(image/png","data":"WlpA"}}]},{"role":"user","parts":[{"text":")" + preface +
                R"(User / Lumo: Are the \"tests\" green?\nYou (spoken): Yes."}]},)" + shot +
                R"(image/jpeg","data":"QUFB"}}]},)" + shot + R"(image/jpeg","data":"Q0ND"}}]},)" +
                R"({"role":"user","parts":[{"text":")" + preface + R"(User / Lumo: Ship it.\nYou (spoken): Done."}]},)" +
                shot + R"(image/jpeg","data":"QkJC"}}]}],"turnComplete":false}})");
}

TEST(ConversationSoFarTest, EdgesOfTheSplit) {
  // Without lines there is no message, even though a screenshot was given.
  EXPECT_FALSE(conversation_so_far({}, 0, {{"image/png", 0, "AA=="}}));
  // An own count of 0: every line is a context turn, no preface.
  const auto only_context = conversation_so_far({{kRoleModel, "a"}, {kRoleUser, "b"}}, 0, {});
  ASSERT_TRUE(only_context);
  // The line from the model also becomes a "user" turn, and each context line keeps its own turn
  // instead of being joined with the next.
  EXPECT_EQ(base::compact_json(*only_context),
            R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"a"}]},{"role":"user","parts":[{"text":"b"}]}],)"
            R"("turnComplete":false}})");
  // An own count past the lines takes them all as own lines.
  const auto all_own = conversation_so_far({{kRoleModel, "a"}}, 5, {});
  ASSERT_TRUE(all_own);
  EXPECT_EQ((*all_own)["clientContent"]["turns"].size(), 1u);
  // The line break in front of the label is the one that ends the preface, so this shows that the
  // single line was treated as conversation and not as context.
  EXPECT_NE((*all_own)["clientContent"]["turns"][0]["parts"][0]["text"].get<std::string>().find("\nYou (spoken): a"),
            std::string::npos);
}

}  // namespace
}  // namespace lumo::voice::live
