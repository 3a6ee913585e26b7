// The dispatcher of the voice model's tool calls: the repeat guard of a chat's voice, the counts,
// the exact answers, and one answer for every call.
#include "voice/tools/ToolDispatch.h"

#include "Eventually.h"
#include "../live/LiveRig.h"
#include "base/JsonTree.h"
#include "store/ChatStore.h"
#include "voice/live/LiveSocket.h"
#include "voice/live/VoiceWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kAlreadyDone =
    R"({"status":"Already done — this exact call was just made in this turn. Don't call it again; carry on."})";
constexpr const char* kNoSessions = R"({"sessions":"There are no previous sessions for this project."})";

class DroppingSocket final : public LiveSocketWriter {
 public:
  Result<void> send_text(std::string) override { return {}; }
};

// Sends an activity start through the voice's own writer, as the microphone does when the user
// begins to speak again.
void user_speaks_again(LiveRig& rig, const VoiceContext& voice) {
  auto queue = std::make_shared<OutboundQueue>();
  queue->try_send(VoiceOutbound::activity_start());
  queue->close();
  DroppingSocket socket;
  voice_writer_task(VoiceWriterParts{rig.clock, rig.log}, voice, socket, queue,
                    std::make_shared<std::atomic<std::uint64_t>>(0));
}

TEST(ToolDispatchTest, ACallIsRefusedWhenTheSameVoiceMadeItAlreadyInThisTurn) {
  LiveRig rig;
  VoiceContext chat = rig.context("sid-1", std::string("sid-1"));
  VoiceContext router = rig.context(std::string(kRouterKey), std::nullopt);
  struct Step {
    const VoiceContext* voice;
    const char* name;
    Json args;
    std::string answer;  // "name: response"
  };
  const Json nested = Json::parse(R"({"q":"x","o":{"b":1,"a":[2,{"d":1,"c":2}]}})");
  const Json reordered = Json::parse(R"({"o":{"a":[2,{"c":2,"d":1}],"b":1},"q":"x"})");
  const Json other_order = Json::parse(R"({"q":"x","o":{"b":1,"a":[{"d":1,"c":2},2]}})");
  const Step steps[] = {
      {&chat, "list_sessions", Json::object(), std::string("list_sessions: ") + kNoSessions},
      {&chat, "list_sessions", Json::object(), std::string("list_sessions: ") + kAlreadyDone},
      {&chat, "no_tool", nested, R"(no_tool: {"error":"unknown tool"})"},
      {&chat, "no_tool", reordered, std::string("no_tool: ") + kAlreadyDone},
      {&chat, "no_tool", other_order, R"(no_tool: {"error":"unknown tool"})"},
      {&chat, "no_tool", Json{{"q", "y"}}, R"(no_tool: {"error":"unknown tool"})"},
      // A name that differs only in letter case is no tool.
      {&chat, "List_Sessions", Json::object(), R"(List_Sessions: {"error":"unknown tool"})"},
      // The cross-chat voice runs every call.
      {&router, "list_sessions", Json::object(), std::string("list_sessions: ") + kNoSessions},
      {&router, "list_sessions", Json::object(), std::string("list_sessions: ") + kNoSessions},
  };
  int id = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name + (" " + step.args.dump()));
    rig.tools.dispatch_voice_tool_call(*step.voice, step.name, "c" + std::to_string(++id), step.args);
    const std::map<std::string, std::string> answers = rig.tool_answers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.begin()->second, step.answer);
  }
  // Counted as a call, or as a repeat and not as a call.
  const auto queued = rig.analytics.queued();
  std::vector<std::string> counted;
  for (const auto& event : queued)
    if (event.name != "voice_tool_done") counted.push_back(event.name + " " + event.props);
  EXPECT_EQ(counted, (std::vector<std::string>{
                         R"(voice_tool {"tool":"list_sessions","mode":"session"})",
                         R"(voice_tool_repeat {"tool":"list_sessions"})",
                         R"(voice_tool {"tool":"no_tool","mode":"session"})",
                         R"(voice_tool_repeat {"tool":"no_tool"})",
                         R"(voice_tool {"tool":"no_tool","mode":"session"})",
                         R"(voice_tool {"tool":"no_tool","mode":"session"})",
                         R"(voice_tool {"tool":"other","mode":"session"})",  // analytics keep only known names
                         R"(voice_tool {"tool":"list_sessions","mode":"session"})",
                         R"(voice_tool {"tool":"list_sessions","mode":"session"})",
                     }));
  const std::vector<std::string> lines = rig.log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[gemini] tool list_sessions (sid-1) repeated with the same arguments this turn — not run again"),
            lines.end());

  // Once the user has spoken again, the same call runs again.
  user_speaks_again(rig, chat);
  rig.tools.dispatch_voice_tool_call(chat, "list_sessions", "again", Json::object());
  EXPECT_EQ(rig.tool_answers(1).at("again"), std::string("list_sessions: ") + kNoSessions);
}

// What a chat voice's calls leave in its send check's record: a note of what the tool did, the
// work that chain and new_workspace sent; nothing for a repeated call or for the cross-chat voice.
TEST(ToolDispatchTest, AChatVoicesCallsAreNotedForItsSendCheck) {
  LiveRig rig;
  VoiceContext chat = rig.context("sid-1", std::string("sid-1"));
  VoiceContext router = rig.context(std::string(kRouterKey), std::nullopt);
  auto noted = [&] {
    std::vector<std::string> out;
    for (const delivery::SendCheckEntry& entry : rig.session.send_check.send_check_timeline("sid-1"))
      out.push_back(entry.kind + "|" + entry.how + "|" + entry.text);
    return out;
  };
  rig.tools.dispatch_voice_tool_call(chat, "chain", "c1", Json{{"job", " build and review "}});
  rig.tool_answers(1);
  EXPECT_EQ(noted(), (std::vector<std::string>{"sent|chain|build and review"}));

  const std::pair<const char*, Json> calls[] = {
      {"new_workspace", Json{{"task", "a landing page"}}},
      {"stop_agent", Json::object()},
      {"stop_agent", Json::object()},  // refused as a repeat
      {"list_sessions", Json::object()},
  };
  int id = 1;
  for (const auto& [name, args] : calls) rig.tools.dispatch_voice_tool_call(chat, name, "c" + std::to_string(++id), args);
  rig.tools.dispatch_voice_tool_call(router, "stop_agent", "r1", Json::object());
  rig.tool_answers(5);
  // The window starts at the last "sent" entry.
  EXPECT_EQ(noted(), (std::vector<std::string>{"sent|voice, to a new chat|a landing page", "did||stopped the agent"}));
  EXPECT_TRUE(rig.session.send_check.send_check_timeline(std::string(kRouterKey)).empty());
}

TEST(ToolDispatchTest, ArgumentsReadLeniently) {
  EXPECT_EQ(voice_call_key("read_tasks", Json::object()), "read_tasks {}");
  EXPECT_EQ(voice_call_key("x", Json::parse(R"({"b":[3,1],"a":{"z":null,"y":true}})")),
            R"(x {"a":{"y":true,"z":null},"b":[3,1]})");
  const struct {
    const char* args;
    std::uint64_t number;
    std::string text;
  } cases[] = {
      {R"({"number":12.7,"kind":"pr"})", 12, "pr"},
      {R"({"number":-3,"kind":3})", 0, ""},
      {R"({"number":-0.5})", 0, ""},
      {R"({"number":"12","kind":null})", 0, ""},
      {R"({"number":1e30})", std::numeric_limits<std::uint64_t>::max(), ""},
      {R"({"number":18446744073709551615})", std::numeric_limits<std::uint64_t>::max(), ""},
      {R"({"number":7})", 7, ""},
      {R"([12])", 0, ""},
  };
  for (const auto& c : cases) {
    const Json args = Json::parse(c.args);
    EXPECT_EQ(number_arg(args, "number"), c.number) << c.args;
    EXPECT_EQ(base::string_or_empty(args, "kind"), c.text) << c.args;
  }
}


TEST(ToolDispatchTest, TheChatListToolsAnswerWithWhatTheirActionSays) {
  LiveRig rig;
  VoiceContext router = rig.context(std::string(kRouterKey), std::nullopt);
  store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = "claude", .title = "One"});
  const struct {
    const char* name;
    const char* args;
    std::string answer;
    std::string asked;
  } cases[] = {
      {"switch_session", R"({"target":"sid-2"})", R"(switch_session: {"status":"Now talking to p/root \"Two\"."})",
       "open sid-2"},
      // Both switch tools run the same task; each is answered under its own name.
      {"switch_voice", R"({"target":"sid-2"})", R"(switch_voice: {"status":"Now talking to p/root \"Two\"."})",
       "open sid-2"},
      {"switch_session", R"({"target":"nobody"})", R"(switch_session: {"error":"no chat nobody"})", "open nobody"},
      {"switch_session", R"({"target":7})", R"(switch_session: {"error":"no chat "})", "open "},
      {"start_from", R"({"project":"proj","kind":"PR","number":12.7})", R"(start_from: {"status":"Started."})",
       "start proj|pr|12"},
      {"start_from", R"({"kind":"pr"})",
       R"(start_from: {"error":"need kind (pr | issue) and the number from find_target"})", "start |pr|0"},
      {"start_from", R"({"kind":"issue","number":-3})",
       R"(start_from: {"error":"need kind (pr | issue) and the number from find_target"})", "start |issue|0"},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    {
      std::lock_guard guard(rig.sent_mutex);
      rig.asked.clear();
    }
    rig.tools.dispatch_voice_tool_call(router, c.name, "c" + std::to_string(++id), Json::parse(c.args));
    const std::map<std::string, std::string> answers = rig.tool_answers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.begin()->second, c.answer);
    std::lock_guard guard(rig.sent_mutex);
    EXPECT_EQ(rig.asked, std::vector<std::string>{c.asked});
  }
  // The chat started from the pull request is sent the item as its first message.
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard guard(rig.sent_mutex);
    return !rig.sent.empty();
  }));
  {
    std::lock_guard guard(rig.sent_mutex);
    EXPECT_EQ(rig.sent[0].sid, std::optional<std::string>("sid-new"));
    EXPECT_EQ(rig.sent[0].text, "Work on PR 12");
  }
  // The project's previous chats, as one text.
  rig.tools.dispatch_voice_tool_call(router, "list_sessions", "l1", Json::object());
  const std::string listed = rig.tool_answers(1).at("l1");
  EXPECT_TRUE(listed.starts_with(R"(list_sessions: {"sessions":"1 sessions. Most recent: )")) << listed;
}


// A task that never runs (the program is shutting down) still has its call answered, once.
TEST(ToolDispatchTest, ATaskThatNeverRunsStillAnswersItsCall) {
  LiveRig rig;
  VoiceContext chat = rig.context("sid-1", std::string("sid-1"));
  rig.runtime.shutdown();
  rig.tools.dispatch_voice_tool_call(chat, "list_sessions", "c1", Json::object());
  const std::vector<VoiceOutbound> posted = rig.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].payload,
            R"({"toolResponse":{"functionResponses":[{"id":"c1","name":"list_sessions","response":)"
            R"({"error":"list_sessions couldn't be carried out — tell the user, and ask them to try again."}}]}})");
}

}  // namespace
}  // namespace lumo::voice::live
