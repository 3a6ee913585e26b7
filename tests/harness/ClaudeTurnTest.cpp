// Claude Code turns with the real program, offline against the fake model server: a turn that
// writes a file and ends with a result, a resume in a new process, an API error, a permission
// through the real permission helper, and a stand-in program for the output Claude Code can't be
// made to write.
#include "ClaudeTurnFixture.h"
#include "ProcStat.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo::harness {
namespace {

using namespace claude_test;

// This process's children that have ended and wait to be collected.
int ended_children_waiting() {
  int found = 0;
  for (const pid_t pid : testing::process_ids()) {
    const std::optional<testing::ProcStat> stat = testing::read_proc_stat(pid);
    if (stat && stat->state == 'Z' && stat->parent == ::getpid()) ++found;
  }
  return found;
}

const char* kWriteScript = R"({"side":"Fake title","steps":[
  {"text":"I'll create the file.","tool":{"name":"Write","id":"toolu_w1","input":{"file_path":"{CWD}/hello.txt","content":"hello from the fake model\n"}}},
  {"text":"Created hello.txt with a greeting."}]})";

TEST_F(ClaudeTurnTest, ATurnWritesAFileAndAResumeKeepsTheSession) {
  serve(kWriteScript);
  ClaudeDriver claude = driver();
  const TurnSpec spec{.sid = "0b6f1a2e-1111-4a5b-8c9d-0123456789ab", .permission_mode = "ask-destructive"};
  auto outcome = run(claude, spec, "Create hello.txt containing a greeting.");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(outcome->is_error);
  EXPECT_NE(outcome->text.find("Created hello.txt"), std::string::npos) << outcome->text;
  EXPECT_EQ(outcome->session_id, spec.sid);
  EXPECT_EQ(read_all(project / "hello.txt"), "hello from the fake model\n");
  // The tool card, the context figures from the result's usage, the slash commands, the end.
  bool wrote = false;
  for (const Json& tool : of_kind("tool")) wrote = wrote || (tool["title"] == "hello.txt" && tool["tool_kind"] == "edit");
  EXPECT_TRUE(wrote);
  ASSERT_EQ(of_kind("context").size(), 1u);
  EXPECT_GT(of_kind("context")[0]["size"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(of_kind("commands").size(), 1u);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "done");
  // Closing the input after the final result ends Claude Code well within the quit limit (4 s).
  const auto exit_time = std::chrono::steady_clock::now() - context_at;
  EXPECT_LT(exit_time, std::chrono::seconds(4));
  std::cout << "[ exit after the input closed: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(exit_time).count() << " ms ]\n";
  EXPECT_TRUE(claude.take_reported_claude_model(spec.sid).has_value());
  EXPECT_FALSE(claude.take_reported_claude_model(spec.sid).has_value());
  // The process ended with its input: nothing is kept, and it is collected at once.
  EXPECT_TRUE(processes.claude_chats_with_running_children().empty());
  EXPECT_EQ(ended_children_waiting(), 0);
  // sessions.json names the project's latest session.
  ASSERT_TRUE(claude.sessions_file());
  EXPECT_EQ(Json::parse(read_all(*claude.sessions_file()))[project.string()], spec.sid);

  // The next turn resumes the session in a new process.
  TurnSpec again = spec;
  again.harness_session_id = *outcome->session_id;
  struct stat before {};
  ASSERT_EQ(::stat(claude.sessions_file()->c_str(), &before), 0);
  auto resumed = run(claude, again, "And now?");
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(resumed->session_id, spec.sid);
  EXPECT_FALSE(resumed->is_error);
  // The session sessions.json names already is not written again: the file is the one the first
  // turn left (a rewrite replaces it with a new file).
  struct stat after {};
  ASSERT_EQ(::stat(claude.sessions_file()->c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Json::parse(read_all(*claude.sessions_file()))[project.string()], spec.sid);
}

// The chat's record says "running" from the agent's start: by the first of the turn's items,
// the record is saved so, and the turn's end leaves it idle.
TEST_F(ClaudeTurnTest, TheChatIsRunningFromTheAgentsStartToTheTurnsEnd) {
  serve(R"({"side":"Fake title","steps":[{"text":"Hello."}]})");
  ClaudeDriver claude = driver();
  const platform::DataFolder data(home.path(), base::Clock::system(), log);
  records::Session chat = store::create_session(data, project.string(), "claude");
  const TurnSpec spec{.sid = chat.id, .permission_mode = "ask-destructive"};
  std::optional<std::string> status_at_first_item;
  auto outcome = claude.run_claude_turn(project.string(), "Say hello.", spec, false, false,
                                        [&](const records::AcpEvent&) {
                                          if (status_at_first_item) return;
                                          const auto record = store::load_session(data, project.string(), chat.id);
                                          status_at_first_item = record ? record->status : "no record";
                                        });
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(status_at_first_item, "running");
  const auto record = store::load_session(data, project.string(), chat.id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "idle");
}

// The final result's items are recorded by the turn (its transcript, the chat's record, the
// windows' events) while Claude Code ends: its input is closed before they reach the sink, so the
// process can exit while the sink still holds the last of them.
TEST_F(ClaudeTurnTest, ClaudeCodeEndsWhileTheFinalResultIsRecorded) {
  serve(kWriteScript);
  ClaudeDriver claude = driver();
  const TurnSpec spec{.sid = "0b6f1a2e-4444-4a5b-8c9d-0123456789ab", .permission_mode = "ask-destructive"};
  std::shared_ptr<platform::RunningTurn> turn = register_turn(spec.sid);
  std::optional<char> state_seen;
  auto outcome = claude.run_claude_turn(
      project.string(), "Create hello.txt containing a greeting.", spec, false, false,
      [&](const records::AcpEvent& event) {
        // The context item comes from the final result line, the last of the turn's items.
        if (!std::holds_alternative<records::AcpContext>(event)) return;
        const pid_t pid = static_cast<pid_t>(turn->pid.load());
        wait_until(
            [&] {
              const std::optional<testing::ProcStat> stat = testing::read_proc_stat(pid);
              state_seen = stat ? std::optional<char>(stat->state) : std::nullopt;
              return state_seen == 'Z';
            },
            std::chrono::seconds(30));
      });
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(state_seen, 'Z') << "Claude Code was still running (state " << state_seen.value_or('?')
                             << ") 30 s after its final result reached the sink";
  EXPECT_EQ(read_all(project / "hello.txt"), "hello from the fake model\n");
}

TEST_F(ClaudeTurnTest, ModelApiErrorsEndTheTurnWithTheirTexts) {
  struct Case {
    const char* error;
    std::vector<const char*> phrases;  // what the account and sign-in checks look for
  };
  const Case cases[] = {
      {R"({"status":401,"type":"authentication_error","message":"invalid x-api-key"})", {"Invalid API key"}},
      {R"({"status":429,"type":"rate_limit_error","message":"You've hit your limit · resets 3pm"})",
       {"hit your", "limit", "resets 3pm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    serve(std::string(R"({"steps":[{"error":)") + c.error + "}]}");
    ClaudeDriver claude = driver();
    const TurnSpec spec{.sid = "0b6f1a2e-2222-4a5b-8c9d-0123456789ab", .permission_mode = "ask"};
    auto outcome = run(claude, spec, "Hello");
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->is_error);
    for (const char* phrase : c.phrases) EXPECT_NE(outcome->text.find(phrase), std::string::npos) << outcome->text;
  }
}

TEST_F(ClaudeTurnTest, APermissionGoesThroughTheHelperAndBack) {
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "allowed" : "denied");
    serve(R"({"side":"Fake title","steps":[
      {"text":"Running a command.","tool":{"name":"Bash","id":"toolu_b1","input":{"command":"echo hi > bash.txt","description":"Write bash.txt"}}},
      {"text":"The command ran."}]})");
    const fs::path helper = dir.path() / "lumo_permit";
    if (!fs::exists(helper)) fs::create_hard_link(LUMO_HELPER_PATH, helper);
    permit = [helper] { return std::optional<platform::CommandSpec>({helper.string(), {}, {}, std::nullopt}); };
    ClaudeDriver claude = driver();
    const TurnSpec spec{.sid = allow ? "0b6f1a2e-4444-4a5b-8c9d-0123456789ab" : "0b6f1a2e-5555-4a5b-8c9d-0123456789ab", .permission_mode = "ask"};
    fs::remove(project / "bash.txt");
    // The app's side of the request channel: claim the helper's request and answer it.
    std::atomic<bool> answered = false;
    std::jthread app([&](std::stop_token stop) {
      while (!stop.stop_requested() && !answered) {
        const auto data = platform::DataFolder(home.path(), base::Clock::system(), log).project_data_dir(project.string());
        std::error_code ec;
        if (data)
          for (const auto& entry : fs::directory_iterator(*data / "req", ec)) {
            const std::string name = entry.path().filename();
            if (!name.ends_with(".json") || name.ends_with(".answer.json")) continue;
            fs::path claimed = entry.path();
            claimed.replace_extension(".claimed");
            fs::rename(entry.path(), claimed, ec);
            if (ec) continue;
            const Json request = Json::parse(read_all(claimed));
            fs::remove(claimed);
            EXPECT_EQ(request["type"], "permission");
            EXPECT_EQ(request["tool_name"], "Bash");
            std::ofstream(*data / "req" / (entry.path().stem().string() + ".answer.json"))
                << (allow ? R"({"behavior":"allow","updatedInput":{"command":"echo hi > bash.txt"}})"
                          : R"({"behavior":"deny","message":"The user said no."})");
            answered = true;
          }
        // Waiting for a real program to write its request.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto outcome = run(claude, spec, "Run the command.");
    app.request_stop();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(answered);
    EXPECT_EQ(fs::exists(project / "bash.txt"), allow);
  }
}

TEST_F(ClaudeTurnTest, BadOutputIsSkippedAndTheTurnStillEnds) {
  ClaudeDriver claude = driver(fs::path(LUMO_FAKES_DIR) / "claude/bad-claude.py");
  const TurnSpec spec{.sid = "chat-bad", .permission_mode = "ask"};
  auto outcome = run(claude, spec, "Hello");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->text, "Fine.");
  EXPECT_EQ(outcome->session_id, "fake-session");
  // The unknown tool still gets its card; the line that is not UTF-8 is read with U+FFFD.
  ASSERT_EQ(of_kind("tool").size(), 1u);
  EXPECT_EQ(of_kind("tool")[0]["tool_kind"], "zap");
  ASSERT_EQ(of_kind("text").size(), 1u);
  EXPECT_EQ(of_kind("text")[0]["text"], "caf\xef\xbf\xbd");
  // No usage was seen: no context item.
  EXPECT_TRUE(of_kind("context").empty());
  bool skipped = false;
  for (const std::string& line : log.lines()) skipped = skipped || line.find("was skipped") != std::string::npos;
  EXPECT_TRUE(skipped);
}

// Claude Code writes its strings with JavaScript's JSON.stringify, which leaves a string cut
// inside a surrogate pair (a tool's output shortened by code units) with an escape of the lone
// half. The text and the final result still arrive, with U+FFFD for that half, and the result
// ends the turn: the stand-in, like Claude Code, waits for its input to close once it has written
// it (and gives up after 20 s).
TEST_F(ClaudeTurnTest, AResultWithALoneSurrogateStillEndsTheTurn) {
  const fs::path program = dir.path() / "lone-surrogate.sh";
  std::ofstream(program)
      << "#!/bin/bash\nread line\n"
         R"(echo '{"type":"assistant","message":{"content":[{"type":"text","text":"cut \ud83d"}]}}')"
         "\n"
         R"(echo '{"type":"result","subtype":"success","is_error":false,"result":"cut \ud83d here",)"
         R"("session_id":"s"}')"
         "\nwhile read -t 20 line; do :; done\n";
  fs::permissions(program, fs::perms::owner_all);
  ClaudeDriver claude = driver(program);
  const TurnSpec spec{.sid = "chat-lone", .permission_mode = "ask"};
  const auto asked = std::chrono::steady_clock::now();
  auto outcome = run(claude, spec, "Hello");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->text, "cut \xef\xbf\xbd here");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));
  ASSERT_EQ(of_kind("text").size(), 1u);
  EXPECT_EQ(of_kind("text")[0]["text"], "cut \xef\xbf\xbd");
}

// Stand-ins that end oddly: one exits at once with a reason on its error output, one is killed by
// a signal at once, one leaves a program of its own on its output and error output as it exits (a
// server put in the background). Each turn ends when the program does and says why it ended, and
// the program left running is the chat's until the quit ends it.
TEST_F(ClaudeTurnTest, AProgramThatEndsOddlyEndsItsTurnAndSaysWhy) {
  struct Case {
    const char* name;
    const char* body;         // the stand-in's shell lines
    bool exits_first;         // the request goes out once the program has exited
    const char* result;       // the reply, or none: the turn fails
    const char* error_start;  // the failure's text begins so
    const char* error_holds;  // and holds this
  };
  const Case cases[] = {
      {"an error at once", "echo 'Error: Invalid API key \xc2\xb7 Fix external API key' >&2\nexit 1", true,
       nullptr, "claude ended without a result (exit 1)", "Invalid API key"},
      {"a signal at once", "kill -KILL $$", true, nullptr, "claude ended without a result (exit signal)", ""},
      {"a program left on its output",
       "read line; read line\nsleep 300 & echo $! > '{DIR}/left.pid'\n"
       "echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"Fine.\","
       "\"session_id\":\"s\"}'",
       false, "Fine.", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = c.body;
    for (std::size_t at; (at = body.find("{DIR}")) != std::string::npos;)
      body.replace(at, 5, dir.path().string());
    const fs::path program = dir.path() / (std::string(c.name) + ".sh");
    std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(program, fs::perms::owner_all);
    ClaudeDriver claude = driver(program);
    const TurnSpec spec{.sid = "chat-odd", .permission_mode = "ask"};
    std::shared_ptr<platform::RunningTurn> turn = register_turn(spec.sid);
    // The turn's own work before the request lasts until the program has gone.
    if (c.exits_first)
      turn->before_request.set([] { ASSERT_TRUE(wait_until([] { return ended_children_waiting() > 0; })); });
    const auto started = std::chrono::steady_clock::now();
    auto outcome = run(claude, spec, "Hello");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    {
      auto held = turns->lock();
      (void)turns->erase(held, spec.sid);
    }
    if (c.result) {
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_EQ(outcome->text, c.result);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind, TurnFailureKind::NoResult);
      EXPECT_TRUE(outcome.error().message.starts_with(c.error_start)) << outcome.error().message;
      EXPECT_NE(outcome.error().message.find(c.error_holds), std::string::npos) << outcome.error().message;
    }
    // Collected once it has ended, unless what it left running holds its group (until the quit).
    EXPECT_EQ(ended_children_waiting(), c.exits_first ? 0 : 1);
  }
  // The program left running is the chat's, and the quit's end of the chats' processes ends it.
  const std::string left = read_all(dir.path() / "left.pid");
  ASSERT_FALSE(left.empty());
  const pid_t pid = std::stoi(left);
  EXPECT_EQ(processes.claude_chats_with_running_children(),
            (std::vector<ClaudeChatActivity>{{"", "chat-odd", {}}}));
  processes.end_all_claude_processes();
  EXPECT_TRUE(wait_until([&] {
    const std::optional<testing::ProcStat> stat = testing::read_proc_stat(pid);
    return !stat || stat->state == 'Z';
  }));
  ::kill(pid, SIGKILL);  // left by a failure above
}

TEST_F(ClaudeTurnTest, TheRequestWaitsForTheTurnsWorkAndAStopMeanwhileKeepsItBack) {
  serve(kWriteScript);
  ClaudeDriver claude = driver();
  const TurnSpec spec{.sid = "0b6f1a2e-3333-4a5b-8c9d-0123456789ab", .permission_mode = "ask-destructive"};
  // What the turn does before the request (its checkpoint) is done once the agent has started,
  // and ends with the user's stop.
  std::shared_ptr<platform::RunningTurn> turn = register_turn(spec.sid);
  std::atomic<int> waited{0};
  turn->before_request.set([&] {
    ++waited;
    turn->stop_requested = true;
  });
  auto outcome = run(claude, spec, "Create hello.txt containing a greeting.");
  EXPECT_FALSE(outcome);
  EXPECT_EQ(waited.load(), 1);
  // Claude Code never got the request: no model call, no file.
  EXPECT_TRUE(model_requests().empty());
  EXPECT_FALSE(fs::exists(project / "hello.txt"));
  // It ended with everything it had started, and nothing of it is held or left to collect.
  EXPECT_EQ(children.size(), 0u);
  EXPECT_EQ(ended_children_waiting(), 0);
}

TEST_F(ClaudeTurnTest, AMissingProgramFailsBeforeAnythingStarts) {
  ClaudeDriver claude = driver(std::nullopt);
  auto outcome = run(claude, TurnSpec{.sid = "chat-x", .permission_mode = "ask"}, "Hi");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "claude CLI not found");
  EXPECT_EQ(outcome.error().kind, TurnFailureKind::NotInstalled);
}

}  // namespace
}  // namespace lumo::harness
