// The command line, the permission arguments, the MCP configuration and the lines written to
// Claude Code's input, over tables.
#include "harness/claude/ClaudeCommandLine.h"
#include "harness/claude/ClaudeInputLines.h"
#include "harness/claude/ClaudeTurn.h"
#include "platform/PipeStreams.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace lumo::harness {
namespace {

using Args = std::vector<std::string>;

TEST(ClaudeCommandLineTest, PermissionArguments) {
  struct Case {
    const char* mode;
    bool unavailable;
    Args args;
  };
  // Only the exact lower-case names count: "Ask" and "PLAN" are handled like auto. When auto is
  // unavailable it falls back to acceptEdits and adds Bash to the allowed tools. Asking mode lists
  // no allowed tools and gives the same arguments with either flag.
  const Case cases[] = {
      {"ask", false, {"--permission-mode", "default"}},
      {"ask", true, {"--permission-mode", "default"}},
      {"plan", true, {"--permission-mode", "plan", "--allowedTools", "WebFetch,WebSearch"}},
      {"ask-destructive", false, {"--permission-mode", "acceptEdits", "--allowedTools", "WebFetch,WebSearch"}},
      {"auto", false, {"--permission-mode", "auto", "--allowedTools", "WebFetch,WebSearch"}},
      {"auto", true, {"--permission-mode", "acceptEdits", "--allowedTools", "Bash,WebFetch,WebSearch"}},
      {"Ask", false, {"--permission-mode", "auto", "--allowedTools", "WebFetch,WebSearch"}},
      {"PLAN", true, {"--permission-mode", "acceptEdits", "--allowedTools", "Bash,WebFetch,WebSearch"}},
  };
  for (const Case& c : cases) EXPECT_EQ(claude_permission_args(c.mode, c.unavailable), c.args) << c.mode;
}

TEST(ClaudeCommandLineTest, CommandLines) {
  const Args head{"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                  "--include-partial-messages", "--permission-mode", "default"};
  // One spec is changed step by step through this test, so each block starts from the values the
  // earlier ones left behind.
  TurnSpec spec{.sid = "chat-1", .permission_mode = "ask"};
  ClaudeCommandLine minimal = claude_command_line(spec, false, std::nullopt);
  Args expected = head;
  expected.insert(expected.end(), {"--session-id", "chat-1"});
  EXPECT_EQ(minimal.args, expected);
  EXPECT_TRUE(minimal.env.empty());

  // Blank values give nothing; a model with spaces keeps them.
  spec.model = " m ";
  spec.title = "  ";
  spec.effort = " ";
  // With a session to resume, --resume takes the place of --session-id; the two don't appear
  // together.
  spec.harness_session_id = "s-1";
  ClaudeCommandLine blanks = claude_command_line(spec, false, std::nullopt);
  expected = head;
  expected.insert(expected.end(), {"--model", " m ", "--resume", "s-1"});
  EXPECT_EQ(blanks.args, expected);
  EXPECT_TRUE(blanks.env.empty());

  // A fork at a message; effort as a variable; the permission server.
  spec.title = "My chat";
  spec.effort = "high";
  spec.claude_resume_at = "msg-9";
  // The quotes in the folder's name are there on purpose: the configuration is passed as JSON
  // inside one argument, so they have to come out as \" in the expected text below.
  const PermitServer permit{{"/data/lumo_permit", {}, {}, std::nullopt}, "/d/p \"x\"", "/d/p/sessions/chat-1"};
  ClaudeCommandLine full = claude_command_line(spec, false, permit);
  expected = head;
  expected.insert(expected.end(),
                  {"--mcp-config",
                   R"({"mcpServers":{"lumo":{"command":"/data/lumo_permit","args":[],"env":{"LUMO_DIR":"/d/p \"x\"","LUMO_SESSION_DIR":"/d/p/sessions/chat-1"}}}})",
                   "--permission-prompt-tool", "mcp__lumo__permit", "--model", " m ", "--name", "My chat", "--resume",
                   "s-1", "--resume-session-at", "msg-9", "--fork-session"});
  EXPECT_EQ(full.args, expected);
  // The effort travels as an environment variable and so is missing from the arguments above.
  EXPECT_EQ(full.env, (platform::EnvPairs{{"CLAUDE_CODE_EFFORT_LEVEL", "high"}}));

  // A fork without a session: a fresh id, not the chat's.
  spec.harness_session_id.reset();
  ClaudeCommandLine fresh = claude_command_line(spec, false, std::nullopt);
  // Stops the test if the list is too short: size() is unsigned, so size() - 2 would wrap round to
  // a huge index.
  ASSERT_GE(fresh.args.size(), 2u);
  EXPECT_EQ(fresh.args[fresh.args.size() - 2], "--session-id");
  EXPECT_NE(fresh.args.back(), "chat-1");
  // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(fresh.args.back().size(), 36u);
}

TEST(ClaudeInputLinesTest, LinesAreCompactAndEscaped) {
  // Holds a quote, a backslash, a line break and letters beyond ASCII, the characters most easily
  // lost or broken on the way into JSON.
  const std::string text = "say \"hi\"\\\nnext — ü";
  const std::string a = claude_user_message_line(text);
  const std::string b = claude_user_message_line(text);
  // The input is read line by line, so a raw line break inside the message would cut it into two
  // broken halves.
  EXPECT_EQ(a.find('\n'), std::string::npos);
  auto value = nlohmann::ordered_json::parse(a);
  EXPECT_EQ(value["message"]["content"], text);
  // Two lines for the same text differ because each gets its own uuid. The checks below therefore
  // compare only the part before the uuid and the fixed end after it.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(0, a.find("\"uuid\"")), b.substr(0, b.find("\"uuid\"")));
  EXPECT_EQ(a.substr(0, a.find("\"uuid\"")),
            R"({"type":"user","message":{"role":"user","content":"say \"hi\"\\\nnext — ü"},"parent_tool_use_id":null,)");
  EXPECT_TRUE(a.ends_with(R"(","origin":{"kind":"human"}})"));
  EXPECT_EQ(nlohmann::ordered_json::parse(claude_user_message_line(""))["message"]["content"], "");

  // The control lines carry fixed request ids, one for each kind, so they can be compared whole,
  // unlike the user messages.
  EXPECT_EQ(claude_set_model_line("opus"),
            R"({"type":"control_request","request_id":"lumo-model","request":{"subtype":"set_model","model":"opus"}})");
  EXPECT_EQ(claude_set_mode_line("plan"),
            R"({"type":"control_request","request_id":"lumo-mode","request":{"subtype":"set_permission_mode","mode":"plan"}})");
  EXPECT_EQ(claude_interrupt_line(),
            R"({"type":"control_request","request_id":"lumo-interrupt","request":{"subtype":"interrupt"}})");
  EXPECT_EQ(claude_initialize_line(),
            R"({"type":"control_request","request_id":"lumo-cmds","request":{"subtype":"initialize"}})");
}

TEST(ClaudeInputLinesTest, AFailedWriteClosesTheInputForGood) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // From here on the File object owns the descriptor; the other end goes to the input below in the
  // same way.
  platform::File read_end(fds[0]);
  ClaudeStdin input{platform::File(fds[1])};
  // "one" and its line break are 4 bytes. They fit the pipe, so the write doesn't wait for a
  // reader, and they fit the 8-byte buffer.
  EXPECT_TRUE(input.write_line("one"));
  char buffer[8];
  auto got = platform::read_pipe(read_end, buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string_view(buffer, *got), "one\n");
  // Assigning an empty File closes the only read end. A write to such a pipe raises SIGPIPE, which
  // by default ends the process, so the failure has to come back as false instead.
  read_end = platform::File();  // the reader has gone
  EXPECT_FALSE(input.write_line("two"));
  EXPECT_FALSE(input.is_open());
  // One failed write is final: the input reports itself closed, and later lines are refused as
  // well.
  EXPECT_FALSE(input.write_line(claude_interrupt_line()));
}

TEST(ClaudeTurnTextsTest, AutoModeRefusals) {
  struct Case {
    const char* text;
    bool refused;
  };
  // Upper and lower case don't matter, but two things have to come together: the words "auto mode"
  // and a refusal such as "disabled" or "not enabled". "mode not available" lacks the first, "auto
  // mode works" the second.
  const Case cases[] = {
      {"AUTO MODE is NOT AVAILABLE for this account", true},
      {"auto mode disabled by your admin", true},
      {"Auto mode is not enabled", true},
      {"mode not available", false},
      {"auto mode works", false},
  };
  for (const Case& c : cases) EXPECT_EQ(claude_auto_mode_unavailable(c.text), c.refused) << c.text;
}

}  // namespace
}  // namespace lumo::harness
