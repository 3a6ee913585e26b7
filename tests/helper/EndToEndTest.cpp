// The real tools as an agent runs them, the test in the app's part: questions, the task list
// and permission requests end to end, how fast an answer reaches the agent, and the waits that
// end because the other side has gone. Each runs twice: with the helper program under the
// tools' names, and with the Python scripts the app writes beside the skill, which speak the
// same request channel.
#include "HelperTestKit.h"
#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace lumo::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class ToolForm { Program, Script };

class EndToEndTest : public ::testing::TestWithParam<ToolForm> {
 protected:
  // The program and the arguments before the tool's own that run `tool`.
  std::pair<fs::path, std::vector<std::string>> launch(std::string_view tool,
                                                       std::vector<std::string> args) {
    if (GetParam() == ToolForm::Program) return {tools[tool], std::move(args)};
    args.insert(args.begin(), (fs::path(LUMO_AGENT_FILES_DIR) / (std::string(tool) + ".py")).string());
    return {kPython, std::move(args)};
  }
  std::unique_ptr<ChildProcess> start(std::string_view tool, std::vector<std::string> args) {
    auto [program, argv] = launch(tool, std::move(args));
    return std::make_unique<ChildProcess>(program, argv, data.env());
  }
  RunResult run(std::string_view tool, std::vector<std::string> args) {
    auto [program, argv] = launch(tool, std::move(args));
    return run_child(program, argv, data.env());
  }

  static constexpr std::string_view kPython = "/usr/bin/python3";
  ToolCopies tools;
  DataRoot data;
};

INSTANTIATE_TEST_SUITE_P(Forms, EndToEndTest, ::testing::Values(ToolForm::Program, ToolForm::Script),
                         [](const auto& info) { return info.param == ToolForm::Program ? "Program" : "Script"; });

TEST_P(EndToEndTest, AQuestionATaskListAndAPermissionWithTheAppAnswering) {
  // A question.
  const std::string questions =
      R"({"questions":[{"header":"Pick","question":"Which one?","options":[{"label":"A","description":"first"}],"multiSelect":false}]})";
  auto asking = start("lumo_ask", {questions});
  ChildProcess& ask = *asking;
  auto question = claim_request(data.req());
  ASSERT_TRUE(question);
  EXPECT_EQ(question->text,
            questions.substr(0, questions.size() - 1) + R"(,"type":"ask","session":"chat-1"})");
  const std::string answer =
      R"({"answers":[{"question":"Which one?","selected":["A"],"other":""}],"cancelled":false})";
  write_answer(data.req(), question->id, answer);
  EXPECT_EQ(ask.wait(), 0);
  EXPECT_EQ(ask.out(), answer);
  EXPECT_EQ(ask.err(), "");
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});

  // The task list.
  RunResult planned = run("lumo_tasks", {"plan", "Read the code", "Fix the bug"});
  EXPECT_EQ(planned.code, 0);
  EXPECT_EQ(planned.out, "1. [ ] Read the code\n2. [ ] Fix the bug\n");
  RunResult done = run("lumo_tasks", {"done", "2"});
  EXPECT_EQ(done.out, "1. [ ] Read the code\n2. [x] Fix the bug\n");
  Json list = Json::parse(read_text(data.session_dir() / "tasks.json"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["id"], "fix-the-bug");
  EXPECT_EQ(list[1]["status"], "done");
  EXPECT_TRUE(list[1]["done_at"].is_number_unsigned());
  EXPECT_FALSE(list[0].contains("done_at"));

  // A permission request through the MCP server.
  auto serving = start("lumo_permit", {});
  ChildProcess& permit = *serving;
  permit.write_stdin(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
      "\n");
  permit.write_stdin(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                     "\n");
  permit.write_stdin(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"permit","arguments":{"tool_name":"Bash","input":{"command":"rm -rf build"},"tool_use_id":"toolu_1"}}})"
      "\n");
  auto permission = claim_request(data.req());
  ASSERT_TRUE(permission);
  EXPECT_EQ(
      permission->text,
      R"({"type":"permission","tool_name":"Bash","input":{"command":"rm -rf build"},"tool_use_id":"toolu_1","session":"chat-1"})");
  write_answer(data.req(), permission->id, R"({"behavior":"deny","message":"The user said no."})");
  ASSERT_TRUE(permit.wait_for_out_lines(2));
  permit.close_stdin();
  EXPECT_EQ(permit.wait(), 0);
  EXPECT_EQ(
      permit.out(),
      R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"lumo","version":"1.0"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"behavior\":\"deny\",\"message\":\"The user said no.\"}"}]}})"
      "\n");
  EXPECT_EQ(permit.err(), "");
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});
}

TEST_P(EndToEndTest, AnAnswerReachesTheAgentWithinOnePollInterval) {
  // From the moment the app has written its answer to the moment the agent has it on its
  // standard output: at most the 200 ms poll interval, plus the time to read the file.
  const std::string answer = R"({"answers":[],"cancelled":true})";
  std::vector<double> delays_ms;
  for (int run = 0; run < 5; ++run) {
    auto asking = start("lumo_ask", {R"({"questions":[]})"});
    ChildProcess& ask = *asking;
    auto question = claim_request(data.req());
    ASSERT_TRUE(question);
    const auto written = Clock::now();
    write_answer(data.req(), question->id, answer);
    ASSERT_TRUE(ask.wait_for_out_bytes(answer.size()));
    delays_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - written).count());
    EXPECT_EQ(ask.wait(), 0);
    EXPECT_EQ(ask.out(), answer);
  }
  std::ranges::sort(delays_ms);
  const double worst = delays_ms.back();
  const double median = delays_ms[delays_ms.size() / 2];
  std::cout << "[ figures  ] answer to agent: median " << median << " ms, worst " << worst << " ms over "
            << delays_ms.size() << " questions (poll interval 200 ms)\n";
  RecordProperty("answer_delay_worst_ms", std::to_string(worst));
  // The helper's poll shows in the median: one interval, plus a margin for a sanitizer build on
  // two busy cores. A single answer can also wait for the scheduler there (one took 363 ms on a
  // loaded two-core run), so the worst is held only to well within a second beyond an interval,
  // which a helper that missed its polls or waited on a timeout would still exceed.
  EXPECT_LT(median, 200.0 + 150.0);
  EXPECT_LT(worst, 200.0 + 800.0);
}

TEST_P(EndToEndTest, APermissionWaitingWhenInputEndsIsCancelled) {
  auto serving = start("lumo_permit", {});
  ChildProcess& permit = *serving;
  permit.write_stdin(
      R"({"id":"p1","method":"tools/call","params":{"name":"permit","arguments":{"tool_name":"Edit","input":{}}}})"
      "\n");
  permit.write_stdin(R"({"id":"p2","method":"ping"})"
                     "\n");
  // The request is there; nobody takes it up before the client goes.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (req_names(data.req()).size() != 1 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(req_names(data.req()).size(), 1u);
  permit.close_stdin();
  EXPECT_EQ(permit.wait(), 0);
  EXPECT_EQ(
      permit.out(),
      R"({"jsonrpc":"2.0","id":"p1","result":{"content":[{"type":"text","text":"{\"behavior\":\"deny\",\"message\":\"The permission request was cancelled.\"}"}]}})"
      "\n"
      R"({"jsonrpc":"2.0","id":"p2","result":{}})"
      "\n");
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});
}

TEST_P(EndToEndTest, TheToolsServerKeepsTheTaskListAndReports) {
  auto serving = start("lumo_permit", {"--tools"});
  ChildProcess& tools_server = *serving;
  tools_server.write_stdin(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tasks","arguments":{"command":"plan","steps":["Read","Fix"]}}})"
      "\n");
  tools_server.write_stdin(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"report","arguments":{"kind":"progress","text":"half way"}}})"
      "\n");
  tools_server.write_stdin(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"nope"}})"
                           "\n");
  auto report = claim_request(data.req());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->text, R"({"type":"report","kind":"progress","text":"half way","session":"chat-1"})");
  ASSERT_TRUE(tools_server.wait_for_out_lines(3));
  tools_server.close_stdin();
  EXPECT_EQ(tools_server.wait(), 0);
  EXPECT_EQ(tools_server.out(),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"1. [ ] Read\n2. [ ] Fix"}]}})"
            "\n"
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"reported"}]}})"
            "\n"
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"unknown tool"}})"
            "\n");
}

TEST_P(EndToEndTest, AnOverlongMessageIsDroppedAndTheNextServed) {
  auto serving = start("lumo_permit", {"--tools"});
  ChildProcess& permit = *serving;
  std::string line(16 * 1024 * 1024 + 1, ' ');
  line.replace(0, 8, "{\"id\":1,");
  line += "\n{\"id\":2,\"method\":\"ping\"}\n";
  permit.write_stdin(line);
  permit.close_stdin();
  EXPECT_EQ(permit.wait(), 0);
  EXPECT_EQ(
      permit.out(),
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"message over 16777216 bytes dropped"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"result":{}})"
      "\n");
}

TEST_P(EndToEndTest, AQuestionEndsWhenTheProcessThatRanItIsGone) {
  // A shell runs the question in the background and ends once the request is written, as an
  // agent's shell does when the agent (or the app that ran it) is killed.
  fs::path pid_file = data.home() / "pid";
  fs::path go = data.home() / "go";
  auto [program, lead] = launch("lumo_ask", {});
  lead.insert(lead.begin(), program.string());
  while (lead.size() < 2)
    lead.emplace_back("");
  ChildProcess shell("/bin/sh",
                     {"-c",
                      "\"$0\" ${3:+\"$3\"} '{\"questions\":[]}' & echo $! > \"$1\"; while [ ! -e \"$2\" ]; "
                      "do sleep 0.01; done",
                      lead[0], pid_file.string(), go.string(), lead[1]},
                     data.env());
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (req_names(data.req()).size() != 1 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(req_names(data.req()).size(), 1u);
  const auto pid = std::stoull(read_text(pid_file));
  write_text(go, "");
  EXPECT_EQ(shell.wait(), 0);

  // The question notices at its next poll, withdraws its request and ends.
  while ((!req_names(data.req()).empty() || platform::process_identity(pid)) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});
  EXPECT_FALSE(platform::process_identity(pid)) << "the question is still waiting";
}

// The request folder must be the user's own, as the app requires of the folder it reads: a
// request is never written where another user could read it or answer it.
TEST_P(EndToEndTest, ARequestGoesOnlyIntoTheUsersOwnFolder) {
  TempDir elsewhere;
  const fs::path own = elsewhere / "own";
  fs::create_directories(data.req().parent_path());

  // A link to a folder of the user's that others may write to: followed, made private, used.
  fs::create_directories(own);
  fs::permissions(own, fs::perms(0777));
  fs::create_directory_symlink(own, data.req());
  {
    auto reporting = start("lumo_report", {"progress", "through the link"});
    ASSERT_TRUE(claim_request(own));
    EXPECT_EQ(reporting->wait(), 0);
  }
  EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove(data.req());

  // A file in place of the folder.
  write_text(data.req(), "not a folder");
  RunResult refused = run("lumo_report", {"progress", "x"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  fs::remove(data.req());

  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs root";
  for (bool through_link : {true, false}) {
    SCOPED_TRACE(through_link ? "a link to their folder" : "their folder in place");
    const fs::path theirs = through_link ? elsewhere / "theirs" : data.req();
    fs::create_directories(theirs);
    fs::permissions(theirs, fs::perms(0777));
    ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
    if (through_link) fs::create_directory_symlink(theirs, data.req());
    refused = run("lumo_report", {"progress", "for their eyes"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("belongs to another user (uid 4242)"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(req_names(theirs), std::vector<std::string>{});
    EXPECT_EQ(fs::status(theirs).permissions() & fs::perms::all, fs::perms(0777));
    fs::remove(data.req());
    if (through_link) fs::remove(theirs);
  }
}

}  // namespace
}  // namespace lumo::testing
