#include "commands/CompactionCommands.h"

#include "ChatBridgeFixture.h"
#include "RecordedAnalytics.h"
#include "harness/models/ClaudeContext.h"
#include "platform/ProgramContext.h"
#include "store/ContextFigures.h"

#include <gtest/gtest.h>

#include <future>

namespace lumo::commands::test {
namespace {

// Claude Code's context report comes from a stand-in that prints a fixed report (45.2k of 200k).
class ContextNeeds final : public harness::ClaudeContextNeeds {
 public:
  bool agent_update_running(records::HarnessId) override { return false; }
  platform::EnvPairs account_agent_env(records::HarnessId, std::optional<std::string_view>) override { return {}; }
};

class CompactionCommandsTest : public ChatBridgeTest {
 protected:
  void SetUp() override {
    ChatBridgeTest::SetUp();
    stand_ins.compacting = &compacting;
    stand_ins.analytics = &analytics;
    stand_ins.claude_context = &claude_context;
  }

  // Each script step answers one model request in turn. The runner's address is taken after
  // serve_over_bridge because dereferencing it needs a runner to exist.
  void serve_chat(std::string script) {
    serve_over_bridge(std::move(script));
    stand_ins.runner = &*runner;
  }
  Json chat_args(std::string_view sid) const { return Json{{"folder", folder()}, {"sid", sid}}; }
  // A Claude Code chat after one real turn, so it has an agent session to compact.
  records::Session chat_after_a_turn() {
    // Needs serve_chat to have run, since the turn goes through the runner. The chat is read again
    // at the end because the record from make_chat predates the turn and lacks its agent session.
    records::Session chat = make_chat();
    turn::TurnReply reply = runner->start_turn(folder(), chat.id, "hello", true, true, std::nullopt, {});
    EXPECT_FALSE(reply.failure) << *reply.failure;
    return *this->chat(chat.id);
  }

  store::CompactingChats compacting;
  lumo::testing::RecordedAnalytics analytics;
  ContextNeeds context_needs;
  // Declared after context_needs and before claude_context, which refers to both: members are
  // built in this order and destroyed in reverse, so neither reference outlives its target.
  const platform::ProgramContext report_programs{platform::SearchRules::posix(),
                                                 platform::EnvVars::of({}),
                                                 (fs::path(LUMO_FAKES_DIR) / "claude-context" / "prints").string(),
                                                 home.path(),
                                                 platform::LoginEnvironment("/nonexistent/environment", {},
                                                                            base::Clock::system()),
                                                 nullptr,
                                                 &base::Clock::system(),
                                                 &log};
  const harness::ClaudeContextRun claude_context{data, report_programs, children, context_needs,
                                                 base::Clock::system(), log};
};

// The first scripted step answers "hello" and the second supplies the summary. The size before is
// 0 because no report had been taken, and the size after is the report's 45.2k, that is 45200.
TEST_F(CompactionCommandsTest, AClaudeCodeChatCompactsWithARealTurnAndReportsItsNewSize) {
  serve_chat(R"({"side":"A summary of the talk.","steps":[{"text":"Hello there."},{"text":"A summary of the talk."}]})");
  const records::Session chat = chat_after_a_turn();
  ASSERT_TRUE(chat.harness_session_id);
  ASSERT_FALSE(chat.context);  // nothing measured yet: the size before counts as 0

  // Counted after the opening turn, so that only requests made by the compaction can raise the
  // number.
  const std::size_t asked_before = model_requests().size();
  Json figures = value("session_compact", chat_args(chat.id));
  // Claude Code asked the model for the summary that replaces the conversation.
  EXPECT_GT(model_requests().size(), asked_before);
  // Read again from the store: `chat` is a copy taken before the compaction and would still show
  // no compacted figures.
  const records::Session after = *this->chat(chat.id);
  ASSERT_TRUE(after.compacted);
  EXPECT_EQ(after.compacted->before, 0u);
  EXPECT_EQ(after.compacted->after, 45200u);
  // The autocompact point agrees with the other figures: a 200000 window less the 45000 buffer is
  // 155000. The time is copied from the stored record, as it can't be known beforehand.
  const Json expected = {
      {"categories", Json::array({{{"name", "System prompt"}, {"tokens", 3100}},
                                  {{"name", "Messages"}, {"tokens", 41100}},
                                  {{"name", "Autocompact buffer"}, {"tokens", 45000}}})},
      {"autocompact_at", 155000},
      {"limits", nullptr},
      {"account", nullptr},
      {"can_compact", true},
      {"compacted", {{"before", 0}, {"after", 45200}, {"at", after.compacted->at}}}};
  EXPECT_EQ(figures, expected);
  EXPECT_EQ(figures.dump(), expected.dump());  // keys in the report's order
  // The mark must be gone once the command answers, because a chat still marked as compacting is
  // refused another compaction.
  EXPECT_FALSE(compacting.chat_compacting(chat.id));

  // The chat's transcript and the windows hear of it; the new size is stored and announced.
  const std::vector<Json> entries = transcript(chat.id);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["kind"], "compacted");
  EXPECT_EQ(entries.back()["text"], "Compacted the context");
  bool told = false;
  // Looks through all the payloads for a match on both chat and kind, so other session events,
  // such as those of the opening turn, don't disturb the check.
  for (const Json& payload : events_named("lumo://session-event", 1, std::chrono::seconds(10)))
    told = told || (payload["sid"] == chat.id && payload["event"]["kind"] == "compacted");
  EXPECT_TRUE(told);
  ASSERT_EQ(events_named("lumo://context", 1, std::chrono::seconds(10)).size(), 1u);
  EXPECT_EQ(after.context->used, 45200u);
  // Compares the whole list, which also shows that the opening turn, started directly on the
  // runner, recorded nothing here.
  EXPECT_EQ(analytics.events(),
            (std::vector<Json>{{{"event", "chat_action"}, {"properties", {{"harness", "claude"}, {"action", "compact"}}}}}));

  // The report alone measures again and answers the same figures.
  Json report = value("session_context", chat_args(chat.id));
  EXPECT_EQ(report["categories"], expected["categories"]);
  // Equality includes the time of the compaction, so measuring again must not replace the stored
  // record of it.
  EXPECT_EQ(report["compacted"], expected["compacted"]);
}

// The same failure reaches the transcript in two forms. Through the command it is a "note" that
// starts with "Compact failed: "; typed as a message it is an "error" entry with the agent's words
// alone.
TEST_F(CompactionCommandsTest, ACompactionClaudeCodeCouldNotMakeFailsWithItsWords) {
  // The model refuses the summary: Claude Code ends the turn as a success whose words say the
  // compaction failed, and keeps the conversation whole.
  serve_chat(R"({"side":"Title","steps":[{"text":"Hello there."},)"
             R"({"error":{"status":400,"type":"invalid_request_error","message":"prompt is too long"}}]})");
  const records::Session chat = chat_after_a_turn();

  const std::string failed = error("session_compact", chat_args(chat.id));
  // In Claude Code's words ("Compaction failed · conversation could not be reduced ...").
  EXPECT_TRUE(failed.starts_with("Compact failed: Compaction failed")) << failed;
  EXPECT_FALSE(this->chat(chat.id)->compacted);
  EXPECT_FALSE(compacting.chat_compacting(chat.id));
  const std::vector<Json> entries = transcript(chat.id);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["kind"], "note");
  EXPECT_EQ(entries.back()["text"], failed);
  // Told once, by the note: the turn's own "error" entry would say the same again.
  for (const Json& entry : entries) {
    EXPECT_NE(entry["kind"], "compacted");
    EXPECT_NE(entry["kind"], "error") << entry.dump();
  }

  // Typed in the chat, it is a failed turn, its words shown once.
  const std::size_t before = entries.size();
  // Goes through the runner as an ordinary message instead of the command, so the turn adds its
  // own two entries: the user's "/compact" and the error.
  const turn::TurnReply typed =
      runner->start_turn(folder(), chat.id, "/compact", true, true, std::nullopt, {});
  EXPECT_TRUE(typed.is_error);
  const std::vector<Json> shown = transcript(chat.id);
  // An assertion that stops the test, because the next lines index up to before + 1.
  ASSERT_EQ(shown.size(), before + 2);
  EXPECT_EQ(shown[before]["kind"], "user");
  EXPECT_EQ(shown[before + 1]["kind"], "error");
  EXPECT_EQ("Compact failed: " + shown[before + 1]["text"].get<std::string>(), failed);
}

// Two separate things make a chat busy: a running turn and the compacting mark. Each is set up
// alone here, and both give the same refusal.
TEST_F(CompactionCommandsTest, AChatWhoseAgentIsWorkingIsNeitherCompactedNorMeasured) {
  serve_chat(R"({"side":"Title","steps":[{"text":"Hello there."},{"delay_ms":4000,"text":"Still at it."}]})");
  const records::Session chat = chat_after_a_turn();
  // start_turn blocks until the reply is complete, so it runs on its own thread. The lambda
  // borrows local variables; the future from std::async waits in its destructor, so they stay
  // valid even if an assertion leaves the test early.
  auto busy = std::async(std::launch::async, [&] {
    return runner->start_turn(folder(), chat.id, "go on", true, true, std::nullopt, {});
  });
  // Without this wait the commands could arrive before the turn is registered and find the chat
  // idle. The step's 4000 ms delay then keeps the turn running while they are checked.
  ASSERT_TRUE(wait_until([&] { return turns->running_turn(chat.id) != nullptr; }));

  EXPECT_EQ(error("session_compact", chat_args(chat.id)), "The agent is working — compact when it's done.");
  Json report = value("session_context", chat_args(chat.id));
  EXPECT_EQ(report["categories"], nullptr);
  EXPECT_EQ(report["autocompact_at"], nullptr);
  // Tells whether the agent is able to compact at all, not whether it may do so now; it stays true
  // during the turn, while the figures are null.
  EXPECT_EQ(report["can_compact"], true);
  // Waits for the turn to end, so that the refusal further down can come only from the compacting
  // mark.
  EXPECT_FALSE(busy.get().failure);
  EXPECT_FALSE(this->chat(chat.id)->compacted);

  // A compaction already under way refuses a second one the same way.
  ASSERT_TRUE(compacting.start_compacting(chat.id));
  EXPECT_EQ(error("session_compact", chat_args(chat.id)), "The agent is working — compact when it's done.");
  // The mark was set by hand with no compaction behind it, so the test clears it itself.
  compacting.set_chat_compacting(chat.id, false);
}

TEST_F(CompactionCommandsTest, AnAgentThatCantCompactAndBadChatsAreRefused) {
  serve_chat(R"({"side":"Title","steps":[]})");
  // Created straight in the store and never given a turn: the refusal depends on the chat's agent,
  // not on an agent session.
  records::Session cursor = store::create_session(data, folder(), "cursor");
  EXPECT_EQ(error("session_compact", chat_args(cursor.id)), "This agent can't compact its context.");
  // The attempt is counted even though it was refused.
  EXPECT_EQ(analytics.events(),
            (std::vector<Json>{{{"event", "chat_action"}, {"properties", {{"harness", "cursor"}, {"action", "compact"}}}}}));
  Json report = value("session_context", chat_args(cursor.id));
  EXPECT_EQ(report["categories"], nullptr);
  EXPECT_EQ(report["autocompact_at"], nullptr);
  EXPECT_EQ(report["can_compact"], false);
  EXPECT_EQ(report["compacted"], nullptr);

  struct Case {
    Json args;
    std::string error;
  };
  const std::string f = folder();
  // Both commands must check their arguments alike. Five cases for each make ten calls, with the
  // command's name built into the expected text. A sid that is a path, even one ending in a real
  // chat's id, is answered like an unknown chat.
  for (std::string command : {"session_context", "session_compact"}) {
    const Case cases[] = {
        {{{"folder", f}, {"sid", "no-such-chat"}}, "no such chat"},
        {{{"folder", f}, {"sid", "../" + cursor.id}}, "no such chat"},
        {{{"folder", f}, {"sid", ".."}}, "no such chat"},
        {{{"folder", f}, {"sid", 5}},
         "invalid args `sid` for command `" + command + "`: invalid type: integer `5`, expected a string"},
        {{{"folder", f}}, "invalid args `sid` for command `" + command + "`: command " + command +
                              " missing required key sid"},
    };
    for (const Case& c : cases) EXPECT_EQ(error(command, c.args), c.error) << command << " " << c.args.dump();
  }
  // Refused before any check: only the refusal of the chat that exists was counted.
  EXPECT_EQ(analytics.events().size(), 1u);
}

// Calls compaction_finished directly with made-up outcomes, so no agent or model is needed.
TEST(CompactionNotesTest, TheEndOfACompactionIsWrittenInTheChatsOwnWords) {
  testing::TempDir home;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  const std::string folder = (home.path() / "proj").string();
  fs::create_directories(folder);
  struct Case {
    bool is_claude;
    store::CompactOutcome outcome;
    Json entry;
  };
  // Longer than a note may carry: of the 400 characters 299 are kept and an ellipsis is added, 300
  // in all.
  const std::string long_error(400, 'x');
  // Blank error text counts as no details, and a stopped compaction is reported as stopped
  // whatever text came with it. An empty reply without an error is still a success; for an agent
  // other than Claude Code the entry says when the new size will show.
  const Case cases[] = {
      {true, store::CompactReply{"Compacted.", false}, {{"kind", "compacted"}, {"text", "Compacted the context"}}},
      {false, store::CompactReply{"", false},
       {{"kind", "compacted"}, {"text", "Compacted the context — the new size shows with the next message"}}},
      {true, store::CompactReply{"  \n", true}, {{"kind", "note"}, {"text", "Compact failed: the agent gave no details"}}},
      {false, store::CompactReply{"Stopped. Before that: half", false, true},
       {{"kind", "note"}, {"text", "Compact failed: it was stopped"}}},
      {true, store::CompactReply{long_error, true},
       {{"kind", "note"}, {"text", "Compact failed: " + std::string(299, 'x') + "…"}}},
      {true, Error("the agent couldn't start"), {{"kind", "note"}, {"text", "Compact failed: the agent couldn't start"}}},
  };
  base::Runtime runtime{base::RuntimeOptions{.workers = 1, .blocking_max = 1}, log, base::Clock::system()};
  shell::ShellOptions options;
  options.runtime = &runtime;
  options.log = &log;
  auto shell = shell::create_headless_shell(options);
  ASSERT_TRUE(shell);
  workspace::GitRunner git{base::Clock::system(), log};
  testing::StandInServices stand_ins{data, git, runtime, base::Clock::system(), log};
  CommandContext context = stand_ins.context(**shell);
  for (const Case& c : cases) {
    // A new chat for each case, so its transcript holds exactly the one entry under test.
    records::Session chat = store::create_session(data, folder, c.is_claude ? "claude" : "codex");
    CompactionNotes(context).compaction_finished(folder, chat.id, c.is_claude, c.outcome);
    const std::vector<Json> entries = store::read_transcript(data, folder, chat.id);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["kind"], c.entry["kind"]);
    EXPECT_EQ(entries[0]["text"], c.entry["text"]);
  }
  // The shell was given a pointer to the runtime, so it is destroyed before the runtime shuts
  // down.
  shell.value().reset();
  runtime.shutdown();
}

}  // namespace
}  // namespace lumo::commands::test
