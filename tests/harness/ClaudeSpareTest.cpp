// The Claude Code started ahead for a chat's next turn, with the real program against the fake
// model server: the next turn takes it and goes on with the session; a change to what it was
// started with, or to the session, leaves it unused and ended; it ends once its life is over,
// with its chat's processes, and at quit.
#include "ClaudeTurnFixture.h"
#include "ProcStat.h"
#include "harness/histories/AgentHistoryCut.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace lumo::harness {
namespace {

using namespace claude_test;

constexpr std::string_view kSpareSid = "5a1c2d3e-2222-4a5b-8c9d-0123456789ab";
const char* kSpareReplies =
    R"({"side":"Fake title","steps":[{"text":"First reply."},{"text":"Second reply."}]})";

class ClaudeSpareTest : public ClaudeTurnTest {
 public:
  // A first turn of the chat; what its next turn is told.
  TurnSpec first_turn(ClaudeDriver& claude) {
    const TurnSpec spec{.sid = std::string(kSpareSid), .permission_mode = "ask-destructive"};
    auto outcome = run(claude, spec, "Say something.");
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message);
    TurnSpec next = spec;
    if (outcome) next.harness_session_id = outcome->session_id;
    return next;
  }

  std::size_t logged(std::string_view words) {
    const std::vector<std::string> lines = log.lines();
    return static_cast<std::size_t>(std::ranges::count_if(
        lines, [&](const std::string& line) { return line.find(words) != std::string::npos; }));
  }

  fs::path session_file() {
    auto file = find_claude_session_file(agent_home / ".claude" / "projects", project, kSpareSid);
    EXPECT_TRUE(file);
    return file.value_or(fs::path());
  }

  // The Claude Code processes among this process's children that still run.
  static int claude_children() {
    int found = 0;
    for (const pid_t pid : testing::process_ids()) {
      const std::optional<testing::ProcStat> stat = testing::read_proc_stat(pid);
      if (stat && stat->parent == ::getpid() && stat->state != 'Z' &&
          read_all(fs::path("/proc") / std::to_string(pid) / "cmdline").find("claude") != std::string::npos)
        ++found;
    }
    return found;
  }
};

TEST_F(ClaudeSpareTest, TheNextTurnTakesTheProcessStartedForItAndGoesOnWithTheSession) {
  serve(kSpareReplies);
  ClaudeDriver claude = driver();
  const TurnSpec next = first_turn(claude);
  ASSERT_TRUE(next.harness_session_id);

  claude.prepare_next_turn(project.string(), next);
  EXPECT_TRUE(processes.has_spare(kSpareSid));
  EXPECT_EQ(claude_children(), 1);
  // It waits: nothing reaches the model before the request.
  EXPECT_EQ(model_requests().size(), 1u);

  auto outcome = run(claude, next, "And now?");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->text, "Second reply.");
  EXPECT_EQ(outcome->session_id, std::optional<std::string>(kSpareSid));
  EXPECT_EQ(logged("turn takes the process started for it"), 1u);
  EXPECT_FALSE(processes.has_spare(kSpareSid));
  // The request went with the first turn in its history.
  const std::vector<Json> requests = model_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1]["messages"].dump().find("Say something."), std::string::npos);
  EXPECT_TRUE(wait_until([] { return claude_children() == 0; }));
}

// Each change leaves the spare unused: the turn starts a process of its own, and the spare is
// ended (and collected).
TEST_F(ClaudeSpareTest, ASpareThatNoLongerFitsIsEndedAndTheTurnStartsItsOwn) {
  struct Change {
    const char* name;
    std::function<void(ClaudeSpareTest&, TurnSpec&)> apply;
    const char* reason;
  };
  const std::vector<Change> changes = {
      {"another model", [](ClaudeSpareTest&, TurnSpec& spec) { spec.model = "claude-other-model"; },
       "its command, its account or the chat's session changed"},
      {"the session file replaced (a resume elsewhere, an undo)",
       [](ClaudeSpareTest& test, TurnSpec&) {
         const fs::path file = test.session_file();
         const fs::path copy = file.string() + ".copy";
         fs::copy_file(file, copy);
         fs::rename(copy, file);
       },
       "its command, its account or the chat's session changed"},
      {"the account's environment",
       [](ClaudeSpareTest& test, TurnSpec&) { test.account.env.emplace_back("LUMO_TEST_CHANGE", "1"); },
       "its command, its account or the chat's session changed"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    serve(kSpareReplies);
    ClaudeDriver claude = driver();
    fs::remove_all(agent_home);
    fs::create_directories(agent_home);
    TurnSpec next = first_turn(claude);
    ASSERT_TRUE(next.harness_session_id);
    claude.prepare_next_turn(project.string(), next);
    ASSERT_TRUE(processes.has_spare(kSpareSid));
    const std::size_t unfit_before = logged(change.reason);

    change.apply(*this, next);
    auto outcome = run(claude, next, "And now?");
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->text, "Second reply.");
    EXPECT_EQ(logged(change.reason), unfit_before + 1);
    EXPECT_FALSE(processes.has_spare(kSpareSid));
    EXPECT_TRUE(wait_until([] { return claude_children() == 0; }));
    account.env.erase(std::remove_if(account.env.begin(), account.env.end(),
                                     [](const auto& pair) { return pair.first == "LUMO_TEST_CHANGE"; }),
                      account.env.end());
  }
  EXPECT_EQ(logged("turn takes the process started for it"), 0u);
}

TEST_F(ClaudeSpareTest, ASpareEndsWithItsLifeWithItsChatAndAtQuit) {
  serve(kSpareReplies);
  ClaudeDriver claude = driver();
  const TurnSpec next = first_turn(claude);
  ASSERT_TRUE(next.harness_session_id);

  // Its life over.
  processes.set_spare_life(std::chrono::milliseconds(300));
  claude.prepare_next_turn(project.string(), next);
  EXPECT_TRUE(wait_until([&] { return !processes.has_spare(kSpareSid) && claude_children() == 0; }));
  EXPECT_EQ(logged("was not used"), 1u);
  processes.set_spare_life(std::chrono::minutes(10));

  // A turn of the chat already runs: nothing is started ahead.
  auto running = register_turn(kSpareSid);
  claude.prepare_next_turn(project.string(), next);
  EXPECT_FALSE(processes.has_spare(kSpareSid));
  {
    auto held = turns->lock();
    (void)turns->erase(held, kSpareSid);
  }

  // The chat's processes ended (the chat deleted, say).
  claude.prepare_next_turn(project.string(), next);
  ASSERT_TRUE(processes.has_spare(kSpareSid));
  processes.end_kept_claude_process(kSpareSid);
  EXPECT_FALSE(processes.has_spare(kSpareSid));
  EXPECT_TRUE(wait_until([] { return claude_children() == 0; }));
  processes.forget_ended(kSpareSid);

  // The quit ends it, and none is kept after.
  claude.prepare_next_turn(project.string(), next);
  ASSERT_TRUE(processes.has_spare(kSpareSid));
  processes.end_all_claude_processes();
  EXPECT_FALSE(processes.has_spare(kSpareSid));
  claude.prepare_next_turn(project.string(), next);
  EXPECT_FALSE(processes.has_spare(kSpareSid));
  EXPECT_TRUE(wait_until([] { return claude_children() == 0; }));
  EXPECT_TRUE(processes.claude_chats_with_running_children().empty());
}

// One spare at a time: another chat's replaces it, and the one replaced is ended and collected
// (beside the turn that started the new one) while the new one waits for its own chat's turn.
TEST_F(ClaudeSpareTest, AnotherChatsSpareReplacesItAndTheReplacedOneIsEnded) {
  constexpr std::string_view kOtherSid = "5a1c2d3e-3333-4a5b-8c9d-0123456789ab";
  serve(kSpareReplies);
  ClaudeDriver claude = driver();
  const TurnSpec next = first_turn(claude);
  ASSERT_TRUE(next.harness_session_id);
  TurnSpec other{.sid = std::string(kOtherSid), .permission_mode = "ask-destructive"};
  auto other_turn = run(claude, other, "Say something else.");
  ASSERT_TRUE(other_turn) << other_turn.error().message;
  other.harness_session_id = other_turn->session_id;

  claude.prepare_next_turn(project.string(), next);
  ASSERT_TRUE(processes.has_spare(kSpareSid));
  claude.prepare_next_turn(project.string(), other);
  EXPECT_TRUE(processes.has_spare(kOtherSid));
  EXPECT_FALSE(processes.has_spare(kSpareSid));
  // Only the new one is left, and the one replaced is no zombie either.
  EXPECT_TRUE(wait_until([] { return claude_children() == 1; }));
  EXPECT_TRUE(wait_until([] {
    for (const pid_t pid : testing::process_ids()) {
      const std::optional<testing::ProcStat> stat = testing::read_proc_stat(pid);
      if (stat && stat->parent == ::getpid() && stat->state == 'Z') return false;
    }
    return true;
  }));

  auto outcome = run(claude, other, "And now?");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->text, "Second reply.");
  EXPECT_EQ(outcome->session_id, std::optional<std::string>(kOtherSid));
  EXPECT_EQ(logged("turn takes the process started for it"), 1u);
  EXPECT_TRUE(wait_until([] { return claude_children() == 0; }));
}

}  // namespace
}  // namespace lumo::harness
