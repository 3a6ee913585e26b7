// The driver against the fake agent of tests/fakes/acp-agent (built on the official SDK): the
// protocol's flows, and the faults a real agent won't make on demand.
#include "AcpTestSupport.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "platform/ProcessHandle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace lumo::harness::acp::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using records::AcpEvent;
using records::HarnessId;

// One step of a scenario's prompt list: an update that the fake agent sends. It has no session id,
// and the turn takes it as part of its own session.
Json text_chunk(std::string text) {
  return Json{{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}};
}

// Takes the step by value, so the chunk passed in is unchanged. The id stands beside "update", not
// inside it, and that is where the driver looks when it drops another session's messages.
Json in_session(Json step, std::string session) {
  step["sessionId"] = std::move(session);
  return step;
}

// What one turn needs: services, a fake agent, a log of events and the inputs that join them. A
// test that passes its own clock declares it before this object, so that the clock outlives the
// services using it. A test sets its inputs first and then calls run once.
struct TurnRun {
  TestServices test;
  FakeAgent agent;
  EventLog events;
  AcpTurnInputs inputs;

  explicit TurnRun(base::Clock& clock = base::Clock::system()) : test(clock) {
    inputs.harness = HarnessId::Codex;
    inputs.folder = agent.work.string();
    inputs.prompt = "Do the thing.";
    inputs.on_event = events.sink();
  }
  // Blocks until the turn ends, so tests that act in the middle of a turn call it through
  // std::async and watch the events, the log or the agent's received messages from outside. It
  // replaces inputs.command, which is why tests with a command of their own call acp_turn_task
  // directly.
  TurnResult<AcpTurnResult> run(const Json& scenario) {
    inputs.command = agent.command(scenario);
    return acp_turn_task(test.services, inputs);
  }
};

TEST(AcpFakeAgentTest, ATurnStreamsItsItemsAndEndsWithDone) {
  TurnRun turn;
  turn.inputs.options.chat_key = "chat-1";
  turn.inputs.options.extra_dirs = {"/extra"};
  // The steps are played in order while the prompt is open. The chunk for someone-else stands
  // among the turn's own, so a driver that didn't compare session ids would add its text to the
  // reply and one more text event to the list.
  Json scenario = {{"prompt",
                    {text_chunk("Hel"), text_chunk("lo"),
                     Json{{"update", {{"sessionUpdate", "tool_call"}, {"toolCallId", "t1"}, {"title", "Write a.txt"}, {"kind", "edit"}}}},
                     Json{{"update", {{"sessionUpdate", "plan"}, {"entries", {{{"content", "x"}, {"status", "pending"}, {"priority", "low"}}}}}}},
                     in_session(text_chunk("from another session"), "someone-else"),
                     Json{{"stop_reason", "max_tokens"}}}}};
  ASSIGN_OR_FAIL(AcpTurnResult result, turn.run(scenario));
  EXPECT_EQ(result.session_id, "fake-session-1");
  // Stop reasons lose their underscore on the way: the agent's max_tokens arrives as maxtokens,
  // and callers have to compare with that form.
  EXPECT_EQ(result.reason, "maxtokens");
  EXPECT_EQ(result.reply, "Hello");
  EXPECT_EQ(result.tool_calls, 1u);
  EXPECT_EQ(result.plan.size(), 1u);
  EXPECT_THAT(turn.events.kinds(), ElementsAre("session", "text", "text", "tool", "plan", "done"));
  auto created = turn.agent.received("session/new");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["cwd"], turn.agent.work.string());
  EXPECT_EQ(created[0]["additionalDirectories"], Json::array({"/extra"}));
  auto prompt = turn.agent.received("session/prompt");
  ASSERT_EQ(prompt.size(), 1u);
  EXPECT_EQ(prompt[0]["prompt"][0]["text"], "Do the thing.");
  // The steering function is stored for the prompt and cleared when the turn ends.
  EXPECT_THAT(turn.test.control_changes, ElementsAre("set chat-1", "clear chat-1"));
}

TEST(AcpFakeAgentTest, PermissionsArePickedByKindAndRecorded) {
  // The option that allows for good stands first on purpose: code that simply took the first one
  // would grant more than the user picked, and the allowonce case would show it.
  Json options = Json::array({Json{{"optionId", "always"}, {"name", "Allow always"}, {"kind", "allow_always"}},
                              Json{{"optionId", "once"}, {"name", "Allow"}, {"kind", "allow_once"}},
                              Json{{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}});
  Json ask = {{"permission", {{"toolCall", {{"toolCallId", "p1"}, {"title", "bash -lc 'cat /etc/passwd'"}, {"kind", "execute"},
                                            {"locations", {{{"path", "/etc/passwd"}}}}}},
                              {"options", options}}}};
  struct Case {
    std::string want;  // the kind the user picks; "" answers nothing; "9" an impossible index
    bool silent;
    std::string outcome;
    std::vector<std::string> decisions;
  };
  const Case cases[] = {
      {"allowonce", false, R"({"optionId":"once","outcome":"selected"})", {"allowed"}},
      {"rejectonce", false, R"({"optionId":"no","outcome":"selected"})", {"denied"}},
      {"allowalways", true, R"({"optionId":"always","outcome":"selected"})", {}},
      {"", false, R"({"outcome":"cancelled"})", {"cancelled"}},
      {"9", false, R"({"outcome":"cancelled"})", {"cancelled"}},
  };
  for (const Case& c : cases) {
    TurnRun turn;
    std::vector<AcpPermissionCard> cards;
    turn.inputs.on_permission = [&](const AcpPermissionCard& card) -> std::optional<AcpPermissionChoice> {
      cards.push_back(card);
      // The card has options 0 to 2, so index 9 names nothing. The driver must check the range
      // before it uses the index.
      if (c.want == "9") return AcpPermissionChoice{9, false};
      for (std::size_t i = 0; i < card.options.size(); ++i)
        if (card.options[i].kind == c.want) return AcpPermissionChoice{i, c.silent};
      return std::nullopt;
    };
    ASSIGN_OR_FAIL(AcpTurnResult result, turn.run(Json{{"prompt", Json::array({ask})}}));
    ASSERT_EQ(cards.size(), 1u) << c.want;
    // The agent's title wraps the command in bash -lc and quotes. The card shows just the command
    // inside, which is what the user has to judge.
    EXPECT_EQ(cards[0].title, "cat /etc/passwd");
    EXPECT_EQ(cards[0].paths, std::vector<std::string>{"/etc/passwd"});
    std::vector<std::string> decisions;
    for (const auto& p : turn.events.of<records::AcpPermission>()) decisions.push_back(p.decision);
    EXPECT_EQ(decisions, c.decisions) << c.want;
    auto outcome = turn.agent.received("permission-outcome");
    ASSERT_EQ(outcome.size(), 1u);
    // Both sides are parsed into nlohmann::json, which sorts the keys of its objects, so the
    // comparison doesn't depend on the order in which the agent wrote them.
    EXPECT_EQ(nlohmann::json::parse(outcome[0]["outcome"].dump()), nlohmann::json::parse(c.outcome)) << c.want;
  }
}

TEST(AcpFakeAgentTest, ACrashReportsItsExitAndTheTailOfItsErrorOutput) {
  TurnRun turn;
  turn.inputs.options.chat_key = "chat-9";
  // The process writes its error output and exits without answering the prompt. The turn then
  // builds its message from the exit code and the end of that output, so both must be collected
  // before the error is made.
  auto result = turn.run(Json{{"prompt", Json::array({Json{{"stderr", std::string(1000, 'a') + "boom"}}, Json{{"exit", 3}}})}});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, HasSubstr("acp: Internal error: \"Process exited with exit code: 3: aaa"));
  EXPECT_THAT(result.error().message, HasSubstr("boom\""));
  EXPECT_THAT(turn.test.analytics.entries(), ElementsAre("chat chat-9 acp_internal"));
  // A turn that fails reports through its result and sends no done event, so a listener can't
  // count on done to learn that the turn is over.
  EXPECT_THAT(turn.events.kinds(), ::testing::Not(::testing::Contains("done")));
}

// The terminal's colour, cursor and title sequences an agent writes to its error output are no
// part of the text the chat shows.
TEST(AcpFakeAgentTest, TheErrorOutputOfACrashComesWithoutTerminalSequences) {
  TurnRun turn;
  auto result =
      turn.run(Json{{"prompt", Json::array({Json{{"stderr",
                                                  "\x1b[91m\x1b[1mError: \x1b[0mUnexpected "
                                                  "error\x1b]0;opencode\x07\n\x1b[2Kfile is not a database"}},
                                            Json{{"exit", 1}}})}});
  ASSERT_FALSE(result);
  // The colour and erase sequences go, and the title sequence goes together with the title it
  // carries. The line break stays, and appears as a backslash and an n because the output is
  // quoted as a JSON string in the message.
  EXPECT_THAT(result.error().message,
              HasSubstr("exit code: 1: Error: Unexpected error\\nfile is not a database\""));
  EXPECT_THAT(result.error().message, ::testing::Not(HasSubstr("u001b")));
}

TEST(AcpFakeAgentTest, AStandardErrorFloodKeepsOnlyItsLast64KiB) {
  TurnRun turn;
  // Ten bytes 10,000 times and then END make 100,003 bytes, well over the 65,536 that are kept.
  // The end is the part worth keeping, because an agent's last words tell why it died.
  auto result = turn.run(Json{{"prompt", {Json{{"stderr", "0123456789"}, {"repeat", 10000}}, Json{{"stderr", "END"}}, Json{{"exit", 1}}}}});
  ASSERT_FALSE(result);
  const std::string& text = result.error().message;
  std::size_t start = text.find("exit code: 1: ");
  ASSERT_NE(start, std::string::npos);
  // 14 is the length of the text searched for above, so the tail starts at the first byte of the
  // output. Digits and letters need no JSON escapes, which is why its length can be compared with
  // the limit directly.
  std::string tail = text.substr(start + 14);
  tail.pop_back();  // the closing quote of the data
  EXPECT_EQ(tail.size(), 65536u);
  EXPECT_TRUE(tail.ends_with("END"));
}

TEST(AcpFakeAgentTest, ASilentEndOfOutputEndsTheTurnAndItsProcessTree) {
  TurnRun turn;
  std::filesystem::path pidfile = turn.agent.dir / "grandchild.pid";
  // The agent closes its output but doesn't exit, so the turn can't wait for an exit code. The
  // closed stream alone has to end it, and a child that the agent started must go as well.
  auto result = turn.run(Json{{"prompt", Json::array({Json{{"grandchild", pidfile.string()}}, Json{{"close_stdout", true}}})}});
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, HasSubstr("ended the connection before it answered"));
  platform::Pid pid = std::stoi(lumo::testing::read_text(pidfile));
  // Ending a process takes a moment, so this is tried repeatedly. A pid that can no longer be
  // opened counts as ended, and so does one that can be opened but isn't running any more.
  EXPECT_TRUE(eventually([&] { return !platform::ProcessHandle::open(pid) || !platform::ProcessHandle::open(pid)->running(); }));
}

TEST(AcpFakeAgentTest, GrandchildrenEndWithTheAgentEvenAfterACleanExit) {
  TurnRun turn;
  std::filesystem::path pidfile = turn.agent.dir / "grandchild.pid";
  // Exit code 0 is still a failed turn, since the prompt got no answer. The agent is gone by
  // itself here, so there is no process left to stop, yet its child must be ended all the same.
  auto result = turn.run(Json{{"prompt", Json::array({Json{{"grandchild", pidfile.string()}}, Json{{"exit", 0}}})}});
  ASSERT_FALSE(result);
  platform::Pid pid = std::stoi(lumo::testing::read_text(pidfile));
  EXPECT_TRUE(eventually([&] { return !platform::ProcessHandle::open(pid) || !platform::ProcessHandle::open(pid)->running(); }));
}

TEST(AcpFakeAgentTest, MalformedAndUnknownMessagesAreSkipped) {
  TurnRun turn;
  // The padding alone is 9 MiB, more than the driver accepts in one message. It must pass over the
  // rest of the line and find the start of the next one, or the later text would be lost.
  std::string huge = "{\"jsonrpc\":\"2.0\",\"method\":\"session/update\",\"params\":{\"pad\":\"" + std::string(9 * 1024 * 1024, 'x') + "\"}}";
  std::string deep = std::string(200, '[') + std::string(200, ']');
  auto result = turn.run(Json{{"prompt",
                               {Json{{"raw", "this is not json"}}, Json{{"raw", "[1,2]"}}, Json{{"raw", deep}},
                                Json{{"raw", R"({"jsonrpc":"2.0","id":0,"result":{}})"}},
                                Json{{"raw", R"({"jsonrpc":"2.0","id":12345,"error":{"code":1,"message":"x"}})"}},
                                Json{{"raw", huge}}, Json{{"client_request", "fs/read_text_file"}}, text_chunk("still here")}}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->reply, "still here");
  std::string lines;
  for (const std::string& line : turn.test.log.lines()) lines += line + "\n";
  EXPECT_THAT(lines, HasSubstr("[acp] skipped a line from the agent that isn't a JSON-RPC message"));
  EXPECT_THAT(lines, HasSubstr("[acp] skipped an answer to no open request (id 0)"));
  EXPECT_THAT(lines, HasSubstr("[acp] skipped an answer to no open request (id 12345)"));
  EXPECT_THAT(lines, HasSubstr("[acp] skipped a message from the agent longer than"));
  auto answers = turn.agent.received("client-answer");
  ASSERT_EQ(answers.size(), 1u);
  // A request from the agent can't just be skipped, because the agent would wait for its answer.
  // It gets -32601, JSON-RPC's code for a method that isn't known.
  EXPECT_EQ(answers[0]["code"], -32601);
}

// Agents written in JavaScript escape the lone half of a surrogate pair that a cut string leaves
// (a title shortened by code units): the message still counts, that half read as U+FFFD.
TEST(AcpFakeAgentTest, AMessageWithALoneSurrogateIsStillRead) {
  TurnRun turn;
  auto result =
      turn.run(Json{{"prompt",
                     {Json{{"raw", R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":)"
                                   R"("fake-session-1","update":{"sessionUpdate":"agent_message_chunk",)"
                                   R"("content":{"type":"text","text":"cut \ud83d"}}}})"}}}}});
  ASSERT_TRUE(result) << result.error().message;
  // These three bytes are U+FFFD in UTF-8. Only the broken half is replaced; the text before it
  // stays.
  EXPECT_EQ(result->reply, "cut \xef\xbf\xbd");
}

TEST(AcpFakeAgentTest, ErrorsBecomeTheTurnRunnersTexts) {
  struct Case {
    HarnessId harness;
    Json error;
    std::string text;
    std::string code;
    TurnFailureKind kind;
  };
  const Case cases[] = {
      {HarnessId::Codex, {{"code", -32000}, {"message", "Authentication required"}}, "Codex is not logged in (Authentication required)", "auth_required",
       TurnFailureKind::SignInNeeded},
      {HarnessId::OpenCode, {{"code", -32603}, {"message", "Internal error:Internal error: Incorrect API key | sk"}},
       "acp: provider sign-in:  \u2014 Incorrect API key / sk", "provider_signin", TurnFailureKind::ProviderSignIn},
      {HarnessId::Codex, {{"code", -32603}, {"message", "Internal error: Incorrect API key"}},
       "acp: Internal error: Incorrect API key", "acp_internal", TurnFailureKind::Protocol},
      {HarnessId::Pi, {{"code", -32700}, {"message", "Parse error"}}, "acp: Parse error", "acp_protocol", TurnFailureKind::Protocol},
      {HarnessId::Pi, {{"code", -32002}, {"message", "Not found"}, {"data", {{"id", 1}}}}, "acp: Not found: {\n  \"id\": 1\n}", "acp_other",
       TurnFailureKind::Protocol},
  };
  for (const Case& c : cases) {
    TurnRun turn;
    turn.inputs.harness = c.harness;
    turn.inputs.options.chat_key = "c";
    auto result = turn.run(Json{{"prompt", Json::array({Json{{"error", c.error}}})}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.text);
    EXPECT_EQ(result.error().kind, c.kind) << c.text;
    // The analytics entry has the chat key and a fixed code but none of the agent's message, so
    // what an agent writes in an error doesn't get there.
    EXPECT_THAT(turn.test.analytics.entries(), ElementsAre("chat c " + c.code));
  }
}

TEST(AcpFakeAgentTest, SessionsAreResumedLoadedOrStartedAfresh) {
  Json resume_and_load = {{"protocolVersion", 1}, {"agentCapabilities", {{"loadSession", true}, {"sessionCapabilities", {{"resume", Json::object()}}}}}};
  Json load_only = {{"protocolVersion", 1}, {"agentCapabilities", {{"loadSession", true}}}};
  Json neither = {{"protocolVersion", 1}, {"agentCapabilities", Json::object()}};
  // What an agent sends while it loads a session: the old conversation over again. The reply is
  // checked to be "new answer" alone, so the replayed answer must not be counted as part of this
  // turn.
  Json replay = Json::array({Json{{"sessionUpdate", "user_message_chunk"}, {"content", {{"type", "text"}, {"text", "old"}}}},
                             Json{{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "old answer"}}}}});
  struct Case {
    Json init;
    Json extra;
    bool require_replay;
    std::string opened;  // the request that opened the session
    std::string session;
    std::string prompt_prefix;
  };
  const Case cases[] = {
      {resume_and_load, Json::object(), false, "session/resume", "earlier", "Do"},
      {load_only, {{"load", {{"replay", replay}}}}, true, "session/load", "earlier", "Do"},
      {load_only, Json::object(), true, "session/new", "fake-session-1", "RECAP.Now the user's message:\nDo"},
      {load_only, Json::object(), false, "session/load", "earlier", "Do"},
      {neither, Json::object(), false, "session/resume", "earlier", "Do"},
      {neither, {{"resume", {{"error", {{"code", -32002}, {"message", "gone"}}}}}}, false, "session/new", "fake-session-1", "RECAP."},
  };
  for (const Case& c : cases) {
    TurnRun turn;
    turn.inputs.resume_id = "earlier";
    turn.inputs.options.require_replay = c.require_replay;
    // The recap is a function, so it can be made when it is needed. A new session knows nothing of
    // the earlier chat, so the recap goes in front of the prompt; a resumed or loaded one gets the
    // prompt alone, which the prefix "Do" shows.
    turn.inputs.options.recap = [] { return std::string("RECAP."); };
    Json scenario = c.extra;
    scenario["initialize"] = {{"result", c.init}};
    scenario["prompt"] = Json::array({text_chunk("new answer")});
    ASSIGN_OR_FAIL(AcpTurnResult result, turn.run(scenario));
    // The methods the agent received are gathered just for the failure text, where they show which
    // way the driver went.
    std::string methods;
    for (const Json& entry : turn.agent.received()) methods += entry["method"].get<std::string>() + " ";
    EXPECT_EQ(result.session_id, c.session) << c.opened << ": " << methods;
    EXPECT_EQ(result.reply, "new answer");
    EXPECT_FALSE(turn.agent.received(c.opened).empty()) << c.opened;
    auto prompt = turn.agent.received("session/prompt");
    ASSERT_EQ(prompt.size(), 1u);
    EXPECT_TRUE(prompt[0]["prompt"][0]["text"].get<std::string>().starts_with(c.prompt_prefix)) << c.opened;
  }
}

// The effort option has the id "effort" and the category "thought_level", so the two can't be
// mixed up unnoticed. Only the model lists its values, which is where the refusal text gets its
// "available" part.
Json model_options(std::string current) {
  return Json::array({Json{{"id", "model"}, {"category", "model"}, {"currentValue", current}, {"type", "select"},
                           {"options", {{{"value", "auto"}, {"name", "Auto"}}, {{"value", "sonnet"}, {"name", "Sonnet"}}}}},
                      Json{{"id", "effort"}, {"category", "thought_level"}, {"currentValue", "low"}},
                      Json{{"id", "mode"}, {"category", "mode"}, {"currentValue", "ask"}}});
}

TEST(AcpFakeAgentTest, ChoicesAreSetThroughConfigurationOptions) {
  TurnRun turn;
  turn.inputs.harness = HarnessId::Cursor;
  turn.inputs.options.model = "sonnet";
  // A level of nothing but spaces counts as no choice. The agent does offer an effort option, so
  // without that rule a set for it would appear in the list below.
  turn.inputs.options.thought_level = "  ";
  turn.inputs.options.mode = "auto";
  ASSIGN_OR_FAIL(AcpTurnResult result, turn.run(Json{{"new", {{"configOptions", model_options("auto")}}}}));
  EXPECT_EQ(result.reason, "endturn");
  std::vector<std::string> sets;
  for (const Json& set : turn.agent.received("session/set_config_option"))
    sets.push_back(set["configId"].get<std::string>() + "=" + set["value"].get<std::string>());
  // The model, the mode, then Cursor's own model put back after the prompt.
  EXPECT_THAT(sets, ElementsAre("model=sonnet", "mode=auto", "model=auto"));
}

TEST(AcpFakeAgentTest, ARefusedModelOrModeSendsNoPrompt) {
  {
    TurnRun turn;
    turn.inputs.options.model = "gpt-9";
    turn.inputs.options.chat_key = "k";
    Json scenario = {{"new", {{"configOptions", model_options("auto")}}},
                     {"set_config", {{"model", {{"error", {{"code", -32602}, {"message", "Invalid params"}, {"data", {{"message", "model not allowed"}}}}}}}}}};
    auto result = turn.run(scenario);
    ASSERT_FALSE(result);
    // The agent's specific text in the error's data is used in place of the general "Invalid
    // params". The values offered by the model option follow, so the user can see what to pick
    // instead.
    EXPECT_EQ(result.error().message, "acp: model refused: gpt-9 \u2014 model not allowed | available: auto, sonnet");
    EXPECT_EQ(result.error().kind, TurnFailureKind::ModelRefused);
    EXPECT_THAT(turn.test.analytics.entries(), ElementsAre("agent/model_refused", "chat k model_unavailable"));
    EXPECT_TRUE(turn.agent.received("session/prompt").empty());
  }
  {
    TurnRun turn;
    turn.inputs.harness = HarnessId::OpenCode;
    turn.inputs.options.mode = "ask";
    // The agent here offers no configuration options, so "ask" can't be set. A missing model
    // option only brings a notice, but a missing mode stops the turn: the prompt would run under
    // approvals the user didn't choose.
    auto result = turn.run(Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "OpenCode didn't take Lumo's approval setting (ask), so nothing was sent to it: it offers no mode option");
    EXPECT_EQ(result.error().kind, TurnFailureKind::Other);
    EXPECT_TRUE(turn.agent.received("session/prompt").empty());
  }
}

TEST(AcpFakeAgentTest, AModelTheAgentCannotSetIsNoticedOncePerChatAndModel) {
  // The services are shared by both turns, because the memory of notices already given lives there
  // and not in a turn. A TurnRun makes services of its own, so with two of them the notice would
  // come twice.
  TestServices shared_services;
  for (int i = 0; i < 2; ++i) {
    FakeAgent agent;
    EventLog events;
    AcpTurnInputs inputs;
    inputs.folder = agent.work.string();
    inputs.on_event = events.sink();
    inputs.resume_id = "earlier";
    inputs.options.model = "gpt-5.5";
    inputs.options.chat_key = "chat";
    inputs.command = agent.command(Json::object());
    ASSIGN_OR_FAIL(AcpTurnResult result, acp_turn_task(shared_services.services, inputs));
    auto notices = events.of<records::AcpNotice>();
    // The same chat and the same model the second time, so the notice is not repeated, though the
    // agent and the event log are new.
    ASSERT_EQ(notices.size(), i == 0 ? 1u : 0u);
    if (i == 0) {
      EXPECT_EQ(notices[0].text, "Codex didn't let Lumo set this chat's model (gpt-5.5), so it may answer on another one.");
    }
  }
}

TEST(AcpFakeAgentTest, SteeringTextsReachTheAgentInOrder) {
  TurnRun turn;
  turn.inputs.options.chat_key = "steer";
  // The sleep keeps the prompt open for a second and a half, which is the time in which both
  // steering calls have to arrive.
  Json scenario = {{"prompt", {Json{{"sleep_ms", 1500}}, text_chunk("done")}}};
  auto running = std::async(std::launch::async, [&] { return turn.run(scenario); });
  // The function is stored only while a prompt runs, so the test waits for it to appear. It is
  // then copied, because the services drop theirs when the turn ends and the test calls the copy
  // once more afterwards.
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(turn.test.control("steer")); }));
  platform::SteerFn steer = turn.test.control("steer");
  auto first = std::async(std::launch::async, [&] { return steer("first", true); });
  auto second = std::async(std::launch::async, [&] { return steer("second", false); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  ASSIGN_OR_FAIL(AcpTurnResult result, running.get());
  std::vector<std::string> texts;
  for (const Json& params : turn.agent.received("_session/steering")) {
    texts.push_back(params["prompt"][0]["text"]);
    EXPECT_EQ(params["_meta"], Json::parse(R"({"steering":{"idleBehavior":"promptRequired"}})"));
  }
  // The two calls come from threads of their own, so either may be first, and the check accepts
  // both orders.
  EXPECT_THAT(texts, ::testing::UnorderedElementsAre("first", "second"));
  auto users = turn.events.of<records::AcpUser>();
  // Both texts were taken by the agent, but only the call made with true adds a user event. The
  // flag decides whether the text is shown in the chat, not whether it is sent.
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].text, "first");
  // After the turn the stored function answers false at once.
  EXPECT_FALSE(steer("late", true));
}

TEST(AcpFakeAgentTest, SteeringNeedsTheAgentsSupportAndAnInjectedOutcome) {
  {
    TurnRun turn;
    turn.inputs.options.chat_key = "k";
    // "supported" is the string "true" and not the boolean, which doesn't count as support. No
    // steering function is stored, so the list has no "set k"; the clear at the end of the turn is
    // made all the same.
    Json scenario = {{"initialize", {{"result", {{"protocolVersion", 1}, {"_meta", {{"steering", {{"supported", "true"}}}}}}}}}};
    ASSERT_TRUE(turn.run(scenario));
    EXPECT_TRUE(turn.test.control_changes == std::vector<std::string>{"clear k"});
  }
  {
    TurnRun turn;
    turn.inputs.options.chat_key = "k";
    // The agent answers the steering request with "queued", which is no error, but the text hasn't
    // joined the running prompt. The caller is told false, and no user event appears, although the
    // flag asked for one.
    Json scenario = {{"steering", {{"outcome", "queued"}}}, {"prompt", Json::array({Json{{"sleep_ms", 1000}}})}};
    auto running = std::async(std::launch::async, [&] { return turn.run(scenario); });
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(turn.test.control("k")); }));
    EXPECT_FALSE(turn.test.control("k")("hi", true));
    ASSERT_TRUE(running.get());
    EXPECT_TRUE(turn.events.of<records::AcpUser>().empty());
  }
}

TEST(AcpFakeAgentTest, AStopCancelsThePromptAndKeepsTheAgentsStopReason) {
  TurnRun turn;
  auto running_turn = std::make_shared<platform::RunningTurn>(1, 0);
  turn.inputs.running = running_turn;
  Json scenario = {{"prompt", {text_chunk("working"), Json{{"wait_cancel", true}}}}};
  auto running = std::async(std::launch::async, [&] { return turn.run(scenario); });
  // Waiting for the first text makes sure the prompt is running. A stop sent earlier could end the
  // turn before there was a prompt to cancel, which is the case the next test covers.
  ASSERT_TRUE(eventually([&] { return !turn.events.of<records::AcpText>().empty(); }));
  running_turn->stop_signal.notify();
  ASSIGN_OR_FAIL(AcpTurnResult result, running.get());
  // The turn waits for the agent to answer the cancelled prompt and takes the reason from that
  // answer. A stop is a normal result and not an error, so the session id stays available to the
  // caller.
  EXPECT_EQ(result.reason, "cancelled");
  EXPECT_EQ(turn.agent.received("session/cancel").size(), 1u);
}

TEST(AcpFakeAgentTest, AStopBeforeTheSessionOpensSendsNoPrompt) {
  TurnRun turn;
  auto running_turn = std::make_shared<platform::RunningTurn>(1, 0);
  // The signal is given before anyone waits on it and must still be noticed later: it stays set.
  // The session id is empty because no session was opened.
  running_turn->stop_signal.notify();
  turn.inputs.running = running_turn;
  ASSIGN_OR_FAIL(AcpTurnResult result, turn.run(Json::object()));
  EXPECT_EQ(result.session_id, "");
  EXPECT_EQ(result.reason, "cancelled");
  EXPECT_TRUE(turn.agent.received("session/prompt").empty());
}

// OpenCode's start that waits for another's first start on its data folder and is stopped
// meanwhile starts no agent: one beside that first start would make the database with it.
TEST(AcpFakeAgentTest, AStopWhileWaitingForAnotherFirstStartStartsNoAgent) {
  TurnRun turn;
  turn.inputs.harness = HarnessId::OpenCode;
  turn.inputs.command = turn.agent.command(Json::object());
  // This folder decides which database the driver believes OpenCode will use:
  // data/opencode/opencode.db below the agent's folder. The hold taken next must name the same
  // path, or the turn would not wait for it. The command is set by hand because run would replace
  // this environment.
  turn.inputs.command.env.emplace_back("XDG_DATA_HOME", (turn.agent.dir / "data").string());
  OpencodeFirstStarts::Hold first =
      turn.test.services.first_starts.hold_first_start(turn.agent.dir / "data/opencode/opencode.db", {});
  ASSERT_NE(first, nullptr);
  auto running_turn = std::make_shared<platform::RunningTurn>(1, 0);
  turn.inputs.running = running_turn;
  auto running =
      std::async(std::launch::async, [&] { return acp_turn_task(turn.test.services, turn.inputs); });
  // The stop may come before the turn begins to wait or while it waits. Both must end the same
  // way, so no pause is needed here. The hold is kept to the end of the test and can't be what
  // lets the turn go on.
  running_turn->stop_signal.notify();
  ASSIGN_OR_FAIL(AcpTurnResult result, running.get());
  EXPECT_EQ(result.reason, "cancelled");
  // Zero means that no start was ever recorded. Together with the empty list of messages it shows
  // that the agent was not started, rather than started and ended quickly.
  EXPECT_EQ(running_turn->agent_started_at.load(), 0u);
  EXPECT_TRUE(turn.agent.received().empty());
}

// OpenCode that ends at its start because another of its processes holds its database has written
// nothing and was asked nothing: it is started again after a pause, a few times, and the turn goes
// on. Any other end at the start, another agent's, or one after the agent spoke is the turn's own.
TEST(AcpFakeAgentTest, OpencodeEndingAtItsStartOnALockedDatabaseIsStartedAgain) {
  const std::string locked = "Error: Unexpected error\ndatabase is locked\n";
  struct Case {
    const char* what;
    HarnessId harness;
    std::string stderr_text;
    int failing_starts;
    bool crash_in_prompt;
    std::size_t starts;
    bool succeeds;
  };
  const Case cases[] = {
      {"locked once", HarnessId::OpenCode, locked, 1, false, 2, true},
      {"locked twice", HarnessId::OpenCode, locked, 2, false, 3, true},
      {"locked at every start", HarnessId::OpenCode, locked, 9, false, 3, false},
      {"another failure at the start", HarnessId::OpenCode, "Error: boom\n", 1, false, 1, false},
      {"another agent", HarnessId::Codex, locked, 1, false, 1, false},
      {"locked after it answered", HarnessId::OpenCode, locked, 0, true, 1, false},
  };
  for (const Case& c : cases) {
    TurnRun turn;
    turn.inputs.harness = c.harness;
    Json prompt = c.crash_in_prompt ? Json::array({Json{{"stderr", c.stderr_text}}, Json{{"exit", 1}}})
                                    : Json::array({text_chunk("done")});
    auto result = turn.run(
        Json{{"exit_at_start", {{"code", 1}, {"stderr", c.stderr_text}, {"times", c.failing_starts}}},
             {"prompt", prompt}});
    EXPECT_EQ(turn.agent.starts(), c.starts) << c.what;
    ASSERT_EQ(static_cast<bool>(result), c.succeeds) << c.what;
    if (c.succeeds) {
      EXPECT_EQ(result->reply, "done") << c.what;
      // Starting again must not send the prompt again: the starts that failed ended before they
      // were asked anything, so one prompt is right even after three starts.
      EXPECT_EQ(turn.agent.received("session/prompt").size(), 1u) << c.what;
    } else {
      EXPECT_THAT(result.error().message, HasSubstr(c.stderr_text.substr(0, 10))) << c.what;
    }
  }
}

// A stop during the pause before the next start ends the turn as stopped, and starts no agent.
TEST(AcpFakeAgentTest, AStopWhileWaitingToStartALockedOpencodeAgainStartsNoOther) {
  lumo::testing::FakeClock clock;
  // The pause between starts is measured on this clock, which the test never moves. The pause
  // can't run out by itself, so the stop alone can end it, and a second start can't slip in.
  TurnRun turn(clock);
  turn.inputs.harness = HarnessId::OpenCode;
  auto running_turn = std::make_shared<platform::RunningTurn>(1, 0);
  turn.inputs.running = running_turn;
  Json scenario = {{"exit_at_start", {{"code", 1}, {"stderr", "database is locked\n"}, {"times", 9}}}};
  auto running = std::async(std::launch::async, [&] { return turn.run(scenario); });
  // The log line is the sign that the first start has failed and the driver means to try again. A
  // stop given before it would test an ordinary start and not the pause.
  ASSERT_TRUE(eventually([&] {
    for (const std::string& line : turn.test.log.lines())
      if (line.find("starting it again") != std::string::npos) return true;
    return false;
  }));
  running_turn->stop_signal.notify();
  ASSIGN_OR_FAIL(AcpTurnResult result, running.get());
  EXPECT_EQ(result.reason, "cancelled");
  EXPECT_EQ(turn.agent.starts(), 1u);
}

// Waits on the fake clock: the agent never answers, and time passes only when the test says so.
TEST(AcpFakeAgentTest, AnswersThatNeverComeAreBoundedByTheirLimits) {
  {
    lumo::testing::FakeClock clock;
    TurnRun turn(clock);
    auto running_turn = std::make_shared<platform::RunningTurn>(1, 0);
    turn.inputs.running = running_turn;
    auto running = std::async(std::launch::async, [&] { return turn.run(Json{{"prompt", Json::array({Json{{"never_answer", true}}})}}); });
    ASSERT_TRUE(eventually([&] { return !turn.agent.received("session/prompt").empty(); }));
    running_turn->stop_signal.notify();
    // The limit for an ignored cancel runs from the cancel itself, so the clock may move only
    // after the agent has received it. Six seconds then pass the limit of 5,000 ms, and the turn
    // ends as cancelled without the agent's answer.
    ASSERT_TRUE(eventually([&] { return !turn.agent.received("session/cancel").empty(); }));
    clock.advance(std::chrono::seconds(6));
    ASSIGN_OR_FAIL(AcpTurnResult result, running.get());
    EXPECT_EQ(result.reason, "cancelled");
    EXPECT_THAT(turn.test.analytics.entries(), ElementsAre("stall agent/cancel_ignored 5000"));
  }
  {
    lumo::testing::FakeClock clock;
    TurnRun turn(clock);
    turn.inputs.resume_id = "earlier";
    Json scenario = {{"initialize", {{"result", {{"protocolVersion", 1}, {"agentCapabilities", {{"loadSession", true}}}}}}},
                     {"load", {{"never", true}}},
                     {"new", {{"never", true}}}};
    auto running = std::async(std::launch::async, [&] { return turn.run(scenario); });
    // The clock moves in two steps, each after the next request has arrived. One long step would
    // pass before session/new was sent, and its own limit would then never run out. 121 seconds is
    // just over the 120,000 ms allowed.
    ASSERT_TRUE(eventually([&] { return !turn.agent.received("session/load").empty(); }));
    clock.advance(std::chrono::seconds(121));
    ASSERT_TRUE(eventually([&] { return !turn.agent.received("session/new").empty(); }));
    clock.advance(std::chrono::seconds(121));
    auto result = running.get();
    ASSERT_FALSE(result);
    // A load that times out is recorded as a stall and a new session is tried in its place. When
    // that goes unanswered as well, nothing is left to try and the turn fails.
    EXPECT_EQ(result.error().message, "acp: Internal error: \"the agent didn't answer\"");
    EXPECT_THAT(turn.test.analytics.entries(), ElementsAre("stall agent/load_timeout 120000"));
  }
}


TEST(AcpFakeAgentTest, AnAgentThatNeverAnswersCanStillBeStopped) {
  lumo::testing::FakeClock clock;
  {
    TurnRun turn(clock);
    auto running_turn = std::make_shared<platform::RunningTurn>(1, 0);
    turn.inputs.running = running_turn;
    auto running = std::async(std::launch::async, [&] { return turn.run(Json{{"initialize", {{"never", true}}}}); });
    ASSERT_TRUE(eventually([&] { return !turn.agent.received("initialize").empty(); }));
    // The clock stands still here, so no time limit can end the wait. The stop has to break off
    // the open request by itself, before there is any session.
    running_turn->stop_signal.notify();
    ASSIGN_OR_FAIL(AcpTurnResult result, running.get());
    EXPECT_EQ(result.reason, "cancelled");
  }
  {
    // A steering request the agent never answers gives false after the caller's 20 seconds, and a
    // stop then still reaches the prompt.
    TurnRun turn(clock);
    turn.inputs.options.chat_key = "k";
    auto running_turn = std::make_shared<platform::RunningTurn>(1, 0);
    turn.inputs.running = running_turn;
    // The agent would answer the steering after 600,000 ms, far beyond the test. The prompt waits
    // for a cancel, so the turn ends properly only if the stop gets through while that request is
    // still open.
    Json scenario = {{"steering", {{"delay_ms", 600000}}}, {"prompt", Json::array({Json{{"wait_cancel", true}}})}};
    auto running = std::async(std::launch::async, [&] { return turn.run(scenario); });
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(turn.test.control("k")); }));
    auto steered = std::async(std::launch::async, [&] { return turn.test.control("k")("hello", true); });
    ASSERT_TRUE(eventually([&] { return !turn.agent.received("_session/steering").empty(); }));
    clock.advance(std::chrono::seconds(21));
    EXPECT_FALSE(steered.get());
    // Time that passes before the stop doesn't count towards the cancel's own limit. The agent
    // answers the cancel, so the steering timeout is the sole entry and no ignored cancel is
    // recorded.
    clock.advance(std::chrono::seconds(5));
    running_turn->stop_signal.notify();
    ASSIGN_OR_FAIL(AcpTurnResult result, running.get());
    EXPECT_EQ(result.reason, "cancelled");
    EXPECT_THAT(turn.test.analytics.entries(), ElementsAre("stall agent/steer_timeout 20000"));
  }
}

TEST(AcpFakeAgentTest, AMissingNodeIsToldApart) {
  // Both scripts exit with 127 and differ just in the quotes around node. The form without quotes
  // is told apart as a missing Node; the quoted one gets the general code. The message to the user
  // begins the same way for both.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/env: node: No such file or directory", "node_missing"},
      {"/usr/bin/env: 'node': No such file or directory", "acp_internal"},
  };
  for (const auto& [line, code] : cases) {
    TurnRun turn;
    turn.inputs.options.chat_key = "c";
    std::filesystem::path adapter = turn.agent.dir / "adapter";
    // A small shell script stands in for the adapter. The line is echoed inside double quotes, so
    // the single quotes of the second case reach the error output unchanged.
    lumo::testing::make_executable(adapter, "#!/bin/sh\necho \"" + line + "\" >&2\nexit 127\n");
    turn.inputs.command = AcpCommand{adapter.string(), {}, {{"NO_BROWSER", "1"}}};
    auto result = acp_turn_task(turn.test.services, turn.inputs);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message, ::testing::StartsWith("acp: Internal error: \"Process exited with exit code: 127: "));
    EXPECT_THAT(turn.test.analytics.entries(), ElementsAre("chat c " + code));
  }
}

}  // namespace
}  // namespace lumo::harness::acp::testing
