// The MCP server's answers line by line, in process: the protocol methods, the permission
// requests it writes and the decisions it returns, and the six tools run in process.
#include "helper/McpServer.h"

#include "HelperTestKit.h"
#include "helper/McpTools.h"
#include "platform/DataFolder.h"

#include <gtest/gtest.h>

#include <atomic>

namespace lumo::helper {
namespace {

using namespace lumo::testing;
namespace fs = std::filesystem;

// Feeds single lines to answer_mcp_line and compares the JSON-RPC text that comes back, with the
// app scripted in the same process. A call that needs the app blocks inside answer(), so
// app.answer and clock.between_polls must be set before the call is made. The tests also change
// context.env and stdin_closed as they go. Those changes last until the test ends, so later checks
// in a test depend on the earlier ones and can't be reordered freely.
class McpServerTest : public InProcessAppTest {
 protected:
  McpServerTest() {
    // Lets a test that doesn't care about the decision make permit calls without setting up an
    // answer; the others replace it.
    app.answer = [](const Claimed&) { return std::optional<std::string>(R"({"behavior":"allow"})"); };
  }

  // The answer to one line, parsed; null when there is none.
  Json answer(std::string line, bool tools_form = false) {
    auto text = answer_mcp_line(StdinLine(std::move(line)), tools_form, context);
    if (!text) return nullptr;
    // A message is one line on standard output, so a raw line feed inside it would cut it in two.
    // Line feeds in a tool's text must stay escaped.
    EXPECT_EQ(text->find('\n'), std::string::npos);
    return Json::parse(*text);
  }
  // The text of a tools/call result.
  std::string call(std::string_view name, const std::string& arguments, bool tools_form) {
    // Both values are pasted into the line as they are, so arguments must be valid JSON text. That
    // also lets a test send something other than an object, such as [] or 0.
    Json result = answer(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":")" +
                             std::string(name) + R"(","arguments":)" + arguments + "}}",
                         tools_form);
    EXPECT_EQ(result["id"], 9);
    // A tool that fails still gives a normal result with the failure in its text; the error member
    // is for protocol errors.
    EXPECT_FALSE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["result"].size(), 1u) << "no isError member";
    return result["result"]["content"][0]["text"].get<std::string>();
  }
};

TEST_F(McpServerTest, ProtocolMethods) {
  struct Row {
    std::string line;
    std::string answer;  // empty: no answer
  };
  // The three closing braces end serverInfo, the result and the message, so the rows that use this
  // leave their objects open.
  const std::string init_result =
      R"("capabilities":{"tools":{}},"serverInfo":{"name":"lumo","version":"1.0"}}})";
  // Without an id, ping is answered with a null id, but an unknown method gets nothing. A method
  // that is absent or not a string counts as an empty name, and case matters. The protocol version
  // is echoed whatever its type, even null; the default stands in only when the member is absent.
  // Lines that don't hold exactly one whole object are passed over: blank, array, number, trailing
  // text, cut short. White space around the object is accepted, but a byte-order mark isn't,
  // because the reader has to remove it before this point.
  const Row rows[] = {
      {R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"a1","method":"ping"})", R"({"jsonrpc":"2.0","id":"a1","result":{}})"},
      {R"({"id":1.5,"method":"ping","params":[]})", R"({"jsonrpc":"2.0","id":1.5,"result":{}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})", ""},
      {R"({"jsonrpc":"2.0","id":7,"method":"foo"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"unknown method foo"}})"},
      {R"({"jsonrpc":"2.0","method":"foo"})", ""},
      {R"({"jsonrpc":"2.0","id":4,"result":{}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"unknown method "}})"},
      {R"({"id":5,"method":"PING"})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"unknown method PING"}})"},
      {R"({"id":6,"method":7})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"unknown method "}})"},
      {R"({"id":1,"method":"initialize"})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05",)" + init_result},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18",)" + init_result},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":null}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":null,)" + init_result},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":3}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":3,)" + init_result},
      {"  \t\r", ""},
      {"[1,2]", ""},
      {"42", ""},
      {R"({"id":1,"method":"ping"} x)", ""},
      {R"({"id":1,"method":"pi)", ""},
      {"\xEF\xBB\xBF{\"id\":1,\"method\":\"ping\"}", ""},
      {"  {\"id\":2,\"method\":\"ping\"}\r", R"({"jsonrpc":"2.0","id":2,"result":{}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    auto text = answer_mcp_line(StdinLine(row.line), false, context);
    EXPECT_EQ(text.value_or(""), row.answer);
  }
  EXPECT_EQ(
      answer_mcp_line(StdinLine(DroppedLine{}), false, context),
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"message over 16777216 bytes dropped"}})");
  // The id of a dropped line is raw JSON text, quotes included, and goes into the answer as it is.
  // Without its inner quotes it would not be a JSON string there.
  EXPECT_EQ(
      answer_mcp_line(StdinLine(DroppedLine{"\"call-1\""}), false, context),
      R"({"jsonrpc":"2.0","id":"call-1","error":{"code":-32600,"message":"message over 16777216 bytes dropped"}})");
}

TEST_F(McpServerTest, EachFormListsAndCallsOnlyItsOwnTools) {
  Json permit_only = answer(R"({"id":1,"method":"tools/list"})");
  ASSERT_EQ(permit_only["result"]["tools"].size(), 1u);
  // Comparing the dumped text pins the order of the members as well as their values.
  EXPECT_EQ(
      permit_only["result"]["tools"][0].dump(),
      R"({"name":"permit","description":"Ask the Lumo user to allow or deny a tool call (permission prompt).",)"
      R"("inputSchema":{"type":"object","properties":{"tool_name":{"type":"string"},"input":{"type":"object"},)"
      R"("tool_use_id":{"type":"string"}},"required":["tool_name","input"]}})");
  Json six = answer(R"({"id":1,"method":"tools/list"})", true);
  std::vector<std::string> names;
  for (const Json& tool : six["result"]["tools"]) {
    names.push_back(tool["name"]);
    EXPECT_EQ(
        tool["annotations"].dump(),
        R"({"readOnlyHint":false,"destructiveHint":false,"openWorldHint":false,"idempotentHint":false})");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ask", "report", "tasks", "screenshot", "loop", "handoff"}));
  EXPECT_EQ(
      six["result"]["tools"][0]["inputSchema"].dump(),
      R"({"type":"object","properties":{"questions":{"type":"array","items":{"type":"object"},"description":)"
      R"("Each: {question, header, options:[{label, description?}], multiSelect?}"}},"required":["questions"]})");
  // Index 3 is screenshot, which takes no arguments; its schema still has an empty properties
  // object and no required list.
  EXPECT_EQ(six["result"]["tools"][3]["inputSchema"].dump(), R"({"type":"object","properties":{}})");

  // The calls below carry no id, yet they are answered with a null one, unlike an unknown method
  // without an id.
  const std::string unknown =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"unknown tool"}})";
  EXPECT_EQ(answer(R"({"method":"tools/call","params":{"name":"ask"}})").dump(), unknown);
  EXPECT_EQ(answer(R"({"method":"tools/call","params":{"name":"permit"}})", true).dump(), unknown);
  EXPECT_EQ(answer(R"({"method":"tools/call","params":{"name":7}})", true).dump(), unknown);
  // Sending a request creates this folder, so its absence shows that the refused calls stopped
  // before that step.
  EXPECT_FALSE(fs::exists(data.req()));
}

TEST_F(McpServerTest, PermitWritesTheRequestAndReturnsTheAppsDecisionUnchanged) {
  // The member "x" means nothing to the server; it is there to show that the decision is passed on
  // as text and not rebuilt from known members.
  app.answer = [](const Claimed&) {
    return std::optional<std::string>(R"({"behavior":"allow","updatedInput":{"command":"ls"},"x":[1]})");
  };
  EXPECT_EQ(call("permit", R"({"tool_name":"Bash","input":{"command":"ls"},"tool_use_id":"tu_1","extra":1})",
                 false),
            R"({"behavior":"allow","updatedInput":{"command":"ls"},"x":[1]})");
  ASSERT_EQ(app.seen.size(), 1u);
  // "extra" is left out, while the three known arguments are copied between the type and the
  // session.
  EXPECT_EQ(
      app.seen[0].text,
      R"({"type":"permission","tool_name":"Bash","input":{"command":"ls"},"tool_use_id":"tu_1","session":"chat-1"})");
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});

  // Arguments that are not truthy, and members that are absent or empty.
  for (std::string arguments :
       {"[]", "\"\"", "0", "false", "null", "{}", R"({"input":{}})", R"({"input":[],"tool_name":5})"}) {
    SCOPED_TRACE(arguments);
    // Without this, seen[0] would still be the request of the row before.
    app.seen.clear();
    call("permit", arguments, false);
    ASSERT_EQ(app.seen.size(), 1u);
    Json expected = Json::parse(
        R"({"type":"permission","tool_name":null,"input":{},"tool_use_id":null,"session":"chat-1"})");
    // Only the last row names a tool. Its 5 goes through without a type check, while its empty
    // array for input turns into {}.
    if (arguments.find("tool_name") != std::string::npos) expected["tool_name"] = 5;
    EXPECT_EQ(app.seen[0].value, expected);
  }
}

TEST_F(McpServerTest, PermitDeniesWhenNoDecisionCanCome) {
  context.env.lumo_dir.reset();
  EXPECT_EQ(call("permit", "{}", false),
            R"({"behavior":"deny","message":"Lumo is not running (LUMO_DIR unset)."})");
  EXPECT_FALSE(fs::exists(data.req()));

  // A file stands where the request folder should be.
  context.env.lumo_dir = (data.home() / "file").string();
  // A folder can't be made below a regular file, even by root, so this fails for any user that
  // runs the test.
  write_text(data.home() / "file", "");
  EXPECT_EQ(call("permit", "{}", false),
            R"({"behavior":"deny","message":"Lumo's request folder can't be written."})");

  // A tool input larger than the app takes is denied at once, with the limit, and never written.
  context.env.lumo_dir = data.lumo_dir().string();
  // The content alone is as long as the limit, so the JSON around it is enough to push the request
  // over. The line is handed over directly, so the reader's own line limit plays no part.
  const std::string big = std::string(platform::kMaxRequestBytes, 'a');
  const Json denied =
      Json::parse(call("permit", R"({"tool_name":"Write","input":{"content":")" + big + "\"}}", false));
  EXPECT_EQ(denied["behavior"], "deny");
  // The size in the middle of the message is left unchecked, since it depends on the members
  // around the content.
  EXPECT_TRUE(
      denied["message"].get<std::string>().starts_with("Lumo can't take the permission request: it is "))
      << denied["message"];
  EXPECT_TRUE(denied["message"].get<std::string>().ends_with(
      " bytes, more than the 17825792 bytes (17 MiB) Lumo takes."))
      << denied["message"];
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});

  // Standard input ends while the user decides: the request is withdrawn.
  app.answer = nullptr;
  // The app polls before the flag is set, so it has its chance to see the request while the wait
  // is still open.
  clock.between_polls = [&] {
    app.poll();
    stdin_closed = true;
  };
  EXPECT_EQ(call("permit", R"({"tool_name":"Bash","input":{}})", false),
            R"({"behavior":"deny","message":"The permission request was cancelled."})");
  // Served after the end of input: one look for an answer, then the same.
  clock.between_polls = nullptr;
  // stdin_closed is still true from the hook above, which is what places this call after the end
  // of input.
  EXPECT_EQ(call("permit", "{}", false),
            R"({"behavior":"deny","message":"The permission request was cancelled."})");
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});
}

TEST_F(McpServerTest, ToolsRunInProcessWithTheirArguments) {
  struct Row {
    std::string name;
    std::string arguments;
    std::string mode;
    std::vector<std::string> argv;
  };
  // Arguments become plain text in fixed positions. Absent ones fall back: kind to "result", an
  // unknown tasks command or a loop without an action to "list". An absent "every" or "prompt"
  // stays as "", so that the values after it keep their places. Numbers keep their form (3 gives
  // "3", 2.5 gives "2.5"), and times 0 leaves out the whole --times pair. Null and booleans differ
  // by place: a null step gives "null", but a null action gives "None" and a true status "True".
  const Row rows[] = {
      {"ask", "{}", "lumo_ask", {R"({"questions":[]})"}},
      {"ask", R"({"questions":[]})", "lumo_ask", {R"({"questions":[]})"}},
      {"ask",
       R"({"questions":[{"question":"Q"}],"x":1})",
       "lumo_ask",
       {R"({"questions":[{"question":"Q"}]})"}},
      {"report", R"({"kind":"progress","text":"done for now"})", "lumo_report", {"progress", "done for now"}},
      {"report", R"({"text":"hi"})", "lumo_report", {"result", "hi"}},
      {"tasks", R"({"command":"add","steps":["a",2,null]})", "lumo_tasks", {"add", "a", "2", "null"}},
      {"tasks", R"({"command":"add"})", "lumo_tasks", {"add"}},
      {"tasks", R"({"command":"done","step":3})", "lumo_tasks", {"done", "3"}},
      {"tasks", R"({"command":"remove"})", "lumo_tasks", {"list"}},
      {"tasks", "[]", "lumo_tasks", {"list"}},
      {"screenshot", R"({"x":1})", "lumo_screenshot", {}},
      {"loop",
       R"({"action":"start","every":"10m","prompt":"check the build","times":3})",
       "lumo_loop",
       {"start", "10m", "check the build", "--times", "3"}},
      {"loop",
       R"({"action":"start","every":"10m","prompt":"p","times":0})",
       "lumo_loop",
       {"start", "10m", "p"}},
      {"loop", R"({"action":"start","times":2.5})", "lumo_loop", {"start", "", "", "--times", "2.5"}},
      {"loop", R"({"action":null})", "lumo_loop", {"None"}},
      {"loop", "{}", "lumo_loop", {"list"}},
      {"handoff",
       R"({"chain":"ch-1","status":true,"note":{"a":1}})",
       "lumo_handoff",
       {"ch-1", "True", R"({"a":1})"}},
      {"handoff", R"({"status":false})", "lumo_handoff", {"", "False", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " " + row.arguments);
    // This only builds the helper's name and arguments; nothing runs, so the rows need no app.
    auto call = cli_call_for(row.name, Json::parse(row.arguments));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->mode, row.mode);
    EXPECT_EQ(call->args, row.argv);
  }
  // permit has no helper mode behind it, so the lookup gives nothing.
  EXPECT_FALSE(cli_call_for("permit", Json::object()));
  // Arguments that aren't an object hold no members, so the default comes back.
  EXPECT_EQ(arg_text(Json::array({1}), "x", "dflt"), "dflt");
}

TEST_F(McpServerTest, AToolsResultIsWhatItPrinted) {
  app.answer = [](const Claimed& request) -> std::optional<std::string> {
    if (request.value["type"] == "ask")
      return R"({"answers":[{"question":"Q","selected":["Yes"],"other":""}]})";
    return std::nullopt;
  };
  EXPECT_EQ(call("ask", R"({"questions":[{"question":"Q"}]})", true),
            R"({"answers":[{"question":"Q","selected":["Yes"],"other":""}]})");
  // Here the questions come first and the type and session are added after them, unlike a
  // permission request, which starts with its type.
  EXPECT_EQ(app.seen.back().text, R"({"questions":[{"question":"Q"}],"type":"ask","session":"chat-1"})");
  EXPECT_EQ(call("report", R"({"kind":"progress","text":"done for now"})", true), "reported");
  EXPECT_EQ(call("tasks", R"({"command":"plan","steps":["One","Two"]})", true), "1. [ ] One\n2. [ ] Two");
  // Failures show in the text; standard error counts only after a non-zero exit.
  EXPECT_EQ(call("report", "{}", true), "nothing to report");
  // The plan stored by the call above has two steps, so 9 matches none. The result is the list, a
  // blank line and then the error.
  EXPECT_EQ(call("tasks", R"({"command":"done","step":"9"})", true),
            "1. [ ] One\n2. [ ] Two\n\nNo single step matches '9':");
  EXPECT_TRUE(call("handoff", "{}", true).starts_with("lumo_handoff — a chained task"));
  app.answer = nullptr;
  clock.between_polls = nullptr;
  // With no app and no hook the wait runs to its deadline on the test's clock.
  EXPECT_EQ(call("screenshot", "{}", true), "timed out waiting for Lumo to capture.");
  // A question that waits when standard input closes ends without printing anything.
  clock.between_polls = [&] { stdin_closed = true; };
  // With nothing printed, the text falls back to the exit status, so the client still learns that
  // the call failed.
  EXPECT_EQ(call("ask", "{}", true), "failed (1)");

  context.env.lumo_dir.reset();
  EXPECT_EQ(call("loop", "{}", true), "LUMO_DIR not set — not in a Lumo session.");
  // LUMO_DIR is still unset here: the count of step numbers is checked without needing it.
  EXPECT_EQ(run_mode_captured("lumo_tasks", {"start", "1", "2"}, context), "start needs one step number");
  context.env.session_dir.reset();
  EXPECT_EQ(run_mode_captured("lumo_tasks", {"list"}, context),
            "Not in a Lumo session (LUMO_SESSION_DIR unset).");
  context.env.lumo_dir = data.lumo_dir().string();
  // The session folder is still unset. LUMO_DIR alone is enough to list tasks; the refusal above
  // came with both unset.
  EXPECT_EQ(run_mode_captured("lumo_tasks", {"list"}, context), "(no tasks)");
  EXPECT_EQ(run_mode_captured("lumo_nothing", {}, context), "unknown helper lumo_nothing");
}

}  // namespace
}  // namespace lumo::helper
