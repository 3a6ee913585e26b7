// The command-line tools run in process, the app played between two polls of their waits: the
// request each one writes, what it prints of the answer, and every way it fails.
#include "helper/CliTools.h"

#include "HelperTestKit.h"
#include "helper/ToolTable.h"
#include "platform/DataFolder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace lumo::helper {
namespace {

using namespace lumo::testing;
namespace fs = std::filesystem;

// Each run starts with an empty list of seen requests and a new fixed answer, so a test can loop
// over rows and look at one request at a time. Tests that need an app which stays silent or never
// looks call run_tool_in_process themselves or clear clock.between_polls.
class CliToolsTest : public InProcessAppTest {
 protected:
  // Runs the tool; the app answers every request with `answer`.
  ToolOutcome run(std::string_view mode, const std::vector<std::string>& args,
                  std::optional<std::string> answer, std::string stdin_text = {}, bool terminal = false) {
    app.seen.clear();
    app.answer = [answer](const Claimed&) { return answer; };
    return run_tool_in_process(mode, args, context, std::move(stdin_text), terminal);
  }
  // The one request the last run wrote, as text.
  std::string request_text() {
    // A tool that does not wait gives the app no chance to look, so its request is still in the
    // folder and is picked up here.
    app.poll();
    EXPECT_EQ(app.seen.size(), 1u);
    return app.seen.empty() ? "" : app.seen.back().text;
  }
};

TEST_F(CliToolsTest, AskPrintsTheAnswerExactlyAndLeavesNoFile) {
  const std::string answer =
      "{\"answers\":[{\"question\":\"Q\",\"selected\":[\"A\"],\"other\":\"\"}],\"cancelled\":false}";
  ToolOutcome outcome = run("lumo_ask", {R"({"questions":[{"question":"Q"}],"z":1})"}, answer);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, answer);  // no line end added
  EXPECT_EQ(outcome.err, "");
  ASSERT_EQ(app.seen.size(), 1u);
  // The caller's fields keep their order, even unknown ones such as "z", and the type and session
  // are added behind them.
  EXPECT_EQ(app.seen[0].text, R"({"questions":[{"question":"Q"}],"z":1,"type":"ask","session":"chat-1"})");
  // Neither the request nor its answer may stay behind.
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});
}

TEST_F(CliToolsTest, AskTakesItsQuestionsFromAnArgumentAFileOrStandardInput) {
  write_text(data.home() / "q.json", "\xEF\xBB\xBF{\"type\":\"x\",\"questions\":[],\"session\":\"y\"}");
  // A type or session given by the caller is overwritten in its own place, so "type" stays first
  // here, while missing ones go to the end. The byte order mark before the JSON is skipped.
  const std::string expected = R"({"type":"ask","questions":[],"session":"chat-1"})";
  struct Row {
    std::vector<std::string> args;
    std::string stdin_text;
  };
  // An argument starting with @ names a file; no argument, or "-", means standard input. Words
  // after the first are ignored.
  const Row rows[] = {
      {{"@" + (data.home() / "q.json").string()}, ""},
      {{}, "\xEF\xBB\xBF{\"type\":\"x\",\"questions\":[],\"session\":\"y\"}"},
      {{"-", "ignored"}, R"({"type":1,"questions":[],"session":2})"},
      {{R"({"type":"x","questions":[],"session":"y"})", "more", "args"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.empty() ? "(stdin)" : row.args[0]);
    ToolOutcome outcome = run("lumo_ask", row.args, "{}", row.stdin_text);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    ASSERT_EQ(app.seen.size(), 1u);
    EXPECT_EQ(app.seen[0].text, expected);
  }

  // Without a session folder the request still has the field, but empty.
  context.env.session_dir.reset();
  EXPECT_EQ(run("lumo_ask", {R"({"questions":[]})"}, "{}").code, 0);
  EXPECT_EQ(app.seen.at(0).text, R"({"questions":[],"type":"ask","session":""})");
}

TEST_F(CliToolsTest, AskRefusesQuestionsItCannotUse) {
  const std::string missing = (data.home() / "missing.json").string();
  struct Row {
    std::vector<std::string> args;
    std::string stdin_text;
    std::string err_prefix;
  };
  // Each row fails before a request is written. Where the parser's own wording follows, only the
  // start of the message is given. In "{} x" the object is complete, so the x in column 4 is what
  // is wrong; the 200 open brackets go past the limit of 128 levels.
  const Row rows[] = {
      {{"@" + missing}, "", "can't read the questions: " + missing + ": No such file or directory\n"},
      {{"[1,2]"}, "", "invalid questions JSON: not an object\n"},
      {{"\"text\""}, "", "invalid questions JSON: not an object\n"},
      {{"{\"questions\":"}, "", "invalid questions JSON: "},
      {{"{} x"}, "", "invalid questions JSON: trailing characters at line 1, column 4\n"},
      {{}, "", "invalid questions JSON: "},
      {{"-"}, "{\"a\":\"\xff\"", "invalid questions JSON: "},
      {{std::string(200, '[')}, "", "invalid questions JSON: nesting deeper than 128 levels"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.empty() ? "(stdin)" : row.args[0]);
    ToolOutcome outcome = run("lumo_ask", row.args, "{}", row.stdin_text);
    EXPECT_EQ(outcome.code, 1);
    EXPECT_TRUE(outcome.err.starts_with(row.err_prefix)) << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with("\n"));
    // Exactly one line feed, so the parser's message may not bring any of its own.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});

  // Questions larger than the app takes are refused at once, the limit named, and never written:
  // the app would leave them unanswered and the helper wait a minute for nothing.
  const std::string big = R"({"questions":[],"x":")" + std::string(platform::kMaxRequestBytes, 'a') + "\"}";
  // Remembered to show below that the refusal comes without a single poll.
  const int sleeps = clock.sleeps;
  ToolOutcome outcome = run("lumo_ask", {"-"}, "{}", big);
  EXPECT_EQ(outcome.code, 1);
  // The size named is that of the finished request: the questions plus the two fields added to
  // them.
  EXPECT_EQ(outcome.err,
            fmt::format("can't send the request to Lumo: it is {} bytes, more than the {} bytes (17 MiB) "
                        "Lumo takes\n",
                        big.size() + std::string_view(R"(,"type":"ask","session":"chat-1")").size(),
                        platform::kMaxRequestBytes));
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(clock.sleeps, sleeps);
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});
}

TEST_F(CliToolsTest, AQuestionNobodyWillAnswerEndsWithItsRequestRemoved) {
  // The MCP client closes standard input while the question waits.
  app.answer = nullptr;
  // Runs at each poll of the tool, in place of an app in another process. At the third sleep the
  // input counts as closed, and the tool must give up.
  clock.between_polls = [&] {
    app.poll();
    stdin_closed = clock.sleeps == 3;
  };
  // Started directly, because run() would give the app an answer again.
  ToolOutcome outcome = run_tool_in_process("lumo_ask", {R"({"questions":[]})"}, context);
  EXPECT_EQ(outcome.code, 1);
  // Nobody is left to read a message, so the tool ends silently with code 1.
  EXPECT_EQ(outcome.out + outcome.err, "");

  // The app never takes the request up (it is not running, or watches another project).
  stdin_closed = false;
  // Without this hook the app never looks into the folder.
  clock.between_polls = nullptr;
  outcome = run_tool_in_process("lumo_ask", {R"({"questions":[]})"}, context);
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err, "Lumo didn't take the question up — is it running with this project open?\n");
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});
}

TEST_F(CliToolsTest, ReportSendsItsKindAndText) {
  struct Row {
    std::vector<std::string> args;
    std::string stdin_text;
    std::string request;
  };
  // The limit is 300 characters, not bytes. This text has 300 characters in 301 bytes and goes
  // through whole; the next has 301 characters and is cut to its first 297 plus an ellipsis.
  const std::string s300 = std::string(299, 'a') + "\u00e9";
  const std::string s301 = std::string(297, 'b') + "\u00e9\u00e9\u00e9\u00e9";
  // The first word is the kind only when it matches exactly: "Blocked" with a capital is part of
  // the text, and the kind falls back to "result". When the words after the kind are blank, the
  // text comes from standard input, trimmed at both ends.
  const Row rows[] = {
      {{"Blocked", "now"},
       "",
       R"({"type":"report","kind":"result","text":"Blocked now","session":"chat-1"})"},
      {{"blocked"},
       "  stuck on the build \n",
       R"({"type":"report","kind":"blocked","text":"stuck on the build","session":"chat-1"})"},
      {{"progress", " ", ""},
       "half way",
       R"({"type":"report","kind":"progress","text":"half way","session":"chat-1"})"},
      {{" x "}, "", R"({"type":"report","kind":"result","text":"x","session":"chat-1"})"},
      {{s300}, "", R"({"type":"report","kind":"result","text":")" + s300 + R"(","session":"chat-1"})"},
      {{s301},
       "",
       R"({"type":"report","kind":"result","text":")" + std::string(297, 'b') + "\u2026" +
           R"(","session":"chat-1"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    ToolOutcome outcome = run("lumo_report", row.args, std::nullopt, row.stdin_text);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.out, "reported\n");
    EXPECT_EQ(request_text(), row.request);
  }
  EXPECT_EQ(clock.sleeps, 0) << "a report waits for nothing";

  // "result" is taken as the kind and the input is blank, so no text is left and no request is
  // written.
  ToolOutcome nothing = run("lumo_report", {"result"}, std::nullopt, " \n");
  EXPECT_EQ(nothing.code, 1);
  EXPECT_EQ(nothing.err, "nothing to report\n");
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});
}

TEST_F(CliToolsTest, ScreenshotPrintsThePathsOrTheError) {
  struct Row {
    std::string answer;
    int code;
    std::string out;
    std::string err;
  };
  // Strings are printed bare and other values as JSON, so 5 gives "5". An "error" field wins over
  // the paths, even when it is null. Paths that are empty or not a list, and an answer that is not
  // an object, all mean no screenshot.
  const Row rows[] = {
      {R"({"paths":["/p/a.png",5]})", 0, "/p/a.png\n5\n", ""},
      {R"({"paths":[]})", 1, "", "no screenshot\n"},
      {R"({"paths":"/p/a.png"})", 1, "", "no screenshot\n"},
      {R"({"paths":[],"error":"Lumo couldn't capture the screen."})", 1, "",
       "Lumo couldn't capture the screen.\n"},
      {R"({"error":null})", 1, "", "null\n"},
      {R"(["/p/a.png"])", 1, "", "no screenshot\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    ToolOutcome outcome = run("lumo_screenshot", {"ignored"}, row.answer);
    EXPECT_EQ(outcome.code, row.code);
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.err, row.err);
    ASSERT_EQ(app.seen.size(), 1u);
    // This request names no session, and the argument given to the tool leaves no trace in it.
    EXPECT_EQ(app.seen[0].text, R"({"type":"screenshot"})");
  }

  // Nobody captures: 30 s of 150 ms polls, and the request stays for the app.
  clock.between_polls = nullptr;
  // The time is that of the fake clock, so the 200 polls take no real half minute.
  auto started = clock.mono_now();
  ToolOutcome outcome = run_tool_in_process("lumo_screenshot", {}, context);
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err, "timed out waiting for Lumo to capture.\n");
  EXPECT_EQ(clock.mono_now() - started, std::chrono::milliseconds(30'000));
  EXPECT_EQ(req_names(data.req()).size(), 1u);
}

TEST_F(CliToolsTest, LoopBuildsItsRequestFromTheArguments) {
  struct Row {
    std::vector<std::string> args;
    std::string request;  // empty: refused with `err`
    std::string err;
  };
  // No arguments mean "list", and words after "stop" are ignored. "--times" and its number are
  // taken out wherever they stand and the remaining words form the prompt; in "start --times 3
  // 10m" that leaves an interval without a prompt, hence the usage line. The number may have
  // blanks around it and one sign. It is not checked for sense, so -2 is passed on, but 20 digits
  // do not fit and are refused. Without the option the field is null.
  const Row rows[] = {
      {{}, R"({"type":"loop","action":"list","session":"chat-1"})", ""},
      {{"stop", "now"}, R"({"type":"loop","action":"stop","session":"chat-1"})", ""},
      {{"start", "10m", "--times", "3", "check", "the build"},
       R"({"type":"loop","action":"start","every":"10m","prompt":"check the build","times":3,"session":"chat-1"})",
       ""},
      {{"start", "1h", " check "},
       R"({"type":"loop","action":"start","every":"1h","prompt":"check","times":null,"session":"chat-1"})",
       ""},
      {{"start", "5m", "x", "--times", " -2 "},
       R"({"type":"loop","action":"start","every":"5m","prompt":"x","times":-2,"session":"chat-1"})",
       ""},
      {{"start", "5m", "x", "--times", "+7"},
       R"({"type":"loop","action":"start","every":"5m","prompt":"x","times":7,"session":"chat-1"})",
       ""},
      {{"Start", "5m", "x"}, "", "action: start | stop | list\n"},
      {{"start", "--times", "3", "10m"}, "", "usage: lumo_loop start <interval> \"<prompt>\" [--times N]\n"},
      {{"start", "10m", "x", "--times"}, "", "--times needs a number\n"},
      {{"start", "10m", "x", "--times", "3x"}, "", "--times needs a number\n"},
      {{"start", "10m", "x", "--times", "+-3"}, "", "--times needs a number\n"},
      {{"start", "10m", "x", "--times", "99999999999999999999"}, "", "--times needs a number\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.empty() ? "(none)" : row.args.back());
    ToolOutcome outcome = run("lumo_loop", row.args, R"({"ok":true,"text":"Loop set."})");
    if (row.request.empty()) {
      EXPECT_EQ(outcome.code, 1);
      EXPECT_EQ(outcome.err, row.err);
      // The arguments are checked before anything is written, so the app sees no request.
      EXPECT_TRUE(app.seen.empty());
      continue;
    }
    EXPECT_EQ(outcome.code, 0);
    // The answer is printed as it came plus a line feed, which lumo_ask does not add.
    EXPECT_EQ(outcome.out, "{\"ok\":true,\"text\":\"Loop set.\"}\n");
    ASSERT_EQ(app.seen.size(), 1u);
    EXPECT_EQ(app.seen[0].text, row.request);
  }

  // No answer in 20 s: the request is withdrawn.
  clock.between_polls = nullptr;
  // run() sets the answer, but with the hook gone the app never polls and the tool waits until its
  // time is up.
  ToolOutcome outcome = run("lumo_loop", {"list"}, std::nullopt);
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err, "Lumo didn't answer — the loop was not changed.\n");
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});
}

TEST_F(CliToolsTest, HandoffTakesItsNoteFromArgumentsAFileOrStandardInput) {
  write_text(data.home() / "note.md", "\xEF\xBB\xBF  Built it; see docs/.\n");
  const std::string note_file = "@" + (data.home() / "note.md").string();
  const std::string missing = "@" + (data.home() / "missing.md").string();
  struct Row {
    std::vector<std::string> args;
    std::string stdin_text;
    bool terminal;
    std::string note;  // empty: refused
  };
  // Words are joined with one space and trimmed at the ends only, so "all" and " good " give two
  // spaces between them. "@" reads a file only when it is the single word of the note; with
  // another word behind it, or when the file is missing, the text itself is the note. A blank note
  // falls back to standard input, except on a terminal, where the tool would wait for typing. A
  // long note is cut to 20000 characters, with no mark added.
  const Row rows[] = {
      {{"ch-1", "done", "all", " good "}, "", false, "all  good"},
      {{"ch-1", "done", note_file}, "", false, "Built it; see docs/."},
      {{"ch-1", "done", missing}, "", false, missing},
      {{"ch-1", "done", note_file, "x"}, "", false, note_file + " x"},
      {{"ch-1", "blocked"}, " needs a key \n", false, "needs a key"},
      {{"ch-1", "problems", " "}, "from stdin", false, "from stdin"},
      {{"ch-1", "done"}, "not read from a terminal", true, ""},
      {{"ch-1", "done"}, "", false, ""},
      {{"ch-1", "done", std::string(25000, 'n')}, "", false, std::string(20000, 'n')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back().substr(0, 40));
    ToolOutcome outcome =
        run("lumo_handoff", row.args, R"({"ok":true,"text":"Stop now."})", row.stdin_text, row.terminal);
    if (row.note.empty()) {
      EXPECT_EQ(outcome.code, 1);
      EXPECT_EQ(outcome.err, "a note is needed (what the next step must know, or why you stopped)\n");
      // A handoff without a note stops before its request is written.
      EXPECT_TRUE(app.seen.empty());
      continue;
    }
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.out, "Stop now.\n");
    ASSERT_EQ(app.seen.size(), 1u);
    // Built in full and compared as a whole, so an extra field in the request fails the test as
    // well.
    Json expected = Json::object();
    expected["type"] = "handoff";
    expected["chain"] = "ch-1";
    expected["status"] = row.args[1];
    expected["note"] = row.note;
    expected["session"] = "chat-1";
    EXPECT_EQ(app.seen[0].value, expected);
  }
}

TEST_F(CliToolsTest, HandoffReadsTheAppsAnswer) {
  struct Row {
    std::optional<std::string> answer;
    int code;
    std::string out;
    std::string err;
  };
  // Here an empty "error" is no error, unlike the null in the screenshot test, which counts as
  // one. A text of 0 or an answer that is not an object gives the standard sentence, and a text
  // that is an object is printed as JSON. No answer at all is a failure.
  const Row rows[] = {
      {R"({"ok":true,"text":"Done; end your turn."})", 0, "Done; end your turn.\n", ""},
      {R"({"error":"","text":0})", 0, "Lumo has it.\n", ""},
      {R"({"ok":true,"text":{"a":[1]}})", 0, "{\"a\":[1]}\n", ""},
      {R"({"error":"no chain ch-1"})", 1, "", "no chain ch-1\n"},
      {R"([])", 0, "Lumo has it.\n", ""},
      {std::nullopt, 1, "", "Lumo didn't answer — nothing was handed over.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer.value_or("(none)"));
    ToolOutcome outcome = run("lumo_handoff", {"ch-1", "done", "note"}, row.answer);
    EXPECT_EQ(outcome.code, row.code);
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.err, row.err);
  }
  // Checked after the last row, where nobody answered: that request too must have been withdrawn.
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});
}

TEST_F(CliToolsTest, WrongUseOfTheToolsIsCode2) {
  const std::string handoff_help = std::string(*tool_help("lumo_handoff")) + "\n";
  struct Row {
    std::string mode;
    std::vector<std::string> args;
    std::string err;
  };
  // Code 2 marks a wrong call, while code 1 is for a proper call that failed. A missing or unknown
  // handoff status prints the tool's help; a mode is matched with its case, so LUMO_ASK is
  // unknown.
  const Row rows[] = {
      {"lumo_handoff", {"ch-1"}, handoff_help},
      {"lumo_handoff", {"ch-1", "finished", "note"}, handoff_help},
      {"lumo_permit", {}, "unknown helper lumo_permit\n"},
      {"LUMO_ASK", {}, "unknown helper LUMO_ASK\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    ToolOutcome outcome = run(row.mode, row.args, "{}");
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.err, row.err);
    EXPECT_EQ(outcome.out, "");
  }
  // The request folder is not even created, which shows that the calls ended before any attempt to
  // send.
  EXPECT_FALSE(fs::exists(data.req()));
}

}  // namespace
}  // namespace lumo::helper
