// A protocol agent's chat turn as the turn runner prepares it, through the agents' own launch to
// the fake protocol agent answering as each real adapter does: the sandbox the agent gets for the
// chat's approval mode, Codex's helper tool server, the hand-over when the chat's session can't go
// on, a session id that would read as an option, and pi's start-up text.
#include "TurnFixture.h"

#include "base/Ids.h"
#include "store/ChatFolders.h"

namespace lumo::turn::test {
namespace {

class AcpChatTurnTest : public TurnFixture {
 public:
  AcpChatTurnTest() { platform::start_child_thread(base::Clock::system(), log); }

  // Only the chat's id is passed on. A change to the record, such as its model or session id, has
  // to be saved before this call or the turn doesn't see it.
  TurnReply run(const records::Session& chat, std::string request = "tidy up") {
    return runner->start_turn(project.string(), chat.id, std::move(request), true, true, std::nullopt, {});
  }

  // The values the agent was asked to set for one configuration option.
  std::vector<std::string> values_set(std::string_view option) {
    // Filters the requests the fake agent recorded, in their order. An empty list means that the
    // option was never set.
    std::vector<std::string> values;
    for (const Json& set : received("session/set_config_option"))
      if (set.value("configId", "") == option) values.push_back(set.value("value", ""));
    return values;
  }

  std::string prompt_text() {
    // The first block of the latest prompt. With no prompt sent it is empty, so a check for a
    // beginning fails instead of reading past the end.
    auto prompts = received("session/prompt");
    return prompts.empty() ? std::string() : prompts.back()["prompt"][0].value("text", "");
  }

  // Reads the saved transcript, so it shows what the chat keeps and not what was sent to the
  // windows.
  std::vector<Json> entries_of(std::string_view sid, std::string_view kind) {
    std::vector<Json> found;
    for (const Json& entry : transcript(sid))
      if (entry.value("kind", "") == kind) found.push_back(entry);
    return found;
  }
};

// One streamed piece of the agent's reply, in the form of a protocol session update.
Json text_step(std::string text) {
  return Json{{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", std::move(text)}}}}}};
}

TEST_F(AcpChatTurnTest, EveryAgentRunsInEveryApprovalModeWithASandboxForItsModeOption) {
  serve_acp();
  struct Case {
    const char* agent;
    const char* mode;
    std::vector<std::string> mode_set;  // what the agent's mode option was set to
  };
  // Only Codex has its mode option set here, and only when the chat asks for approval. With
  // `auto`, and for the other agents listed, no value may be sent at all.
  const Case cases[] = {
      {"codex", "auto", {}},
      {"codex", "ask", {"workspace-write"}},
      {"codex", "ask-destructive", {"workspace-write"}},
      {"opencode", "ask", {}},
      {"opencode", "auto", {}},
      {"gemini", "ask-destructive", {}},
      {"pi", "ask", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.agent) + " " + c.mode);
    // The record of requests is a file that would carry over, so it is removed to make the counts
    // below those of this case alone.
    fs::remove(dir.path() / "acp-received.jsonl");
    fake_acp_agent(Json{{"as", c.agent}, {"prompt", Json::array({text_step("Tidied.")})}});
    const records::Session chat = acp_chat(c.agent, c.mode);
    const TurnReply reply = run(chat);
    ASSERT_FALSE(reply.failure) << *reply.failure;
    EXPECT_EQ(reply.text, "Tidied.");
    EXPECT_EQ(values_set("mode"), c.mode_set);
    EXPECT_EQ(received("session/prompt").size(), 1u);
  }
}

TEST_F(AcpChatTurnTest, CodexGetsTheHelpersToolsAsTheLumoServerWhenThePermitToolIsThere) {
  serve_acp();
  const fs::path permit = home.path() / ".lumo/skill/lumo/lumo_permit";
  struct Case {
    const char* agent;
    bool permit_installed;
    bool server;
  };
  // The server needs both conditions: the agent is Codex and the permit tool is installed. The
  // second and third cases each take one of them away.
  const Case cases[] = {{"codex", true, true}, {"codex", false, false}, {"opencode", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.agent) + (c.permit_installed ? " with" : " without") + " the permit tool");
    fs::remove(dir.path() / "acp-received.jsonl");
    // Removes the tool left by the case before, so that each case decides for itself whether it
    // exists.
    fs::remove(permit);
    if (c.permit_installed) {
      fs::create_directories(permit.parent_path());
      testing::write_text(permit, "#!/bin/sh\n");
      fs::permissions(permit, fs::perms::owner_all);
    }
    fake_acp_agent(Json{{"as", c.agent}, {"prompt", Json::array({text_step("Done.")})}});
    const records::Session chat = acp_chat(c.agent, "ask");
    ASSERT_FALSE(run(chat).failure);
    auto created = received("session/new");
    ASSERT_EQ(created.size(), 1u);
    const Json& servers = created[0]["mcpServers"];
    if (!c.server) {
      // Without the server the field is still sent, as an empty list.
      EXPECT_EQ(servers, Json::array());
      continue;
    }
    const fs::path data_dir = *data.project_data_dir(project.string());
    const fs::path chat_dir = *store::session_dir(data, project.string(), chat.id);
    const Json want = Json::array({Json{{"name", "lumo"},
                                        {"command", permit.string()},
                                        {"args", Json::array({"--tools"})},
                                        {"env", Json::array({Json{{"name", "LUMO_DIR"}, {"value", data_dir.string()}},
                                                             Json{{"name", "LUMO_SESSION_DIR"}, {"value", chat_dir.string()}},
                                                             Json{{"name", "MSYS_NO_PATHCONV"}, {"value", "1"}},
                                                             Json{{"name", "MSYS2_ARG_CONV_EXCL"}, {"value", "*"}}})}}});
    // Both sides are parsed again as plain `nlohmann::json`, whose objects compare equal whatever
    // the order of their keys. The order within the lists still counts, so the variables have to
    // come as listed.
    EXPECT_EQ(nlohmann::json::parse(servers.dump()), nlohmann::json::parse(want.dump()));
  }
}

TEST_F(AcpChatTurnTest, EveryProtocolAgentCommitsAsTheUsersGitIdentity) {
  serve_acp();
  // The identity is made from these two settings, so they are written before the first turn.
  ASSERT_TRUE(data.write_config_value("github_noreply", "4242+octo@users.noreply.github.com"));
  ASSERT_TRUE(data.write_config_value("github_login", "octo"));
  const std::vector<std::string> names = {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                                          "GIT_COMMITTER_EMAIL", "LUMO_SESSION_DIR"};
  for (const std::string agent : {"codex", "opencode", "pi", "cursor", "gemini"}) {
    SCOPED_TRACE(agent);
    // This step makes the fake agent answer with the values of the named variables as a JSON
    // object, so the reply shows the environment it really got.
    Json scenario = {{"prompt", Json::array({Json{{"env", names}}})}};
    if (agent != "cursor") scenario["as"] = agent;
    fake_acp_agent(scenario);
    const records::Session chat = acp_chat(agent, "auto");
    const TurnReply reply = run(chat);
    ASSERT_FALSE(reply.failure) << *reply.failure;
    // Parsing without exceptions gives a discarded value for bad text, and the next check then
    // fails with the reply shown.
    const nlohmann::json seen = nlohmann::json::parse(reply.text, nullptr, false);
    ASSERT_TRUE(seen.is_object()) << reply.text;
    // Starts with the four names as null and fills in what the identity gives. A name it doesn't
    // give must therefore be unset in the agent's environment too.
    nlohmann::json want = {
        {"GIT_AUTHOR_NAME", nullptr},
        {"GIT_AUTHOR_EMAIL", nullptr},
        {"GIT_COMMITTER_NAME", nullptr},
        {"GIT_COMMITTER_EMAIL", nullptr},
        {"LUMO_SESSION_DIR", store::session_dir(data, project.string(), chat.id)->string()}};
    for (const auto& [name, value] : identity.github_identity())
      want[name] = value;
    // Pins one value by hand. Otherwise an identity that came out empty would match an agent that
    // got nothing.
    EXPECT_EQ(want["GIT_AUTHOR_EMAIL"], "4242+octo@users.noreply.github.com");
    EXPECT_EQ(seen, want);
  }
}

TEST_F(AcpChatTurnTest, CursorsPlanLimitReplyIsTheModelsRefusalAndKeepsTheSessionOfATurnWithoutTools) {
  serve_acp();
  struct Case {
    bool used_tool;
    std::optional<std::string> session_after;
  };
  // The refusal is the same in both cases and only the session differs: with no tool call the chat
  // is left without a session id, and with one it keeps the session of this turn.
  for (const Case& c : {Case{false, std::nullopt}, Case{true, "fake-session-1"}}) {
    SCOPED_TRACE(c.used_tool ? "a tool ran" : "no tool ran");
    Json steps = Json::array();
    if (c.used_tool)
      steps.push_back(Json{{"update",
                            {{"sessionUpdate", "tool_call"},
                             {"toolCallId", "t1"},
                             {"title", "Read notes.md"},
                             {"kind", "read"},
                             {"status", "completed"}}}});
    // Comes after the tool call, so in the second case the turn has already done something when
    // the refusal arrives.
    steps.push_back(text_step("Upgrade your plan to continue using gpt-5.5."));
    fake_acp_agent(Json{{"prompt", steps}});
    records::Session chat = acp_chat("cursor", "auto");
    chat.model = "gpt-5.5";
    // The turn loads the chat by its id, so the model has to be saved for the failure message to
    // name it.
    store::save_session(data, project.string(), chat);
    const TurnReply reply = run(chat);
    ASSERT_TRUE(reply.failure);
    EXPECT_EQ(*reply.failure, "Cursor's plan doesn't include gpt-5.5.");
    EXPECT_EQ(reply.failure_kind, harness::TurnFailureKind::PlanLimit);
    const auto refused = entries_of(chat.id, "model_unavailable");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["plan"], "limit");
    // The class name is needed because the local `chat` hides the fixture's method. The record is
    // read again because the turn changes the saved chat and not this copy.
    EXPECT_EQ(TurnFixture::chat(chat.id)->harness_session_id, c.session_after);
  }
}

TEST_F(AcpChatTurnTest, AChatWhoseSessionCantGoOnHandsItsConversationToTheNewOne) {
  serve_acp();
  struct Case {
    bool resume_refused;
    bool handed_over;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.resume_refused ? "the agent lost the session" : "the session goes on");
    fs::remove(dir.path() / "acp-received.jsonl");
    Json scenario = {{"as", "codex"}, {"prompt", Json::array({text_step("Carried on.")})}};
    // The fake agent answers the resume request with JSON-RPC's "invalid params" error, as if it
    // no longer knew the session.
    if (c.resume_refused) scenario["resume"] = {{"error", {{"code", -32602}, {"message", "Unknown session"}}}};
    fake_acp_agent(scenario);
    const records::Session chat = acp_chat("codex", "auto", "019a0000-0000-7000-8000-000000000001");
    // Gives the chat an earlier exchange, so there is a conversation to hand over.
    ASSERT_TRUE(store::append_transcript_entry(data, project.string(), chat.id, Json{{"kind", "user"}, {"text", "Write the notes."}}));
    ASSERT_TRUE(store::append_transcript_entry(data, project.string(), chat.id, Json{{"kind", "agent"}, {"text", "Wrote them."}}));

    ASSERT_FALSE(run(chat).failure);
    // Resuming is tried once in both cases, so the hand-over follows from the agent's refusal and
    // isn't chosen beforehand.
    EXPECT_EQ(received("session/resume").size(), 1u);
    const std::string prompt = prompt_text();
    const auto handoffs = entries_of(chat.id, "handoff");
    if (!c.handed_over) {
      EXPECT_TRUE(handoffs.empty());
      // A session that goes on already holds the conversation, so the prompt must not repeat it.
      EXPECT_EQ(prompt.find("Now the user's message:"), std::string::npos);
      continue;
    }
    EXPECT_TRUE(prompt.starts_with("[Handoff] This chat's earlier session with Codex could not be reopened")) << prompt;
    EXPECT_NE(prompt.find("Now the user's message:\n"), std::string::npos);
    ASSERT_EQ(handoffs.size(), 1u);
    EXPECT_EQ(handoffs[0]["text"], "Couldn't reopen Codex's own session \u2014 gave it the conversation instead");
    // The new session is the chat's from now on.
    EXPECT_EQ(TurnFixture::chat(chat.id)->harness_session_id, "fake-session-1");
  }
}

TEST_F(AcpChatTurnTest, ASessionIdThatWouldReadAsAnOptionIsNeverResumed) {
  serve_acp();
  fake_acp_agent(Json{{"as", "codex"}, {"prompt", Json::array({text_step("Fresh start.")})}});
  // The saved id starts with dashes, so on a command line it would be taken for an option.
  const records::Session chat = acp_chat("codex", "auto", "--dangerously-bypass-approvals-and-sandbox");
  ASSERT_TRUE(store::append_transcript_entry(data, project.string(), chat.id, Json{{"kind", "user"}, {"text", "Hello."}}));
  const TurnReply reply = run(chat);
  ASSERT_FALSE(reply.failure) << *reply.failure;
  // Neither way of reopening a session is tried. The chat goes straight to a new session and still
  // hands its conversation over, as after a refused resume.
  EXPECT_TRUE(received("session/resume").empty());
  EXPECT_TRUE(received("session/load").empty());
  EXPECT_EQ(received("session/new").size(), 1u);
  EXPECT_TRUE(prompt_text().starts_with("[Handoff] ")) << prompt_text();
  EXPECT_EQ(TurnFixture::chat(chat.id)->harness_session_id, "fake-session-1");
}

TEST_F(AcpChatTurnTest, PisStartUpTextIsNotPartOfItsReply) {
  serve_acp();
  fake_acp_agent(Json{{"as", "pi"}, {"prompt", Json::array({text_step("Hello from pi.")})}});
  const records::Session chat = acp_chat("pi", "auto");
  const TurnReply reply = run(chat);
  ASSERT_FALSE(reply.failure) << *reply.failure;
  EXPECT_EQ(reply.text, "Hello from pi.");
  const auto agent_entries = entries_of(chat.id, "agent");
  ASSERT_EQ(agent_entries.size(), 1u);
  EXPECT_EQ(agent_entries[0]["text"], "Hello from pi.");
  // The windows are told of the reply as it streams, so their events are searched too: a clean
  // transcript alone wouldn't show that the text was never displayed.
  for (const Json& event : windows.session_events())
    EXPECT_EQ(event.dump().find("pi v1.9.1"), std::string::npos) << event.dump();
}

// Claude Code takes the chat's session id after `--resume`: one that would read as an option
// starts a new session instead of failing the turn.
TEST_F(AcpChatTurnTest, ClaudeCodeNeverGetsASessionIdThatWouldReadAsAnOption) {
  serve(R"({"side":"Title","steps":[{"text":"Started afresh."}]})");
  records::Session chat = make_chat();
  // Saved before the run, because the turn reads the session id from the store.
  chat.harness_session_id = "-x";
  store::save_session(data, project.string(), chat);
  const TurnReply reply = run(chat);
  ASSERT_FALSE(reply.failure) << *reply.failure;
  EXPECT_EQ(reply.text, "Started afresh.");
  // The new id isn't known beforehand, so its form is checked: the chat must end up with one that
  // can be resumed next time.
  const auto kept = TurnFixture::chat(chat.id)->harness_session_id;
  ASSERT_TRUE(kept);
  EXPECT_TRUE(base::is_valid_agent_session_id(*kept)) << *kept;
}

}  // namespace
}  // namespace lumo::turn::test
