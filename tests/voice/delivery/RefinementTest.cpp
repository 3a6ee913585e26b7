/*
 * Sends spoken requests through refine_voice_request against a scripted fake backend, and checks
 * the text that comes back, the body the backend received and the lines logged. The fixture's
 * tests start the fake first, then set the config switches, then call with parts() and input().
 * What was sent is read back through bodies(). The name lookup is a callback into the fixture,
 * which hands out names and notes each question in looked_up. The last test runs the same step
 * through the voice's tools, up to the text handed to the agent.
 */
#include "voice/delivery/Refinement.h"

#include "../../backend/BackendFixture.h"
#include "../live/LiveRig.h"
#include "records/Session.h"
#include "store/ChatStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace lumo::voice::delivery {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Logged when process_transcript is the reason for refining. The reason in brackets changes when
// one voice serves several chats, and that line is spelled out in its own test.
constexpr std::string_view kUnreviewedLog =
    "[gemini] the refined request goes to the agent without review (process_transcript is on, review_before_send "
    "is off)";

class RefinementTest : public backend::BackendFixture {
 protected:
  // The project member only names a path under the fixture's home; the directory exists from here
  // on.
  void SetUp() override { std::filesystem::create_directories(project); }

  // A failed ASSERT leaves only this helper: the test is marked failed but runs on with the
  // setting unwritten.
  void setting(std::string_view key, Json value) { ASSERT_TRUE(data.write_config_value(key, value).has_value()); }

  // The lookup callback captures the fixture, so the parts must not outlive it. Since it notes
  // each text it is asked about, an empty looked_up proves that no lookup took place.
  RefineParts parts() {
    return RefineParts{data, backend.get(), log, [this](std::string_view text) {
                         looked_up.emplace_back(text);
                         return names;
                       }};
  }
  // The two empty values are the target and the active chat, so by default the request belongs to
  // no chat. Tests that need one set it by name.
  RefineInput input(std::string instruction) {
    return RefineInput{std::move(instruction), project.string(), std::nullopt, std::nullopt,
                       {"User: the login page", "Gemini: which part?", "User: the redirect after sign-in"}};
  }
  // The bodies of the refine calls the fake got.
  std::vector<Json> bodies() const {
    // The fake keeps each body as text. Parsing it into ordered_json keeps the keys as they were
    // sent, which the comparison of whole dumps relies on.
    std::vector<Json> found;
    for (const auto& request : fake.requests_to("POST", "/v1/refine"))
      found.push_back(Json::parse(request["body"].get<std::string>()));
    return found;
  }
  bool logged(std::string_view line) const {
    const auto lines = log.lines();
    return std::ranges::find(lines, std::string(line)) != lines.end();
  }
  // Scripts a token refresh and one refine answer. Tests that refine twice get the same answer
  // both times, so a single entry is enough.
  void start_answering(Json answer) {
    start_inline({{"routes",
                   {{"POST /v1/auth/refresh",
                     Json::array({{{"json", {{"access_token", "at-1"}, {"refresh_token", "rt-2"}, {"expires_in", 3600}}}}})},
                    {"POST /v1/refine", Json::array({{{"json", answer}}})}}}});
  }

  std::filesystem::path project = home.path() / "app";
  std::vector<std::string> names;
  std::vector<std::string> looked_up;
};

// The scripted answers of the fake, in the order it gives them: what becomes of the request, and
// what the log says. Each request is sent once, and only the first answer replaces the words.
TEST_F(RefinementTest, EachAnswerOfTheBackendGivesTheRequestText) {
  start_named("refine");
  setting("process_transcript", true);
  // The answer member is only a label for the trace; the rows must stand in the order of the
  // "refine" script. A line of nullopt means that nothing about refining may be logged.
  struct Case {
    const char* answer;
    std::string text;
    std::optional<std::string> line;
  };
  const std::string spoken = "fix the redirect after signing in";
  const std::string not_json = "[lumo] refine failed — using the fallback: Lumo's server sent an answer that isn't JSON.";
  // An answer that can't be parsed or has an error status is logged. Valid JSON without usable
  // text falls back to the spoken words silently.
  const std::vector<Case> cases = {
      {"refined, white space around it", "Fix the redirect in LoginPage.tsx after sign-in", std::string(kUnreviewedLog)},
      {"an empty body", spoken, not_json},
      {"a body that is not JSON", spoken, not_json},
      {"no text member", spoken, std::nullopt},
      {"only white space", spoken, std::nullopt},
      {"text that is no string", spoken, std::nullopt},
      {"an error status", spoken, std::string("[lumo] refine failed — using the fallback: Refinement is resting")},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].answer);
    // The log grows through the whole loop, so only lines added after this count are judged.
    // Otherwise the first row's "refined request" line would fail the silent rows.
    const std::size_t lines_before = log.lines().size();
    EXPECT_EQ(refine_voice_request(parts(), input(spoken)), cases[n].text);
    // One more body per row shows that a failed answer isn't asked for again.
    EXPECT_EQ(bodies().size(), n + 1);
    const auto lines = log.lines();
    const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end());
    if (cases[n].line) EXPECT_THAT(added, Contains(*cases[n].line));
    else EXPECT_THAT(added, Not(Contains(HasSubstr("refine"))));
  }
}

TEST_F(RefinementTest, TheBodyCarriesTheRequestTheConversationTheNamesAndTheChat) {
  start_named("refine");
  setting("process_transcript", true);
  setting("review_before_send", true);
  records::Session chat = store::create_session(data, project.string(), "claude");
  chat.title = "Login page";
  store::save_session(data, project.string(), chat);
  // The name of 201 characters is over the limit and must be missing from the body; the other two
  // stay in order.
  names = {std::string(201, 'x'), "LoginPage.tsx", "signIn"};
  RefineInput given = input("fix the redirect in login page");
  // Both chats are set to show that the target wins over the active one: the body carries chat.id,
  // not "another-chat".
  given.target = chat.id;
  given.active_chat = "another-chat";

  EXPECT_EQ(refine_voice_request(parts(), given), "Fix the redirect in LoginPage.tsx after sign-in");
  ASSERT_EQ(bodies().size(), 1u);
  const Json expected = {{"instruction", "fix the redirect in login page"},
                         {"convo", {"User: the login page", "Gemini: which part?", "User: the redirect after sign-in"}},
                         {"names", {"LoginPage.tsx", "signIn"}},
                         {"chat", chat.id},
                         {"label", "Login page"}};
  EXPECT_EQ(bodies()[0].dump(), expected.dump());  // keys in this order
  EXPECT_EQ(looked_up, std::vector<std::string>{"fix the redirect in login page"});
  // The user reviews what the backend wrote: nothing to warn of.
  EXPECT_FALSE(logged(kUnreviewedLog));
}

TEST_F(RefinementTest, WithoutATitleOrAChatTheLabelAndChatAreNullAndNamesCanBeOff) {
  start_named("refine");
  setting("process_transcript", true);
  setting("vocab_lookup", false);
  names = {"LoginPage.tsx"};
  const records::Session untitled = store::create_session(data, project.string(), "claude");
  RefineInput active = input("fix it");
  // With no target the active chat is used. The second call has neither, so its chat is null.
  active.active_chat = untitled.id;
  refine_voice_request(parts(), active);
  refine_voice_request(parts(), input("fix it"));

  ASSERT_EQ(bodies().size(), 2u);
  EXPECT_EQ(bodies()[0]["chat"], untitled.id);
  EXPECT_TRUE(bodies()[0]["label"].is_null());
  // With vocab_lookup off the list is sent empty, not left out or null, although the lookup had a
  // name to give.
  EXPECT_EQ(bodies()[0]["names"], Json::array());
  EXPECT_TRUE(bodies()[1]["chat"].is_null());
  EXPECT_TRUE(bodies()[1]["label"].is_null());
  EXPECT_TRUE(looked_up.empty());
}

// Only the settings make the backend's words the agent's task.
TEST_F(RefinementTest, RefinementRunsOnlyWhenTheSettingsAskForIt) {
  start_answering({{"text", "Refined"}});
  const std::string spoken = "fix it";
  EXPECT_EQ(refine_voice_request(parts(), input(spoken)), spoken);
  setting("process_transcript", "true");  // not a JSON boolean: off
  EXPECT_EQ(refine_voice_request(parts(), input(spoken)), spoken);
  EXPECT_TRUE(bodies().empty());

  // process_transcript still counts as off here, so the request's own several_chats flag is enough
  // to refine. Below, voice_mega does the same without the flag.
  RefineInput several = input(spoken);
  several.several_chats = true;
  EXPECT_EQ(refine_voice_request(parts(), several), "Refined");
  setting("voice_mega", true);
  EXPECT_EQ(refine_voice_request(parts(), input(spoken)), "Refined");
  EXPECT_EQ(bodies().size(), 2u);
  EXPECT_TRUE(logged("[gemini] the refined request goes to the agent without review (one voice serves several "
                     "chats, review_before_send is off)"));
}

TEST_F(RefinementTest, AnInstructionOverFourThousandCharactersIsNotRefined) {
  start_answering({{"text", "Refined"}});
  setting("process_transcript", true);
  std::string wide;
  // The limit counts characters, not bytes: 4000 of these are 12000 bytes and still refined. One
  // more "a" makes 4001, and the words come back unchanged without a call.
  for (int n = 0; n < 4000; ++n) wide += "\u0905";  // three bytes each
  EXPECT_EQ(refine_voice_request(parts(), input(wide)), "Refined");
  EXPECT_EQ(refine_voice_request(parts(), input(wide + "a")), wide + "a");
  EXPECT_EQ(bodies().size(), 1u);
  // The names were still looked up for the long one.
  EXPECT_EQ(looked_up.size(), 2u);
}

TEST_F(RefinementTest, TheConversationSentIsItsNewestLinesWithinSixteenThousandCharacters) {
  start_answering({{"text", "Refined"}});
  setting("process_transcript", true);
  RefineInput too_long = input("fix it");
  // The newest line alone is over the limit, and the search stops there: the short older line
  // isn't sent in its place.
  too_long.convo = {"User: old", std::string(16001, 'y')};
  refine_voice_request(parts(), too_long);
  RefineInput fits = input("fix it");
  // 1000 + 15000 is exactly 16000 and fits; "User: old" would go over and is dropped.
  fits.convo = {"User: old", std::string(15000, 'y'), std::string(1000, 'z')};
  refine_voice_request(parts(), fits);

  ASSERT_EQ(bodies().size(), 2u);
  EXPECT_EQ(bodies()[0]["convo"], Json::array());
  EXPECT_EQ(bodies()[1]["convo"], Json::array({std::string(15000, 'y'), std::string(1000, 'z')}));
}

// The long name is dropped without using up a place: the 200 kept are the "b" name and name0 to
// name198.
TEST(FirstShortNames, KeepsTwoHundredNamesOfAtMostTwoHundredCharacters) {
  std::vector<std::string> names = {std::string(201, 'a'), std::string(200, 'b')};
  for (int n = 0; n < 250; ++n) names.push_back("name" + std::to_string(n));
  const std::vector<std::string> kept = first_short_names(names);
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front(), std::string(200, 'b'));
  EXPECT_EQ(kept.back(), "name198");
}

// Through the voice's own tools: with the setting on, the agent is given the backend's wording
// of a spoken request, and the voice's lines go with the refine call.
TEST_F(RefinementTest, ASpokenRequestReachesTheAgentAsTheBackendRefinedIt) {
  start_answering(Json{{"text", "Fix the redirect in LoginPage.tsx after sign-in"}});
  live::LiveRig rig;
  // The rig has its own data and settings, so process_transcript is written there and not with
  // setting(). Sharing the fixture's backend lets bodies() see the calls made by the rig's tools.
  rig.delivery.backend = backend.get();
  rig.write_config(Json{{"process_transcript", true}});
  store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = "claude"});
  live::VoiceContext voice = rig.context("sid-1", std::string("sid-1"));
  rig.open_voices({voice});
  rig.send_mode = "sent";
  {
    std::lock_guard lock(voice.cells->voice_notes.lock);
    voice.cells->voice_notes.value = {"User: the login page", "User: fix the redirect after signing in"};
  }
  rig.tools.dispatch_voice_tool_call(voice, "send_claude", "c1", Json{{"instruction", "fix the redirect"}});
  ASSERT_EQ(rig.tool_answers(1).size(), 1u);
  // The tool's answer doesn't prove that the request has been sent, so the send is awaited, with
  // the lock taken for each look.
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard guard(rig.sent_mutex);
    return !rig.sent.empty();
  }));
  {
    std::lock_guard guard(rig.sent_mutex);
    EXPECT_EQ(rig.sent[0].text, "Fix the redirect in LoginPage.tsx after sign-in");
  }
  ASSERT_EQ(bodies().size(), 1u);
  // The backend gets the instruction of the tool call, not the user's longer line, which travels
  // in the conversation.
  EXPECT_EQ(bodies()[0]["instruction"], "fix the redirect");
  EXPECT_EQ(bodies()[0]["convo"].size(), 2u) << bodies()[0].dump();
}

}  // namespace
}  // namespace lumo::voice::delivery
