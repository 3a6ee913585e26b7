// The live voice's connection end to end (VoiceEndToEndFixture.h): the relay refusing the upgrade,
// closing with each code, asking to go away, going quiet or away is met by the voice's lifecycle
// with its texts and waits, never by a spin.
#include "Matchers.h"
#include "TestSpeech.h"
#include "VoiceEndToEndFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace lumo::app::voice_end_to_end_test {
namespace {

// Counts matches that don't overlap: the search goes on behind the end of the last match, so "aa"
// is found once in "aaa". `what` must not be empty, because its length is the step that moves the
// search forward.
std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
    ++count;
  return count;
}

// The relay refusing the upgrade, each way the voice tells apart.
TEST_F(VoiceEndToEndTest, AnUpgradeRefusedWith401IsTriedOnceMoreWithAFreshToken) {
  // The script is read one entry per upgrade request: the first try is refused, the second gets
  // the 101 that opens the socket.
  ASSERT_NO_FATAL_FAILURE(
      start({{"upgrades", RelayJson::array({RelayJson{{"status", 401}}, RelayJson{{"status", 101}}})}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  // GTEST_SKIP returns from start_voice() alone, and ASSERT_NO_FATAL_FAILURE lets a skip through,
  // so without this check the body would go on with no voice running.
  if (IsSkipped()) return;
  // A first message on connection 0 proves that an upgrade went through. Refused upgrades show up
  // under `upgrades` but take no index among the connections, so the socket opened by the second
  // try is still number 0.
  const nlohmann::json live = live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  ASSERT_EQ(live["upgrades"].size(), 2u);
  EXPECT_EQ(live["upgrades"][0]["headers"].value("authorization", ""),
            std::string("Bearer ") + LiveVoiceApp::kFirstToken);
  EXPECT_EQ(live["upgrades"][1]["headers"].value("authorization", ""),
            std::string("Bearer ") + LiveVoiceApp::kSecondToken);
  EXPECT_EQ(app.fake.requests_to("POST", "/v1/auth/refresh").size(), 2u) << "the second try forced a refresh";
  EXPECT_TRUE(app.events_named("lumo://voice-stopped").empty());
}

TEST_F(VoiceEndToEndTest, TwoRefusalsWith401StopTheVoiceAsSignedOutWithoutAThirdTry) {
  // One entry is enough for two refusals: the last entry goes on answering when the script has run
  // out, so a third try would meet a 401 too and show in the count below.
  ASSERT_NO_FATAL_FAILURE(start({{"upgrades", RelayJson::array({RelayJson{{"status", 401}}})}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  const std::optional<RelayJson> stopped = app.wait_for_event("lumo://voice-stopped");
  ASSERT_TRUE(stopped);
  // ordered_json keeps an object as a list of pairs and compares it in that order, so the expected
  // payload has to name `reason` before `message`, as the app writes it.
  EXPECT_EQ(*stopped, RelayJson({{"reason", "signed_out"}, {"message", "Sign in to use voice."}}));
  EXPECT_TRUE(app.wait_for_event(
      "lumo://voice-down", [](const RelayJson& payload) { return payload == "Sign in to use voice."; }));
  // A stopped voice is not tried again: the fake sees nothing more while the app reads its events.
  app.wait_until([] { return false; }, 1500ms);
  EXPECT_EQ(app.fake.live()["upgrades"].size(), 2u);
  EXPECT_TRUE(logged("stopped by Lumo's server: SignedOut"));
}

TEST_F(VoiceEndToEndTest, AnUnmarkedRefusalIsABlockedNetworkAndTheVoiceIsBackOnceItIsLetThrough) {
  // `mark` set to false is what makes this refusal a foreign one. The status alone doesn't decide
  // it: the 503 of the next test carries the mark and is retried as an ordinary failure.
  const RelayJson blocked = {
      {"status", 403},
      {"mark", false},
      {"headers", {{"Server", "Zscaler/6.2"}}},
      {"text", "<html><title>Blocked</title>Access denied by your organisation</html>"}};
  ASSERT_NO_FATAL_FAILURE(start({{"upgrades", RelayJson::array({blocked, RelayJson{{"status", 101}}})}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  EXPECT_TRUE(app.wait_for_event("lumo://voice-blocked", [](const RelayJson& payload) {
    return payload == RelayJson{{"on", true}};
  }));
  live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  // The notice and its withdrawal share one event name, so the payload has to be matched: waiting
  // for the name alone could be met by the earlier `on: true`.
  EXPECT_TRUE(app.wait_for_event("lumo://voice-blocked", [](const RelayJson& payload) {
    return payload == RelayJson{{"on", false}};
  }));
  // The log line gives the Server header in lower case and without the version behind the slash,
  // so a change to how the header is shortened breaks this text.
  EXPECT_TRUE(logged(sid +
                     " the upgrade was refused WITHOUT Lumo's mark: 403 (server Some(\"zscaler\"), gateway "
                     "Some(\"zscaler\")) — the network blocks the voice"))
      << app.lumo_err();
  EXPECT_TRUE(logged(
      "[gemini] the network blocks the voice — Lumo's server answers, the voice's connection is refused"));
  EXPECT_TRUE(logged("(blocked)")) << "the back line";
  EXPECT_TRUE(app.events_named("lumo://voice-error").empty()) << "a blocked voice has its own notice";
}

TEST_F(VoiceEndToEndTest, ARefusalWithTheServersMarkIsRetriedWithTheReachText) {
  // The first entry leaves `mark` out, which keeps Lumo's mark on the refusal. The second names no
  // status, and its upgrade is accepted after 800 ms.
  ASSERT_NO_FATAL_FAILURE(
      start({{"upgrades", RelayJson::array({RelayJson{{"status", 503}, {"json", {{"message", "busy"}}}},
                                            RelayJson{{"delay_ms", 800}}})}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  EXPECT_TRUE(app.wait_for_event("lumo://voice-error", [](const RelayJson& payload) {
    return payload == "Voice can't reach Lumo — retrying…";
  }));
  // The second, slow upgrade still opens the connection.
  live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  // Checked after the connection is up, when the whole stretch of retrying is over, so a wrong
  // notice from any moment of it would be in the list.
  EXPECT_TRUE(app.events_named("lumo://voice-blocked").empty());
  EXPECT_TRUE(app.events_named("lumo://voice-offline").empty());
}

// Each close code as the lifecycle meets it, one connection after the other.
TEST_F(VoiceEndToEndTest, EachCloseCodeIsMetWithItsTextAndWaitAndASetupRefusalStopsTheVoice) {
  // Builds a session that accepts the set-up and closes straight afterwards with the given code
  // and reason. Without the `setup_complete` step in front, every code would look like a refused
  // set-up.
  const auto closing = [](std::optional<int> code, const std::string& reason) {
    RelayJson close = {{"close", code ? RelayJson(*code) : RelayJson()}, {"reason", reason}};
    return RelayJson{
        {"on_setup",
         RelayJson::array({RelayJson::array({RelayJson{{"setup_complete", RelayJson::object()}}, close})})}};
  };
  // Every connection ends right after its set-up, so each counts for the back-off: the third in a
  // row waits a minute.
  const RelayJson sessions =
      RelayJson::array({closing(1011, "Internal error occurred"), closing(4503, "unavailable"),
                        closing(1008, "GoAway: the session ends"), closing(4400, "bad setup")});
  ASSERT_NO_FATAL_FAILURE(start({{"sessions", sessions}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  // The limit has to cover the minute's wait before the fourth connection as well as the shorter
  // waits before it; only that last connection brings the 4400 that stops the voice.
  const std::optional<RelayJson> stopped = app.wait_for_event("lumo://voice-stopped", {}, 100s);
  ASSERT_TRUE(stopped) << app.fake.live().dump();
  // The relay's close reason is passed on: "bad setup" stands in brackets at the end of the user's
  // message and again in the log line checked below.
  EXPECT_EQ(*stopped, RelayJson({{"reason", "setup_refused"},
                                 {"message", "Voice couldn't start — update Lumo. (bad setup)"}}));
  // The whole list is compared, so it also proves that neither 1008 nor 4400 added an error of its
  // own; 4400 is told through the stop event instead.
  EXPECT_EQ(
      app.events_named("lumo://voice-error"),
      std::vector<RelayJson>({"Voice dropped — reconnecting…", "Voice is unavailable right now — retrying…"}))
      << "1011 and 4503 are failures; 1008 with goAway ends in order";
  // A condition that is never true turns the wait into a fixed second, in which a fifth connection
  // would have time to appear.
  app.wait_until([] { return false; }, 1s);
  EXPECT_EQ(connection_count(app.fake.live()), 4u) << "a refused set-up is not tried again";
  EXPECT_TRUE(logged("stopped by Lumo's server: SetupRefused(\"bad setup\")")) << app.lumo_err();
}

TEST_F(VoiceEndToEndTest, AGoAwayEndsTheConnectionAtAQuietMomentAndTheNextResumesWithTheNewestHandle) {
  // Two handles arrive before the go-away, so a voice that kept the first one would resume with
  // "handle-1" and be caught below. The script holds no close, which leaves ending the socket to
  // the voice.
  const RelayJson first = {
      {"on_setup",
       RelayJson::array({RelayJson::array(
           {RelayJson{{"setup_complete", RelayJson::object()}}, RelayJson{{"resumption", "handle-1"}},
            RelayJson{{"resumption", "handle-2"}}, RelayJson{{"go_away", "20s"}}})})}};
  ASSERT_NO_FATAL_FAILURE(start({{"sessions", RelayJson::array({first, RelayJson::object()})}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  const nlohmann::json live = live_until([](const nlohmann::json& seen) { return !kinds(seen, 1).empty(); });
  EXPECT_EQ(connection(live, 0)["closed"].value("by", ""), "client")
      << "the voice ended the first socket itself";
  const RelayJson setup = RelayJson::parse(connection(live, 1)["messages"][0].value("text", "{}"));
  // A fresh set-up sends an empty `sessionResumption` and a `historyConfig` that announces the
  // conversation. A resumed one carries the handle and leaves the announcement out.
  EXPECT_EQ(setup["setup"]["sessionResumption"], RelayJson({{"handle", "handle-2"}}));
  EXPECT_FALSE(setup["setup"].contains("historyConfig"));
  // `live` was taken as soon as the second connection had its first message, so a conversation
  // sent after the set-up could be missing from it. The pause and the new reading below give it
  // time to show.
  app.wait_until([] { return false; }, 500ms);
  EXPECT_EQ(count_of(kinds(app.fake.live(), 1), "clientContent"), 0u) << "a resumed session has its history";
  EXPECT_TRUE(app.events_named("lumo://voice-error").empty());
}

TEST_F(VoiceEndToEndTest, ARelayThatGoesSilentIsNeitherHammeredNorHeldPastTheStop) {
  const RelayJson session = {
      {"on_setup", RelayJson::array({RelayJson::array(
                       {RelayJson{{"setup_complete", RelayJson::object()}}, RelayJson{{"hang", true}}})})}};
  ASSERT_NO_FATAL_FAILURE(start({{"sessions", RelayJson::array({session})}}));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  // The phrase must not be played before the microphone is open, or its beginning would be lost
  // and the turn might not come about.
  ASSERT_NO_FATAL_FAILURE(wait_for_microphone());
  testing::TestSpeech speech;
  ASSIGN_OR_FAIL(auto phrase, speech.speech("Are you still there?", 16000));
  ASSIGN_OR_FAIL(auto padded, speech.padded(phrase, 0.5, 1.5));
  ASSERT_THAT(s_server->play_into_mic(padded), testing::IsOk());
  // The set-up turns the model's own speech detection off, so the end of the turn is marked by the
  // voice itself. From here on the relay owes a reply that does not come.
  live_until([](const nlohmann::json& seen) { return count_of(kinds(seen, 0), "activityEnd") == 1; });
  // Waiting for the reply: one socket, no new ones, no retries.
  app.wait_until([] { return false; }, 2s);
  nlohmann::json live = app.fake.live();
  EXPECT_EQ(connection_count(live), 1u);
  EXPECT_TRUE(connection(live, 0).value("open", false));
  // The stop ends the waiting connection.
  app.call("gemini_stop", RelayJson::object());
  // The default is true here and false in the check before the stop, so a record without the
  // `open` field passes neither of them by accident.
  live = live_until([](const nlohmann::json& seen) { return !connection(seen, 0).value("open", true); });
  EXPECT_EQ(connection_count(live), 1u);
}

TEST_F(VoiceEndToEndTest, TheNetworkGoneAndBackMarksTheVoiceOfflineAndBringsItBackWithoutSpinning) {
  ASSERT_NO_FATAL_FAILURE(start(RelayJson::object()));
  ASSERT_NO_FATAL_FAILURE(start_voice());
  if (IsSkipped()) return;
  live_until([](const nlohmann::json& seen) { return !kinds(seen, 0).empty(); });
  // With the waits named below, the try about 0.5 s after the drop falls inside the 1.5 s outage,
  // and the next, some 2 s later, finds the relay back.
  app.fake.go_down(1500ms);
  EXPECT_TRUE(app.wait_for_event("lumo://voice-offline", [](const RelayJson& payload) {
    return payload == RelayJson{{"on", true}};
  }));
  const nlohmann::json live = live_until(
      [](const nlohmann::json& seen) { return connection_count(seen) >= 2 && !kinds(seen, 1).empty(); });
  EXPECT_TRUE(app.wait_for_event("lumo://voice-offline", [](const RelayJson& payload) {
    return payload == RelayJson{{"on", false}};
  }));
  EXPECT_TRUE(logged("[gemini] can't reach Lumo's server — waiting for the internet"));
  EXPECT_TRUE(logged("(offline)")) << "the back line: " << app.lumo_err();
  // Several tries may fail in one outage, but the line belongs to the change to offline and not to
  // the single try.
  EXPECT_EQ(occurrences(app.lumo_err(), "[gemini] can't reach Lumo's server"), 1u) << "told once per stretch";
  // The waits grow (0.5 s after the drop, then 2 s offline): a few tries while it was gone, no spin.
  EXPECT_LE(occurrences(app.lumo_err(), " connection ended ("), 4u) << app.lumo_err();
  // Tries made while the relay was down never reached it, so its record holds just the first
  // upgrade and the one that brought the voice back.
  EXPECT_EQ(live["upgrades"].size(), 2u);
}

}  // namespace
}  // namespace lumo::app::voice_end_to_end_test
