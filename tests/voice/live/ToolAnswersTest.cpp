/*
 * Follows a tool call of the voice model from its dispatch to the answer on the socket, and on to
 * the news that a sent request brings later. Each recorded call carries the generation of the
 * socket it came from, and answer_voice_tool compares that with the current generation before it
 * posts. A table of start times yields the duration reported to analytics. A request handed to an
 * agent is answered at once with a confirmation; its failure or the agent's reply arrives
 * afterwards as a pending relay. Several threads share these tables, so the tests read them under
 * their locks.
 */
#include "voice/live/ToolAnswers.h"

#include "Eventually.h"
#include "LiveRig.h"
#include "base/JsonTree.h"
#include "store/ChatStore.h"
#include "voice/live/ConnectionUpkeep.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <variant>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

// Besides collecting the payloads, checks that each posted item is JSON and marked as a tool
// response, so the callers need to compare only the text.
std::vector<std::string> payloads(std::vector<VoiceOutbound> posted) {
  std::vector<std::string> out;
  for (const VoiceOutbound& item : posted) {
    EXPECT_EQ(item.kind, VoiceOutbound::Kind::Json);
    EXPECT_TRUE(item.tool_response);
    out.push_back(item.payload);
  }
  return out;
}

TEST(ToolAnswersTest, TheMessagesCarryTheirPartsUnchanged) {
  // The response is embedded as given, here an array, without being wrapped in an object.
  EXPECT_EQ(base::compact_json(tool_response_message("c1", "find_name", Json::array({1, "x"}))),
            R"({"toolResponse":{"functionResponses":[{"id":"c1","name":"find_name","response":[1,"x"]}]}})");
  // Quotes and newlines in the context must be escaped, and turnComplete stays false so that the
  // message does not end the user's turn.
  EXPECT_EQ(
      base::compact_json(project_context_message("a \"b\"\nc")),
      "{\"clientContent\":{\"turns\":[{\"role\":\"user\",\"parts\":[{\"text\":\"(Project context for your "
      "awareness — do not respond to this message.) a \\\"b\\\"\\nc\"}]}],\"turnComplete\":false}}");
  // A usable target comes back trimmed. Blank text, a number, a missing key and arguments that are
  // no object at all give the same error instead of an exception.
  struct Case {
    Json args;
    std::optional<std::string> target;
  } cases[] = {{{{"target", "  sid-7 "}}, "sid-7"},
               {{{"target", "   "}}, std::nullopt},
               {{{"target", 7}}, std::nullopt},
               {Json::object(), std::nullopt},
               {Json::array(), std::nullopt}};
  for (const Case& c : cases) {
    const auto got = target_required_text(c.args);
    if (c.target) {
      EXPECT_EQ(std::get<std::string>(got), *c.target);
    } else {
      const std::string error = std::get<Json>(got).at("error");
      // The length stands in for the full wording: any edit that changes it has to be made here as
      // well.
      EXPECT_EQ(error.size(), 192u);
      EXPECT_NE(error.find("`current`"), std::string::npos);
    }
  }
}

// The socket is at generation 2. Call "old" was recorded at generation 1 and "now" at 2, so only
// "now" may still be answered through its record.
TEST(ToolAnswersTest, AnAnswerGoesOnlyToTheSocketThatAskedAndIsKeptForARepeat) {
  LiveRig rig;
  VoiceContext voice = rig.context("sid-1", std::string("sid-1"));
  voice.cells->socket_generation.store(2);
  {
    std::lock_guard lock(voice.cells->tool_calls.lock);
    voice.cells->tool_calls.value.push_back({"old", 1, std::nullopt});
    voice.cells->tool_calls.value.push_back({"now", 2, std::nullopt});
  }
  // The start is noted before the clock moves by 1500 ms, which makes the reported tool time
  // exactly 1500.
  rig.starts.note_call("now", rig.clock.now_unix_ms());
  rig.clock.advance(std::chrono::milliseconds(1500));
  const ToolAnswerParts parts{rig.starts, rig.data, rig.clock, rig.log, &rig.analytics};

  // An empty call id has nothing to be matched with, so its answer is not posted either.
  answer_voice_tool(parts, voice, "", "find_name", Json{{"status", "x"}});
  answer_voice_tool(parts, voice, "old", "find_name", Json{{"status", "late"}});
  EXPECT_TRUE(rig.posted().empty());
  EXPECT_EQ(rig.log.lines().back(),
            "[gemini] dropping the answer to find_name (old): it belongs to an older connection");
  // "now" belongs to the current socket and has no answer yet, which alone keeps the voice from
  // being quiet.
  EXPECT_FALSE(voice_is_quiet(voice, "", "", 0));

  // A second answer to the same call is posted again and replaces the stored one, so a repeat
  // would carry "two". A call that was never recorded is posted as well, but gets no entry in the
  // table.
  answer_voice_tool(parts, voice, "now", "find_name", Json{{"status", "one"}});
  answer_voice_tool(parts, voice, "now", "find_name", Json{{"status", "two"}});
  answer_voice_tool(parts, voice, "never-recorded", "screenshot", Json{{"status", "three"}});
  EXPECT_EQ(
      payloads(rig.posted()),
      (std::vector<std::string>{
          R"({"toolResponse":{"functionResponses":[{"id":"now","name":"find_name","response":{"status":"one"}}]}})",
          R"({"toolResponse":{"functionResponses":[{"id":"now","name":"find_name","response":{"status":"two"}}]}})",
          R"({"toolResponse":{"functionResponses":[{"id":"never-recorded","name":"screenshot","response":{"status":"three"}}]}})"}));
  {
    std::lock_guard lock(voice.cells->tool_calls.lock);
    EXPECT_EQ(voice.cells->tool_calls.value[1].answer->dump(), R"({"status":"two"})");
    EXPECT_EQ(voice.cells->tool_calls.value.size(), 2u);
  }
  // The tool's time is reported once, with the voice mode.
  const auto queued = rig.analytics.queued();
  // The first answer takes the start time out of the table. The second finds none and
  // "never-recorded" never had one, so a single event remains from three posted answers.
  ASSERT_EQ(rig.analytics_names(), std::vector<std::string>{"voice_tool_done"});
  EXPECT_EQ(Json::parse(queued[0].props),
            (Json{{"tool", "find_name"}, {"tool_ms", 1500}, {"mode", "session"}}));
  // Calls of the older socket without an answer do not keep the voice from settling.
  EXPECT_TRUE(voice_is_quiet(voice, "", "", 0));
  // Pending text or a count above zero each keeps the voice busy, even with every current call
  // answered.
  EXPECT_FALSE(voice_is_quiet(voice, "words", "", 0));
  EXPECT_FALSE(voice_is_quiet(voice, "", "", 12));
}

// The size is checked before the new entry goes in, and only more than 200 empties the table.
// "last" finds 200 entries and makes 201; taking c0 brings it back to 200, so "next" is added too.
// "after" finds 201, clears them all and is then the only entry.
TEST(ToolAnswersTest, TheToolTimesTableEmptiesWhenItHasGrownPast200Calls) {
  ToolCallStarts starts;
  for (int i = 0; i < 200; ++i)
    starts.note_call("c" + std::to_string(i), 1);
  starts.note_call("last", 2);
  EXPECT_EQ(starts.take("c0"), 1u);  // 200 entries were not yet too many
  starts.note_call("next", 3);
  starts.note_call("after", 4);
  EXPECT_EQ(starts.take("after"), 4u);
  EXPECT_EQ(starts.take("c5"), std::nullopt);  // emptied when "after" came
}

// Four calls that cannot be carried out still get an answer each, since a call left open would
// keep the voice from settling.
TEST(ToolAnswersTest, EveryCallIsAnsweredAndARequestGoesToTheVoicesOwnChat) {
  LiveRig rig;
  store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = "claude"});
  VoiceContext chat_voice = rig.context("sid-1", std::string("sid-1"));
  VoiceContext router = rig.context(std::string(kRouterKey), std::nullopt);
  // The active chat is deliberately another one in another folder, so a request that fell back to
  // it would be seen in the sent list.
  rig.active_chat.activate_chat("/work/p", "sid-other");

  // The router voice has no chat of its own and the call names no target, so there is nowhere to
  // send the instruction.
  rig.tools.dispatch_voice_tool_call(router, "send_claude", "r1", Json{{"instruction", "fix it"}});
  rig.tools.dispatch_voice_tool_call(chat_voice, "send_claude", "c0", Json{{"instruction", "   "}});
  rig.tools.dispatch_voice_tool_call(chat_voice, "stop_agent", "c1", Json::object());
  // Tool names are matched with their case: the capital S makes this an unknown tool.
  rig.tools.dispatch_voice_tool_call(chat_voice, "Screenshot", "c2", Json::object());
  const std::map<std::string, std::string> answers = rig.tool_answers(4);
  ASSERT_EQ(answers.size(), 4u);
  for (const auto& [id, answer] : answers)
    EXPECT_NE(answer.find(": {\"error\":"), std::string::npos) << id << " " << answer;
  EXPECT_EQ(answers.at("c2"), R"(Screenshot: {"error":"unknown tool"})");
  EXPECT_TRUE(rig.sent.empty());

  rig.tools.dispatch_voice_tool_call(chat_voice, "send_claude", "c3", Json{{"instruction", " add a test "}});
  // The request is awaited rather than expected at once, and the lock is taken anew for each look
  // so that the sender can get in between.
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard guard(rig.sent_mutex);
    return !rig.sent.empty();
  }));
  {
    std::lock_guard guard(rig.sent_mutex);
    EXPECT_EQ(rig.sent[0].folder, rig.project);
    EXPECT_EQ(rig.sent[0].sid, std::optional<std::string>("sid-1"));  // never the active chat
    // The instruction arrives trimmed, the same trimming that turned "   " into an error above.
    EXPECT_EQ(rig.sent[0].text, "add a test");
  }
  // The chat's queue took it: the confirmation says so.
  const std::map<std::string, std::string> confirmed = rig.tool_answers(1);
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_TRUE(confirmed.at("c3").starts_with(
      R"(send_claude: {"status":"Queued — it goes to the agent when its current work finishes. You have NO result yet.)"))
      << confirmed.at("c3");
}

// The failure comes after the call was dispatched, so it cannot be part of that call's answer. It
// is queued as a relay under the voice's key, with the folder and chat it concerns.
TEST(ToolAnswersTest, ARequestThatFailsToReachItsAgentBecomesNewsForTheVoice) {
  LiveRig rig;
  store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = "claude"});
  VoiceContext chat_voice = rig.context("sid-1", std::string("sid-1"));
  rig.open_voices({chat_voice});
  rig.send_mode = "sent";
  rig.send_failure = "the agent isn't installed";
  rig.tools.dispatch_voice_tool_call(chat_voice, "send_claude", "c1", Json{{"instruction", "run the tests"}});
  // The lock lasts only for one look; holding it while waiting would block the thread that queues
  // the relay.
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard lock(rig.session.pending_relays.lock);
    return !rig.session.pending_relays.value.empty();
  }));
  std::lock_guard lock(rig.session.pending_relays.lock);
  const PendingRelay& relay = rig.session.pending_relays.value[0];
  EXPECT_EQ(relay.key, "sid-1");
  EXPECT_NE(relay.text.find("the agent isn't installed"), std::string::npos);
  EXPECT_EQ(relay.about, (std::optional<ChatRef>(ChatRef{rig.project, "sid-1"})));
}

// The relay quotes the instruction, so the model can tell which request the answer belongs to, and
// the agent's reply is trimmed before it is added.
TEST(ToolAnswersTest, TheAgentsAnswerToARequestByVoiceIsNewsForThatVoice) {
  LiveRig rig;
  store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = "claude"});
  VoiceContext chat_voice = rig.context("sid-1", std::string("sid-1"));
  rig.open_voices({chat_voice});
  // The turn the request started ends with the agent's answer.
  rig.turn_reply = " There are 3 files. ";
  rig.send_mode = "sent";
  rig.tools.dispatch_voice_tool_call(chat_voice, "send_claude", "c1",
                                     Json{{"instruction", "count the files"}});
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard lock(rig.session.pending_relays.lock);
    return !rig.session.pending_relays.value.empty();
  }));
  std::lock_guard lock(rig.session.pending_relays.lock);
  EXPECT_EQ(rig.session.pending_relays.value[0].text,
            "The agent finished the request \"count the files\". Relay this to the user, briefly: There are 3 files.");
  EXPECT_EQ(rig.session.pending_relays.value[0].key, "sid-1");
  // In flight while its turn ran, and no longer once it ended.
  std::lock_guard sent(rig.sent_mutex);
  // The list was captured while the request was being sent. The table is empty afterwards, so a
  // finished request is no longer reported as still being worked on.
  EXPECT_EQ(rig.in_flight_at_send, std::vector<std::string>{"count the files"});
  EXPECT_TRUE(rig.session.inflight_requests.inflight_voice_requests("sid-1").empty());
}

}  // namespace
}  // namespace lumo::voice::live
