// The voice tools that read and change the chats' agents, through the voice's dispatcher: the
// task list read for a status question, and the agent or model switch, in place or by hand-over,
// with the backend's agent pick standing in for Lumo's server.
#include "../live/LiveRig.h"
#include "Eventually.h"
#include "base/Clock.h"
#include "store/ChatStore.h"
#include "store/ChatTasks.h"
#include "voice/tools/AgentSwitchTool.h"
#include "voice/tools/StartStopTools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

// The answer the tool put on the voice's queue (null when none came within the wait's limit).
Json next_answer(LiveRig& rig) {
  base::Clock& clock = base::Clock::system();
  const auto item = rig.queue->recv_until(clock, clock.mono_now() + lumo::testing::kEventuallyLimit);
  if (!item) return nullptr;
  const Json message = Json::parse(item->payload);
  return message["toolResponse"]["functionResponses"][0]["response"];
}

void say(const VoiceContext& context, std::vector<std::string> lines) {
  std::lock_guard lock(context.cells->voice_notes.lock);
  for (std::string& line : lines) context.cells->voice_notes.value.push_back(std::move(line));
}

TEST(ReadTasksToolTest, AnswersTheChatsTaskListWithTheRequestsStillInFlightFirst) {
  struct Case {
    const char* name;
    Json config;
    bool chat_voice;
    int inflight;
    bool with_tasks;
    std::optional<Json> summary;
    Json expected;  // with "TASKS" standing for the stored task list
    std::vector<std::string> summary_words;
  };
  const Json two_pending = Json::array({Json{{"request", "request 1"}, {"status", "agent still working — NO result yet"}},
                                        Json{{"request", "request 2"}, {"status", "agent still working — NO result yet"}}});
  const std::string note =
      "The pending requests above have no result yet. Finished tasks below are older work, NOT these requests.";
  const Json summary = {{"chats", Json::array({Json{{"name", "shop/root"}}})}};
  const Case cases[] = {
      {"a chat voice with its tasks", Json::object(), true, 0, true, std::nullopt, {{"tasks", "TASKS"}}, {}},
      {"two requests in flight, no tasks", Json::object(), true, 2, false, std::nullopt,
       {{"pending", two_pending}, {"note", note}, {"tasks", "No tasks recorded yet."}}, {}},
      {"a chat voice never asks the summary", {{"voice_mega", true}}, true, 0, true, summary, {{"tasks", "TASKS"}}, {}},
      {"the text \"true\" is no one-voice mode", {{"voice_mega", "true"}}, false, 0, true, summary,
       {{"tasks", "TASKS"}}, {}},
      {"the one-voice summary, with the requests in flight", {{"voice_mega", true}}, false, 2, true, summary,
       {{"chats", summary["chats"]}, {"pending", two_pending}}, {"how is the shop going"}},
      {"no summary: the active chat's tasks", {{"voice_mega", true}}, false, 2, true, std::nullopt,
       {{"pending", two_pending}, {"note", note}, {"tasks", "TASKS"}}, {"how is the shop going"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveRig rig;
    rig.write_config(c.config);
    rig.tasks_summary = c.summary;
    const records::Session chat = store::create_session(rig.data, rig.project, "claude");
    rig.active_chat.activate_chat(rig.project, chat.id);
    if (c.with_tasks)
      store::save_chat_tasks(rig.data, rig.project, chat.id,
                             {Json{{"id", "1"}, {"title", "Write the parser"}, {"status", "done"}}});
    const std::string text = store::read_chat_tasks(rig.data, rig.project, chat.id, {}).value_or("");
    VoiceContext context = c.chat_voice ? rig.context(chat.id, chat.id) : rig.context("router", std::nullopt);
    say(context, {"User: what's on the list", "Lumo: two things", "User:   how is the shop going  "});
    for (int n = 1; n <= c.inflight; ++n)
      rig.session.inflight_requests.register_inflight_voice_request(context.key, "request " + std::to_string(n));
    rig.session.inflight_requests.register_inflight_voice_request("another voice", "not this voice's");

    rig.tools.dispatch_voice_tool_call(context, "read_tasks", "t1", Json::object());
    Json expected = c.expected;
    if (expected.contains("tasks") && expected["tasks"] == "TASKS") expected["tasks"] = text;
    EXPECT_EQ(next_answer(rig).dump(), expected.dump());
    EXPECT_EQ(rig.summary_words, c.summary_words);
  }
}

TEST(ReadTasksToolTest, ABlankLatestUserLineAsksTheSummaryWithNoWords) {
  LiveRig rig;
  rig.write_config({{"voice_mega", true}});
  VoiceContext context = rig.context("router", std::nullopt);
  say(context, {"User: the shop", "User: "});
  rig.tools.dispatch_voice_tool_call(context, "read_tasks", "t1", Json::object());
  EXPECT_EQ(next_answer(rig), (Json{{"tasks", "No tasks recorded yet."}}));
  EXPECT_EQ(rig.summary_words, std::vector<std::string>{""});
}

// The one voice for all chats lists its chats, one digest line each; the voice of several chats
// in the other modes gets the routable chats; a chat's own voice can't list them by voice.
TEST(ListTargetsToolTest, TheOneVoiceListsItsChats) {
  LiveRig rig;
  VoiceContext router = rig.context("router", std::nullopt);
  rig.write_config({{"voice_mega", true}});
  rig.tools.dispatch_voice_tool_call(router, "list_targets", "t1", Json::object());
  EXPECT_EQ(next_answer(rig), (Json{{"targets", "No chats yet."}}));

  rig.write_config({{"voice_mega", true}, {"recent_projects", Json::array({Json{{"folder", rig.project}}})}});
  records::Session chat = store::create_session(rig.data, rig.project, "claude");
  chat.title = "Checkout";
  store::save_session(rig.data, rig.project, chat);
  rig.active_chat.activate_chat(rig.project, chat.id);
  rig.tools.dispatch_voice_tool_call(router, "list_targets", "t2", Json::object());
  const std::string targets = next_answer(rig)["targets"].get<std::string>();
  EXPECT_TRUE(targets.starts_with("• proj/root · agent claude")) << targets;
  EXPECT_NE(targets.find("\"Checkout\""), std::string::npos) << targets;
  EXPECT_EQ(targets.find('\n'), std::string::npos) << targets;

  VoiceContext own = rig.context(chat.id, chat.id);
  rig.tools.dispatch_voice_tool_call(own, "list_targets", "t3", Json::object());
  EXPECT_TRUE(next_answer(rig).contains("error"));
  rig.write_config({{"recent_projects", Json::array({Json{{"folder", rig.project}}})}});
  rig.tools.dispatch_voice_tool_call(router, "list_targets", "t4", Json::object());
  const std::string routable = next_answer(rig)["targets"].get<std::string>();
  EXPECT_TRUE(routable.starts_with("ACTIVE (can be talked to now \u2014 route here):\n  \u2022 proj/root [claude] "
                                   "\"Checkout\" \u2014 no turns yet (id " + chat.id + ")\n"))
      << routable;
  EXPECT_TRUE(routable.ends_with("CURRENT: proj/root \"Checkout\" (id " + chat.id + ")\n")) << routable;
}

TEST(AgentSwitchToolTest, ChangesThisChatInPlaceOrHandsTheWorkOver) {
  struct Case {
    const char* name;
    bool chat_voice;
    Json args;
    std::optional<Json> pick;  // the backend's answer; none: it gave none
    Json expected;
    std::optional<Json> call;  // the call the backend was asked, none: not asked
    std::vector<std::string> hand_overs;
    std::optional<std::string> model;  // the chat's model after the call
    bool note = false;                 // the hand-over note waits for the voice
  };
  const std::string changed_to_opus =
      "Changed this chat to Opus — Claude Code uses it from the next message. Same chat, no new one. Tell the user "
      "that, briefly.";
  const std::string pick_failed =
      "Lumo couldn't check the model right now. Ask the user whether to switch with their default model instead "
      "(then call switch_harness without a model).";
  const Case cases[] = {
      {"another agent: a hand-over, no backend call", true, {{"harness", " Codex "}}, std::nullopt,
       {{"status", "Switched."}}, std::nullopt, {"codex|||"}, std::nullopt, true},
      {"the same agent without a model: nothing to change", true, {{"harness", "claude code"}}, std::nullopt,
       {{"status", "This chat already uses Claude Code's default model — nothing to change."}}, std::nullopt, {},
       std::nullopt},
      {"a model said as the agent", true, {{"harness", "opus"}}, Json{{"agent", "claude"}, {"model", "claude-1"}},
       {{"status", changed_to_opus}}, Json{{"harness", "claude"}, {"model", "opus"}, {"effort", nullptr}}, {},
       "opus"},
      {"the spoken agent name dropped for the model", true, {{"harness", "opus"}, {"model", "sonnet"}},
       Json{{"agent", "claude"}, {"model", "claude-2"}},
       {{"status", "Changed this chat to Sonnet — Claude Code uses it from the next message. Same chat, no new one. "
                   "Tell the user that, briefly."}},
       Json{{"harness", "claude"}, {"model", "sonnet"}, {"effort", nullptr}}, {}, "sonnet"},
      {"the backend unreachable", true, {{"harness", "claude"}, {"effort", "high"}}, std::nullopt,
       {{"error", pick_failed}}, Json{{"harness", "claude"}, {"model", nullptr}, {"effort", "high"}}, {},
       std::nullopt},
      {"a cross-chat voice hands over even to the same agent", false, {{"harness", "claude"}}, std::nullopt,
       {{"status", "Switched."}}, std::nullopt, {"claude|||"}, std::nullopt},
      {"the backend without an agent: the one the user named", false, {{"harness", "cursor"}, {"model", "fast"}},
       Json{{"model", "cursor-1"}},
       {{"error", "Not switched — Cursor isn't installed. Tell the user that, and that they can install it from "
                  "Settings → Agents."}},
       Json{{"harness", "cursor"}, {"model", "fast"}, {"effort", nullptr}}, {}, std::nullopt},
      {"arguments of other types read as absent", true, {{"harness", 7}, {"model", false}, {"task", Json::array()}},
       std::nullopt, {{"status", "This chat already uses Claude Code's default model — nothing to change."}},
       std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveRig rig;
    rig.readiness.set(records::HarnessId::Claude, store::AgentReadiness::Ready);
    rig.pick_answer = c.pick;
    const records::Session chat = store::create_session(rig.data, rig.project, "claude");
    rig.active_chat.activate_chat(rig.project, chat.id);
    VoiceContext context = c.chat_voice ? rig.context(chat.id, chat.id) : rig.context("router", std::nullopt);
    say(context, {"User: switch to opus", "Lumo: ok"});

    rig.tools.dispatch_voice_tool_call(context, "switch_harness", "s1", c.args);
    const Json answer = next_answer(rig);
    if (c.name == std::string_view("the backend without an agent: the one the user named")) {
      ASSERT_TRUE(answer.contains("error")) << answer.dump();
      EXPECT_NE(answer["error"].get<std::string>().find("Cursor"), std::string::npos) << answer.dump();
    } else {
      EXPECT_EQ(answer.dump(), c.expected.dump());
    }
    std::lock_guard guard(rig.agent_mutex);
    if (c.call) {
      ASSERT_EQ(rig.pick_bodies.size(), 1u);
      EXPECT_EQ(rig.pick_bodies[0]["call"], *c.call);
      EXPECT_EQ(rig.pick_bodies[0]["words"], Json::array({"switch to opus"}));
      EXPECT_EQ(rig.pick_bodies[0]["current"], "claude");
    } else {
      EXPECT_TRUE(rig.pick_bodies.empty());
    }
    EXPECT_EQ(rig.hand_overs, c.hand_overs);
    EXPECT_EQ(store::load_session(rig.data, rig.project, chat.id)->model, c.model);
    std::lock_guard note(context.cells->pending_context.lock);
    if (c.note)
      EXPECT_EQ(context.cells->pending_context.value,
                "(Lumo: the work moved to a new chat on Codex. This chat stays on Claude Code: what's sent here goes "
                "to Claude Code.)");
    else
      EXPECT_FALSE(context.cells->pending_context.value);
  }
}

TEST(AgentSwitchToolTest, AModelChangeWithATaskDeliversItToThisChatAfterTheChange) {
  LiveRig rig;
  rig.readiness.set(records::HarnessId::Claude, store::AgentReadiness::Ready);
  rig.pick_answer = Json{{"agent", "claude"}, {"model", "claude-1"}};
  const records::Session chat = store::create_session(rig.data, rig.project, "claude");
  VoiceContext context = rig.context(chat.id, chat.id);
  rig.tools.dispatch_voice_tool_call(context, "switch_harness", "s1",
                                     {{"harness", "claude"}, {"model", "opus"}, {"task", " fix the build "}});
  const Json answer = next_answer(rig);
  // The follow-up's delivery answers, the change's text in front of its confirmation.
  EXPECT_EQ(answer["status"],
            "Changed this chat to Opus — Claude Code uses it from the next message. Same chat, no new one. Tell the "
            "user that, briefly. Queued — it goes to the agent when its current work finishes. You have NO result "
            "yet. Results arrive only as a message from Lumo. Until then never say it's done or describe an outcome; "
            "if asked, say the agent is still working.")
      << answer.dump();
  const auto until = std::chrono::steady_clock::now() + lumo::testing::kEventuallyLimit;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard guard(rig.sent_mutex);
      if (!rig.sent.empty()) break;
    }
    std::this_thread::yield();
  }
  std::lock_guard guard(rig.sent_mutex);
  EXPECT_EQ(rig.sent[0].text, "fix the build");
  EXPECT_EQ(rig.sent[0].sid, chat.id);
  std::lock_guard agents(rig.agent_mutex);
  EXPECT_TRUE(rig.hand_overs.empty());
}

TEST(AgentSwitchToolTest, AHandOverWhileTheActiveChatWorksIsRefused) {
  LiveRig rig;
  const records::Session chat = store::create_session(rig.data, rig.project, "claude");
  rig.active_chat.activate_chat(rig.project, chat.id);
  auto running = rig.turns.new_running_turn();
  {
    auto lock = rig.turns.lock();
    // best effort: no turn is replaced in a fresh registry
    (void)rig.turns.put(lock, chat.id, running);
  }
  VoiceContext context = rig.context(chat.id, chat.id);
  rig.tools.dispatch_voice_tool_call(context, "switch_harness", "s1", {{"harness", "codex"}, {"task", "go on"}});
  EXPECT_EQ(next_answer(rig),
            (Json{{"error", "Not switched — Claude Code is still working on this chat. Ask the user: wait until it "
                            "finishes, or stop it now. If they say stop, call stop_agent, then switch_harness again."}}));
  EXPECT_TRUE(rig.hand_overs.empty());
}

TEST(AgentSwitchToolTest, NamesAndUserLines) {
  const std::pair<const char*, const char*> names[] = {
      {" Claude Code ", "claude"}, {"claude-code", "claude"}, {"ClaudeCode", "claude"}, {"Anti Gravity", "gemini"},
      {"antigravity", "gemini"},   {"open-code", "opencode"}, {"Open Code", "opencode"}, {"codex", "codex"},
      {"Sonnet", "sonnet"},        {"", ""}};
  for (const auto& [spoken, id] : names) EXPECT_EQ(normalize_harness_name(spoken), id) << spoken;

  const std::vector<std::string> lines = {"User: first", "Lumo: said", "User: ", "User", "User: two words"};
  EXPECT_EQ(recent_user_lines(lines, 4), (std::vector<std::string>{"first", "", "two words"}));
  const std::vector<std::string> five = {"User: 1", "User: 2", "User: 3", "User: 4", "User: 5"};
  EXPECT_EQ(recent_user_lines(five, 4), (std::vector<std::string>{"2", "3", "4", "5"}));
}

}  // namespace
}  // namespace lumo::voice::live
