// Claude Code's output lines as activity items, and the tool cards' titles, over tables of lines
// as the real program writes them.
#include "harness/claude/ClaudeEvents.h"
#include "base/JsonTree.h"
#include "harness/claude/ClaudeToolLines.h"
#include "records/ActivityItem.h"
#include "CaptureLogger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {
namespace {

using Json = nlohmann::ordered_json;

// Flattens each report into one string, so a test can compare area, code, fatal mark and extra
// values at once. A non-fatal report reads as `agent/api_retry {...}`, a fatal one as
// `agent/api_retry/fatal {...}`. The ordered JSON type keeps the members in the order they were
// added, which the comparison relies on.
struct RecordingErrorAnalytics final : platform::Analytics {
  void track_error(std::string_view area, std::string_view code, bool fatal, const Json& extra) override {
    events.push_back(std::string(area) + "/" + std::string(code) + (fatal ? "/fatal " : " ") + extra.dump());
  }
  std::vector<std::string> events;
};

// One output line as the turn reads it: parsed, then turned into items (a line that is no JSON
// gives nothing).
ClaudeLineOutcome line_events(std::string_view line, ClaudeEventState& state,
                              const ClaudeEventReports& reports) {
  auto parsed = base::parse_json(line);
  if (!parsed) return {};
  // The state goes in by reference and is carried from line to line: whether text was already
  // streamed, or which task belongs to which tool call, is known only from earlier lines. Lines of
  // one run must therefore go through the same state, in order.
  return claude_value_events(std::move(*parsed), state, reports);
}

// The items of a run of lines through one state, each as its compact JSON.
std::vector<std::string> items_of(const std::vector<std::string>& lines, ClaudeEventState state = {.folder = "/w"}) {
  // The state is a copy, so each call starts fresh. Its folder "/w" is why a file at /w/a.txt gets
  // the title "a.txt" in the table.
  testing::CaptureLogger log;
  RecordingErrorAnalytics analytics;
  // The empty third member is the function that names the stage of a retry. No line in the table
  // below is a retry, and the retry test passes a real one.
  const ClaudeEventReports reports{log, analytics, {}};
  std::vector<std::string> out;
  // One line can give several items or none, and the items are joined into one flat list. The
  // expected lists thus fix the order of the items, but not which line each came from.
  for (const std::string& line : lines)
    for (const records::AcpEvent& event : line_events(line, state, reports).events)
      out.push_back(records::acp_event_to_value(event).dump());
  return out;
}

// Covers plain replies, sub-agents and background tasks. A tool call opens a card with its title
// and kind. Later items for the same id leave title and kind empty and carry only the new status
// and output, so the id is what ties them together.
TEST(ClaudeEventsTest, LinesBecomeItems) {
  struct Case {
    const char* name;
    // Order matters within a case. In the streaming case the delta "Hel" is shown, so the whole
    // message that repeats "Hel" adds no text, while the Write call in a message with the same id
    // still opens its card. Without deltas, whole text and thinking blocks are shown, and an empty
    // text block gives nothing.
    std::vector<std::string> lines;
    // The blank line between messages is put in front of the first text that is not empty. After
    // "Done.", a message with only a thought and then an empty delta leave it pending, so "Here"
    // arrives as "\n\nHere" and the following " is" is left as it came.
    std::vector<std::string> items;
  };
  // Shared by two cases that differ in the result that follows. The launch text alone gives no
  // item and leaves the sub-agent open until its notification, while the same text with is_error
  // ends it as failed. The blank subagent_type becomes "general-purpose".
  const std::string agent_call =
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Agent","input":{"description":"Look","prompt":"Find it","subagent_type":"  "}}]}})";
  // Ending a sub-agent gives two items, one for the sub-agent and one for the tool card with the
  // same id. A notification with "killed" ends both as stopped with the text "Stopped.", not its
  // summary "x". A SubagentHandback call ends parent "p" at once with the trimmed "done", before
  // the result of step s1 arrives, and its own result h1 gives nothing. A second task_started for
  // u1 opens no new card, yet its task id k2 still leads the notification to u1; the unknown k9 is
  // dropped.
  const Case cases[] = {
      {"not json, empty, no type", {"not json", "", R"({"kind":1})", "[1,2]"}, {}},
      {"streamed text is shown once, the tool call still",
       {R"({"type":"stream_event","event":{"type":"message_start"}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Hel"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":""}}})",
        R"({"type":"assistant","message":{"id":"m1","content":[{"type":"text","text":"Hel"}]}})",
        R"({"type":"assistant","message":{"id":"m1","content":[{"type":"tool_use","id":"w1","name":"Write","input":{"file_path":"/w/a.txt"}}]}})"},
       {R"({"kind":"text","text":"Hel"})", R"({"kind":"text","text":""})",
        R"({"kind":"tool","id":"w1","title":"a.txt","tool_kind":"edit","status":"in_progress","output":""})"}},
      {"the next message's text is parted from the last one's by a blank line, whatever came between",
       {R"({"type":"stream_event","event":{"type":"message_start"}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Done."}}})",
        R"({"type":"stream_event","event":{"type":"message_start"}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"so"}}})",
        R"({"type":"stream_event","event":{"type":"message_start"}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":""}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Here"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":" is"}}})"},
       {R"({"kind":"text","text":"Done."})", R"({"kind":"thought","text":"so"})", R"({"kind":"text","text":""})",
        R"({"kind":"text","text":"\n\nHere"})", R"({"kind":"text","text":" is"})"}},
      {"the message Claude Code writes for a failed model request is no reply",
       {R"({"type":"assistant","is_api_error_message":true,"error":"authentication_failed","message":{"model":"<synthetic>","content":[{"type":"text","text":"Invalid API key · Fix external API key"}]}})"},
       {}},
      {"whole blocks without deltas; an empty text block gives nothing",
       {R"({"type":"assistant","message":{"content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":""},{"type":"text","text":"Hi"}]}})"},
       {R"({"kind":"thought","text":"hmm"})", R"({"kind":"text","text":"Hi"})"}},
      {"an Agent call with a blank sub type, launched in the background, then its notification",
       {agent_call,
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"  Async agent launched"}]}})",
        R"({"type":"system","subtype":"task_notification","tool_use_id":"t1","status":"killed","summary":"x"})"},
       {R"({"kind":"tool","id":"t1","title":"Look","tool_kind":"agent","status":"in_progress","output":""})",
        R"({"kind":"sub","id":"t1","sub_type":"general-purpose","task":"Find it","status":"","result":"","ended":false})",
        R"({"kind":"sub","id":"t1","sub_type":"","task":"","status":"stopped","result":"Stopped.","ended":true})",
        R"({"kind":"tool","id":"t1","title":"","tool_kind":"","status":"completed","output":"Stopped."})"}},
      {"a launch text with is_error fails the sub-agent",
       {agent_call,
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":true,"content":"Async agent launched"}]}})"},
       {R"({"kind":"tool","id":"t1","title":"Look","tool_kind":"agent","status":"in_progress","output":""})",
        R"({"kind":"sub","id":"t1","sub_type":"general-purpose","task":"Find it","status":"","result":"","ended":false})",
        R"({"kind":"sub","id":"t1","sub_type":"","task":"","status":"failed","result":"Async agent launched","ended":true})",
        R"({"kind":"tool","id":"t1","title":"","tool_kind":"","status":"failed","output":"Async agent launched"})"}},
      {"a tool result of text and image elements; one with no text",
       {R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"r1","content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]},{"type":"tool_result","tool_use_id":"r2","content":[{"type":"image"}]}]}})"},
       {R"({"kind":"tool","id":"r1","title":"","tool_kind":"","status":"completed","output":"a\nb"})",
        R"j({"kind":"tool","id":"r2","title":"","tool_kind":"","status":"completed","output":"(no output)"})j"}},
      {"a sub-agent's steps, text, handback; its stream events are ignored",
       {R"({"type":"assistant","parent_tool_use_id":"p","message":{"content":[{"type":"text","text":" "},{"type":"text","text":"step"},{"type":"tool_use","id":"s1","name":"Bash","input":{"command":"ls\nmore"}},{"type":"tool_use","id":"h1","name":"SubagentHandback","input":{"message":" done "}}]}})",
        R"({"type":"user","parent_tool_use_id":"p","message":{"content":[{"type":"tool_result","tool_use_id":"s1","is_error":true},{"type":"tool_result","tool_use_id":"h1"}]}})",
        R"({"type":"stream_event","parent_tool_use_id":"p","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}})"},
       {R"({"kind":"sub_text","parent":"p","text":"step"})",
        R"({"kind":"sub_step","parent":"p","id":"s1","title":"ls","tool_kind":"execute","status":"in_progress","output":""})",
        R"({"kind":"sub","id":"p","sub_type":"","task":"","status":"completed","result":"done","ended":true})",
        R"({"kind":"tool","id":"p","title":"","tool_kind":"","status":"completed","output":"done"})",
        R"({"kind":"sub_step","parent":"p","id":"s1","title":"","tool_kind":"","status":"failed","output":""})"}},
      {"task_started twice, a notification by task id, one for an unknown task",
       {R"({"type":"system","subtype":"task_started","task_id":"k1","tool_use_id":"u1","task_type":"local_agent","description":"Bg"})",
        R"({"type":"system","subtype":"task_started","task_id":"k2","tool_use_id":"u1","subagent_type":"x"})",
        R"({"type":"system","subtype":"task_notification","task_id":"k2","status":"completed","summary":" ok "})",
        R"({"type":"system","subtype":"task_notification","task_id":"k9","status":"completed"})"},
       {R"({"kind":"tool","id":"u1","title":"Bg","tool_kind":"agent","status":"in_progress","output":""})",
        R"({"kind":"sub","id":"u1","sub_type":"general-purpose","task":"","status":"","result":"","ended":false})",
        R"({"kind":"sub","id":"u1","sub_type":"","task":"","status":"completed","result":"ok","ended":true})",
        R"({"kind":"tool","id":"u1","title":"","tool_kind":"","status":"completed","output":"ok"})"}},
      {"permission denials",
       {R"({"type":"system","subtype":"permission_denied"})",
        R"({"type":"system","subtype":"permission_denied","tool_name":"Bash","message":"No."})"},
       {R"({"kind":"permission","title":"a tool call","decision":"denied"})",
        R"({"kind":"permission","title":"No.","decision":"denied"})"}},
      {"lines the turn reads itself, and kinds the mapping does not know",
       {R"({"type":"system","subtype":"init","model":"m"})", R"({"type":"rate_limit_event","rate_limit_info":{}})",
        R"({"type":"system","subtype":"status","status":"requesting"})", R"({"type":"command_lifecycle","state":"queued"})",
        R"({"type":"control_response","response":{"request_id":"lumo-cmds"}})"},
       {}},
  };
  // Whole lists are compared, so an item too many fails as surely as a missing one.
  for (const Case& c : cases) EXPECT_EQ(items_of(c.lines), c.items) << c.name;
}

TEST(ClaudeEventsTest, AResultComesBackWholeAndARetryIsLoggedReportedAndShown) {
  testing::CaptureLogger log;
  RecordingErrorAnalytics analytics;
  // Stands for the mapping from error text to stage. Only "overloaded" is known to it, and its
  // answer "overload" must turn up as "stage" in the analytics event.
  const ClaudeEventReports reports{log, analytics, [](std::string_view text) {
                                     return text == "overloaded" ? std::string("overload") : std::string();
                                   }};
  ClaudeEventState state;
  const auto result = line_events(R"({"type":"result","is_error":false,"result":"ok"})", state, reports);
  EXPECT_TRUE(result.events.empty());
  // The result line gives no items. It is handed back parsed in its own member, which must be
  // checked before it is dereferenced.
  ASSERT_TRUE(result.result);
  EXPECT_EQ((*result.result)["result"], "ok");
  // As Claude Code writes it, and with the members it may leave out.
  const auto retry = line_events(
      R"({"type":"system","subtype":"api_retry","attempt":2,"max_retries":10,"retry_delay_ms":1101,"error_status":529,"error":"overloaded"})",
      state, reports);
  // An assertion that ends the test, since the next check reads the first element and an empty
  // list has none.
  ASSERT_EQ(retry.events.size(), 1u);
  EXPECT_EQ(records::acp_event_text(retry.events[0]),
            R"({"kind":"retry","attempt":2,"max":10,"error":"overloaded","http_status":529,"delay_ms":1101})");
  // The log and the analytics gather over the whole test, so they are compared here, before the
  // second retry is fed in.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[claude] api retry 2/10 (overloaded)"});
  EXPECT_EQ(analytics.events,
            std::vector<std::string>{R"(agent/api_retry {"harness":"claude","attempt":2,"stage":"overload"})"});
  // A null error_status stays null in the item, so no HTTP status is made up for a request that
  // got no answer. The members left out become 0 for the maximum and the delay, and "?" for the
  // error.
  const auto unanswered =
      line_events(R"({"type":"system","subtype":"api_retry","attempt":1,"error_status":null})", state, reports);
  ASSERT_EQ(unanswered.events.size(), 1u);
  EXPECT_EQ(records::acp_event_text(unanswered.events[0]),
            R"({"kind":"retry","attempt":1,"max":0,"error":"?","http_status":null,"delay_ms":0})");
}

TEST(ClaudeToolLinesTest, TitlesAndKinds) {
  struct Case {
    const char* name;
    // Json() is null and Json::object() is an object without members, and the two differ. A null
    // input gives Read an empty title, while LS, which has no title rule of its own here, shows
    // the input itself and so gives "null".
    Json input;
    ToolLine line;
  };
  // One character more than fits: 301 characters come back as 299 and an ellipsis, 300 in all. The
  // ellipsis counts as one character although it takes three bytes in UTF-8.
  const std::string long_line(301, 'x');
  // Paths inside the folder "/w" lose that prefix, so /w/src/a.cpp becomes src/a.cpp, while a path
  // elsewhere and "/w" itself stay whole. Text of several lines is cut to one: "make" for the
  // command, "First" for a prompt that steps in for a blank description. A plan gives its first
  // line with text, without the heading marks, so "\n# Plan\nsteps" gives "Plan", and a plan of
  // bare marks falls back to "the plan".
  const Case cases[] = {
      {"Read", {{"file_path", "/w/src/a.cpp"}}, {"src/a.cpp", "read"}},
      {"Read", {{"file_path", "/elsewhere/a.cpp"}}, {"/elsewhere/a.cpp", "read"}},
      {"Read", {{"file_path", "/w"}}, {"/w", "read"}},
      {"Bash", {{"command", "make\nmake install"}}, {"make", "execute"}},
      {"Bash", {{"command", long_line}}, {std::string(299, 'x') + "…", "execute"}},
      {"Grep", {{"pattern", "foo"}}, {"foo", "search"}},
      {"Grep", {{"pattern", "foo"}, {"path", "/w/src"}}, {"foo in src", "search"}},
      {"Agent", {{"description", "  "}, {"prompt", "First\nSecond"}}, {"First", "agent"}},
      {"ExitPlanMode", {{"plan", "\n# Plan\nsteps"}}, {"Plan", "plan ready"}},
      {"ExitPlanMode", {{"plan", "\n##\n\n"}}, {"the plan", "plan ready"}},
      {"ExitPlanMode", Json(), {"the plan", "plan ready"}},
      {"AskUserQuestion", {{"questions", Json::array({{{"question", "Which?"}}})}}, {"Which?", "question"}},
      {"mcp__lumo__permit", Json::object(), {"permit", "mcp"}},
      {"LS", {{"path", "/w"}}, {R"({"path":"/w"})", "ls"}},
      {"LS", Json(), {"null", "ls"}},
      {"Read", Json(), {"", "read"}},
      {"MultiEdit", {{"notebook_path", "/w/n.ipynb"}}, {"n.ipynb", "edit"}},
      {"WebSearch", {{"query", "q"}}, {"q", "fetch"}},
  };
  // The input is printed with the name because several rows share a tool name.
  for (const Case& c : cases) EXPECT_EQ(tool_activity_line(c.name, c.input, "/w"), c.line) << c.name << " " << c.input;
}

}  // namespace
}  // namespace lumo::harness
