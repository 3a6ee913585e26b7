/*
 * Feeds short transcripts of several coding agents to parse_agent_history and compares the common
 * entries that come out: user, thought, tool and agent. The fixture writes the text to a file,
 * reads it through a HistoryLineReader and keeps the position where reading stopped. Entries are
 * compared as compact JSON, so field order and absent fields count too. A tool's result has no
 * entry of its own but completes the entry of its call, and the latest task list is returned
 * beside the entries.
 */
#include "harness/histories/HistoryFormats.h"

#include "FakeClock.h"
#include "TempDir.h"
#include "harness/histories/HistoryLineReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::harness {
namespace {

using nlohmann::ordered_json;
using ::testing::ElementsAre;

// Holds one history file that parse() overwrites on each call, so a test can parse several texts
// but position speaks only of the last one.
class HistoryFormatsTest : public ::testing::Test {
 protected:
  ParsedHistory parse(HistoryFormat format, std::string_view text) {
    testing::write_text(file, text);
    auto reader = HistoryLineReader::open(file, std::nullopt, clock);
    EXPECT_TRUE(reader);
    ParsedHistory parsed = parse_agent_history(format, *reader);
    // Taken after parsing, since the parser moves the reader forward line by line.
    position = reader->position();
    return parsed;
  }
  // The entries as compact JSON texts, for comparing whole lists.
  static std::vector<std::string> texts(const ParsedHistory& parsed) {
    std::vector<std::string> out;
    // ordered_json keeps keys in the order they were added, so these strings also fix the order of
    // fields within an entry.
    for (const ordered_json& entry : parsed.entries) out.push_back(entry.dump());
    return out;
  }

  // Declared before file, whose initialiser uses it.
  testing::TempDir dir;
  std::filesystem::path file = dir / "history.jsonl";
  testing::FakeClock clock{1'750'000'000'000};
  // Byte offset in the file just after the last line that was consumed.
  std::uint64_t position = 0;
};

TEST_F(HistoryFormatsTest, ClaudeCodeSkipsMetaAndSidechainLinesAndReadsToolsImagesAndTodos) {
  // The lines cover what must vanish as well as what must stay. Slash command tags, meta lines and
  // sidechain prompts give no entry. A message of images alone becomes a count such as "[2
  // images]", and with text the count goes on a line below it. The ide_selection line is dropped
  // whole, its image included, because no words of the user remain once the tag is gone.
  const std::string text =
      // A slash command: its tag line is no request, its expanded body is Claude Code's own.
      R"({"type":"user","timestamp":"2026-01-02T03:04:05.000Z","message":{"content":"<command-name>/review</command-name>"}})" "\n"
      R"({"type":"user","isMeta":true,"timestamp":"2026-01-02T03:04:05.000Z","message":{"content":"Review the code in depth"}})" "\n"
      R"({"type":"user","isSidechain":true,"message":{"content":"sub-agent prompt"}})" "\n"
      R"({"type":"user","timestamp":"2026-01-02T03:04:06.000Z","message":{"content":[{"type":"image"},{"type":"image"}]}})" "\n"
      R"({"type":"user","timestamp":"2026-01-02T03:04:06.000Z","message":{"content":[{"type":"text","text":"look"},{"type":"image"}]}})" "\n"
      R"({"type":"user","message":{"content":[{"type":"text","text":"<ide_selection>x</ide_selection>"},{"type":"image"}]}})" "\n"
      R"({"type":"assistant","cwd":"/p","timestamp":"2026-01-02T03:04:07.000Z","message":{"content":[{"type":"thinking","thinking":"hmm"}]}})" "\n"
      R"({"type":"assistant","cwd":"/p","timestamp":"2026-01-02T03:04:07.000Z","message":{"content":[{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/p/a.md"}}]}})" "\n"
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":true,"content":[{"type":"text","text":"no such file"}]}]}})" "\n"
      R"({"type":"assistant","cwd":"/p","message":{"content":[{"type":"tool_use","id":"t2","name":"TodoWrite","input":{"todos":[{"content":"Write tests","status":"in_progress"},{"content":"Ship","status":"pending"}]}}]}})" "\n"
      "not json at all\n"
      R"({"type":"assistant","message":{"content":"Done."}})" "\n";
  // The line that is no JSON lies between two good ones, so this also shows that parsing goes on
  // after it.
  const ParsedHistory parsed = parse(HistoryFormat::Claude, text);
  // Times are milliseconds since 1970: 03:04:06 UTC on 2 January 2026 is 1767323046000, and a line
  // without a timestamp gives 0. The result of t1 marks its call as failed through is_error but
  // leaves the call's time alone. The path /p/a.md is shown as a.md, relative to the line's cwd.
  // The call t2 has no result and still counts as completed.
  EXPECT_THAT(texts(parsed),
              ElementsAre(R"({"kind":"user","text":"[2 images]","ts":1767323046000})",
                          R"({"kind":"user","text":"look\n[1 image]","ts":1767323046000})",
                          R"({"kind":"thought","text":"hmm","ts":1767323047000})",
                          R"({"kind":"tool","id":"t1","tool_kind":"read","text":"a.md","status":"failed","ts":1767323047000,"output":"no such file"})",
                          R"({"kind":"tool","id":"t2","tool_kind":"todo","text":"Update the task list","status":"completed","ts":0})",
                          R"({"kind":"agent","text":"Done.","ts":0})"));
  ASSERT_TRUE(parsed.todos);
  EXPECT_THAT(*parsed.todos, ElementsAre(TodoItem{"Write tests", "ongoing"}, TodoItem{"Ship", "pending"}));
}

// After a compaction Claude Code writes its summary of the conversation so far as a user line.
TEST_F(HistoryFormatsTest, ClaudeCodesCompactionSummaryIsNoMessageOfTheUser) {
  // The summary has the type and role of a real request and a valid time, so those can't tell the
  // two apart; the line has to be known by what else it carries.
  const std::string summary =
      R"({"type":"user","isCompactSummary":true,"isVisibleInTranscriptOnly":true,"timestamp":"2026-01-02T03:04:05.000Z",)"
      R"("message":{"role":"user","content":"This session is being continued from a previous conversation."}})";
  const std::string request =
      R"({"type":"user","timestamp":"2026-01-02T03:04:06.000Z","message":{"role":"user","content":"Go on"}})";
  // One entry is left, and its time is that of the second line.
  EXPECT_THAT(texts(parse(HistoryFormat::Claude, summary + "\n" + request + "\n")),
              ElementsAre(R"({"kind":"user","text":"Go on","ts":1767323046000})"));
}

// Codex 0.146 writes a call's output as content items: a list of them, or one alone.
TEST_F(HistoryFormatsTest, CodexOutputsWrittenAsContentItemsAreTheirTexts) {
  // The two results arrive in the opposite order to their calls, c2 before c1, so pairing by order
  // instead of call_id would swap the outputs. The calls also mix the custom_tool_call and
  // function_call forms.
  const std::string text =
      R"({"type":"response_item","payload":{"type":"custom_tool_call","call_id":"c1","name":"shell","input":"{\"command\":[\"ls\"]}"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call","call_id":"c2","name":"shell","arguments":"{\"command\":[\"ls\"]}"}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c2","output":{"type":"input_text","text":"a.txt\n"}}})"
      "\n"
      R"({"type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"c1","output":[{"type":"input_text","text":"a.txt"},{"type":"input_image","image_url":null},{"type":"input_text","text":"b.txt"}]}})"
      "\n";
  const ParsedHistory parsed = parse(HistoryFormat::Codex, text);
  // A later check indexes both entries, so the count has to stop the test if it is wrong.
  ASSERT_EQ(parsed.entries.size(), 2u);
  // Entries stay in the order of the calls. The texts of a list are joined by newlines, and the
  // image item between them adds neither text nor an empty line.
  EXPECT_EQ(parsed.entries[0]["output"], "a.txt\nb.txt");
  // A single item is read like a list of one, and the newline at its end is trimmed.
  EXPECT_EQ(parsed.entries[1]["output"], "a.txt");
}

TEST_F(HistoryFormatsTest, CodexReadsCallsResultsAndPlansAndLeavesItsInjectedMessagesOut) {
  // Codex records its own instructions and environment as user messages, and those two give no
  // entry. The IDE context message does hold a request, so only what follows the "My request for
  // Codex" heading is kept, trimmed. The event_msg line is passed over, although it has a message
  // text.
  const std::string text =
      R"({"timestamp":"2026-01-02T03:04:05Z","type":"session_meta","payload":{"cwd":"/w/app"}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"# AGENTS.md instructions for /w/app\n\n<INSTRUCTIONS>be nice</INSTRUCTIONS>"}]}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>\n<cwd>/w/app</cwd>\n</environment_context>"}]}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"# Context from my IDE setup:\n\n## Active file: a.c\n\n## My request for Codex:\nFix the crash\n"}]}})" "\n"
      R"({"type":"response_item","payload":{"type":"reasoning","summary":[{"type":"summary_text","text":"Thinking"}]}})" "\n"
      R"({"type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"make\"]}","call_id":"c1"}})" "\n"
      R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"{\"output\":\"error 2\",\"metadata\":{\"exit_code\":1}}"}})" "\n"
      R"({"type":"response_item","payload":{"type":"custom_tool_call","name":"apply_patch","input":"*** Begin Patch\n*** Update File: /w/app/src/a.c\n@@\n*** End Patch","call_id":"c2"}})" "\n"
      R"({"type":"response_item","payload":{"type":"custom_tool_call_output","call_id":"c2","output":"Success"}})" "\n"
      R"({"type":"response_item","payload":{"type":"function_call","name":"update_plan","arguments":"{\"plan\":[{\"step\":\"Fix it\",\"status\":\"in_progress\"}]}","call_id":"c3"}})" "\n"
      R"({"type":"event_msg","payload":{"type":"agent_message","message":"not read"}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Fixed."}]}})" "\n";
  const ParsedHistory parsed = parse(HistoryFormat::Codex, text);
  // Arguments and some outputs are JSON inside a string and are parsed a second time. So c1 shows
  // "make", the script behind bash -lc, and its exit_code 1 makes it failed with "error 2" as
  // output. For c2 the path comes from the patch's Update File line, made relative to the cwd of
  // session_meta: /w/app/src/a.c becomes src/a.c. The time of session_meta is not lent to the
  // entries, which have none and show 0.
  EXPECT_THAT(texts(parsed),
              ElementsAre(R"({"kind":"user","text":"Fix the crash","ts":0})", R"({"kind":"thought","text":"Thinking","ts":0})",
                          R"({"kind":"tool","id":"c1","tool_kind":"execute","text":"make","status":"failed","ts":0,"output":"error 2"})",
                          R"({"kind":"tool","id":"c2","tool_kind":"edit","text":"src/a.c","status":"completed","ts":0,"output":"Success"})",
                          R"({"kind":"tool","id":"c3","tool_kind":"todo","text":"Update the task list","status":"completed","ts":0})",
                          R"({"kind":"agent","text":"Fixed.","ts":0})"));
  ASSERT_TRUE(parsed.todos);
  EXPECT_THAT(*parsed.todos, ElementsAre(TodoItem{"Fix it", "ongoing"}));
}

TEST_F(HistoryFormatsTest, AntigravityPairsResultsWithWaitingCallsAndKeepsTheWorkingFolder) {
  // Results here name no call, so each goes to the oldest call still waiting: the first to
  // view_file, the second to run_command. The orphan result comes before there is a call and is
  // dropped; were it kept, the later results would all shift by one.
  const std::string text =
      R"({"type":"USER_INPUT","created_at":"2026-01-02T03:04:05Z","content":"<USER_REQUEST>\n  Tidy the docs \n</USER_REQUEST><ADDITIONAL_METADATA>t</ADDITIONAL_METADATA>"})" "\n"
      R"({"type":"GENERIC","content":"orphan result"})" "\n"
      R"({"type":"PLANNER_RESPONSE","step_index":7,"content":"On it.","tool_calls":[{"name":"view_file","args":{"AbsolutePath":"C:/work/app/docs/guide.md","Cwd":"\"C:/work/app\""}},{"name":"run_command","args":{"CommandLine":"make docs"}}]})" "\n"
      R"({"type":"GENERIC","content":"Read file\n\n  # Guide  "})" "\n"
      R"({"type":"GENERIC","content":"Command exited with code 2\n\nmake: *** failed"})" "\n"
      R"({"type":"PLANNER_RESPONSE","step_index":"9","tool_calls":[{"name":"view_file","args":{"AbsolutePath":"C:/work/app/README.md"}}]})" "\n";
  const ParsedHistory parsed = parse(HistoryFormat::AntigravityTranscript, text);
  // Ids are built from step_index and the call's place in the step, so step 7 gives 7:0 and 7:1,
  // and an index written as the string "9" gives 9:0. The status line that heads a result is cut
  // from the output, but its exit code 2 marks the call as failed. Cwd arrives inside an extra
  // pair of quotes, and it is remembered: the call in step 9 brings none and its path is still
  // shown as README.md.
  EXPECT_THAT(texts(parsed),
              ElementsAre(R"({"kind":"user","text":"Tidy the docs","ts":1767323045000})",
                          R"({"kind":"agent","text":"On it.","ts":0})",
                          R"({"kind":"tool","id":"7:0","tool_kind":"read","text":"docs/guide.md","status":"completed","ts":0,"output":"# Guide"})",
                          R"({"kind":"tool","id":"7:1","tool_kind":"execute","text":"make docs","status":"failed","ts":0,"output":"make: *** failed"})",
                          R"({"kind":"tool","id":"9:0","tool_kind":"read","text":"README.md","status":"completed","ts":0})"));
}

TEST_F(HistoryFormatsTest, GeminiChatFoldsReappendedAndRewoundMessages) {
  // The chat file is append-only, so a changed message is written again under its id. The second
  // g1 replaces the first, which keeps t1 from showing twice and turns it from executing to
  // completed. The $set line changes session data and gives no entry. $rewindTo takes back the
  // named message and what follows it, here u2 and g2.
  const std::string text =
      R"({"sessionId":"s1","projectHash":"h","startTime":"2026-01-02T03:04:00Z","kind":"main"})" "\n"
      R"({"id":"u1","timestamp":"2026-01-02T03:04:05Z","type":"user","content":[{"text":"List files"}]})" "\n"
      R"({"$set":{"lastUpdated":"2026-01-02T03:04:05Z"}})" "\n"
      R"({"id":"g1","timestamp":"2026-01-02T03:04:06Z","type":"gemini","content":"","toolCalls":[{"id":"t1","name":"run_shell_command","args":{"command":"ls"},"status":"executing"}]})" "\n"
      R"({"id":"g1","timestamp":"2026-01-02T03:04:06Z","type":"gemini","content":"Here they are.","thoughts":[{"subject":"Plan","description":"list them"}],"toolCalls":[{"id":"t1","name":"run_shell_command","args":{"command":"ls"},"status":"success","resultDisplay":"a.txt"}]})" "\n"
      R"({"id":"u2","timestamp":"2026-01-02T03:04:07Z","type":"user","content":[{"text":"Delete them"}]})" "\n"
      R"({"id":"g2","timestamp":"2026-01-02T03:04:08Z","type":"gemini","content":"Deleting."})" "\n"
      R"({"$rewindTo":"u2"})" "\n";
  const ParsedHistory parsed = parse(HistoryFormat::GeminiChat, text);
  // Within one message the thoughts come first, then the tools, then the text, and all share the
  // message's time. A thought's subject and description become two lines.
  EXPECT_THAT(texts(parsed),
              ElementsAre(R"({"kind":"user","text":"List files","ts":1767323045000})",
                          R"({"kind":"thought","text":"Plan\nlist them","ts":1767323046000})",
                          R"({"kind":"tool","id":"t1","tool_kind":"execute","text":"ls","status":"completed","ts":1767323046000,"output":"a.txt"})",
                          R"({"kind":"agent","text":"Here they are.","ts":1767323046000})"));
}

TEST_F(HistoryFormatsTest, PiReadsMessagesToolCallsAndResults) {
  // The working folder stands only in the session line, and paths in later lines are made relative
  // to it. A result is a message with the role toolResult and finds its call by toolCallId.
  const std::string text =
      R"({"type":"session","id":"p1","cwd":"/w/app"})" "\n"
      R"({"type":"message","timestamp":"2026-01-02T03:04:05Z","message":{"role":"user","content":[{"type":"text","text":"Read the readme"}]}})" "\n"
      R"({"type":"message","message":{"role":"assistant","content":[{"type":"thinking","thinking":"ok"},{"type":"toolCall","id":"r1","name":"read","arguments":{"path":"/w/app/README.md"}},{"type":"text","text":"Reading."}]}})" "\n"
      R"({"type":"message","message":{"role":"toolResult","toolCallId":"r1","isError":true,"content":[{"type":"text","text":"denied"}]}})" "\n";
  // The entries of one assistant message follow the order of its content parts, so the text
  // "Reading." stays after the tool call. The result's isError turns r1 to failed without adding
  // an entry.
  EXPECT_THAT(texts(parse(HistoryFormat::Pi, text)),
              ElementsAre(R"({"kind":"user","text":"Read the readme","ts":1767323045000})", R"({"kind":"thought","text":"ok","ts":0})",
                          R"({"kind":"tool","id":"r1","tool_kind":"read","text":"README.md","status":"failed","ts":0,"output":"denied"})",
                          R"({"kind":"agent","text":"Reading.","ts":0})"));
}

TEST_F(HistoryFormatsTest, BadLinesAreSkippedAndAnUnfinishedLastLineIsLeftForLater) {
  // The byte e9 alone is not valid UTF-8. The line is kept with U+FFFD in its place, because one
  // bad byte should not cost a whole message.
  const std::string first = "{\"type\":\"user\",\"message\":{\"content\":\"caf\xe9 au lait\"}}\n";
  // Nested far deeper than any record: refused, not recursed into.
  const std::string second =
      "{\"type\":\"user\",\"message\":{\"content\":" + std::string(100000, '[') + std::string(100000, ']') + "}}\n";
  // A good line after the refused one shows that the reader found the next line start again.
  const std::string third = R"({"type":"user","message":{"content":"still here"}})" "\n";
  // There is no newline at the end: an agent may still be writing this line, so it must neither
  // become an entry nor be stepped over.
  const std::string unfinished = R"({"type":"user","message":{"content":"half)";
  const ParsedHistory parsed = parse(HistoryFormat::Claude, first + second + third + unfinished);
  EXPECT_THAT(texts(parsed), ElementsAre("{\"kind\":\"user\",\"text\":\"caf\xef\xbf\xbd au lait\",\"ts\":0}",
                                         R"({"kind":"user","text":"still here","ts":0})"));
  // The position counts bytes as they lie in the file, with the refused line included and e9 as
  // one byte, although its replacement takes three. A later read from here starts at the
  // unfinished line and gets it whole.
  EXPECT_EQ(position, first.size() + second.size() + third.size());
}

TEST(HistoryTodoItemsTest, ItemsTakeTheFirstContentKeyAndMapStatuses) {
  // The text comes from the first of content, step and description that is present, and that key
  // alone decides: with "content":5 the item is dropped instead of falling back to its step. So
  // seven items go in and six come out.
  const auto items = todo_items(ordered_json::parse(R"([
      {"content":"a","status":"completed"}, {"step":"b","status":"in-progress"}, {"description":"c","status":"done"},
      {"content":5,"step":"skipped"}, {"content":"d"}, {"content":"e","status":"ongoing"}, {"content":"f","status":"odd"}])"));
  // Both "completed" and "done" give "done", while "in-progress" and "ongoing" give "ongoing". A
  // missing status, as for d, or an unknown one, as for f, is taken as "pending".
  EXPECT_THAT(items, ElementsAre(TodoItem{"a", "done"}, TodoItem{"b", "ongoing"}, TodoItem{"c", "done"},
                                 TodoItem{"d", "pending"}, TodoItem{"e", "ongoing"}, TodoItem{"f", "pending"}));
}

}  // namespace
}  // namespace lumo::harness
