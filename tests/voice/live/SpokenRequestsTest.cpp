/*
 * Exercises what a spoken request passes through around its sending: the in-flight table that
 * lists the requests still running per chat, the answers and state notes the voice model reads,
 * the check whether a chat is busy, and the screenshot shown to the voice. A request is registered
 * under a chat's key and later finished by the id it got, and the texts still registered are the
 * kind of list the state note quotes. Screenshots go through an injected converter, so the tests
 * can count conversions and make them fail without a real encoder.
 */
#include "voice/live/SpokenRequests.h"

#include "../../platform/TurnTestSupport.h"
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/Analytics.h"
#include "platform/TurnRegistry.h"
#include "workspace/SetupTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace lumo::voice::live {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using lumo::testing::CaptureLogger;
using lumo::testing::TempDir;

// One counter serves all keys: the router's request takes id 2 between the two of sid-1. A lookup
// returns only the texts under its own key, oldest first.
TEST(SpokenRequestsTest, RequestsInFlightKeepTheirOrderAndIds) {
  InflightVoiceRequests requests;
  EXPECT_EQ(requests.register_inflight_voice_request("sid-1", "fix the build"), 1u);
  EXPECT_EQ(requests.register_inflight_voice_request("router", "what runs"), 2u);
  EXPECT_EQ(requests.register_inflight_voice_request("sid-1", "then deploy"), 3u);
  EXPECT_THAT(requests.inflight_voice_requests("sid-1"), ElementsAre("fix the build", "then deploy"));
  // Keys are compared byte for byte, with no trimming and no folding of case.
  EXPECT_THAT(requests.inflight_voice_requests("SID-1"), IsEmpty());
  EXPECT_THAT(requests.inflight_voice_requests(" sid-1"), IsEmpty());
  // Finishing an id that was never handed out is ignored; id 1 then removes only its own entry and
  // leaves the later request in place.
  requests.finish_inflight_voice_request(9);
  requests.finish_inflight_voice_request(1);
  EXPECT_THAT(requests.inflight_voice_requests("sid-1"), ElementsAre("then deploy"));
  EXPECT_EQ(requests.register_inflight_voice_request("sid-1", "again"), 4u);  // ids are never reused

  // Registrations from several threads get distinct ids.
  std::vector<std::thread> threads;
  // The four threads share the one object without a lock of their own, so the table has to do its
  // own locking.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) requests.register_inflight_voice_request("many", "x");
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(requests.inflight_voice_requests("many").size(), 400u);
  // Four ids were given before the threads and 400 by them, so the next is 405. A lost or doubled
  // increment would show here.
  EXPECT_EQ(requests.register_inflight_voice_request("sid-1", "last"), 405u);
}

// Comparing the dumped text also pins the order of the keys, which a comparison of JSON values
// need not do. The boolean turns "it went to" into "has started", and a given language replaces
// "the language they are speaking".
TEST(SpokenRequestsTest, AnswersAndStateNotes) {
  const auto sent = sent_answer("api › main", false, std::nullopt);
  EXPECT_EQ(sent.dump(),
            R"({"result":"sent","chat":"api › main","speak":"Tell the user in the language they are speaking, in ONE short sentence, that it went to api › main — keep the chat's name as it is; add nothing.","note":"You have NO result yet; results arrive only as a message from Lumo."})");
  EXPECT_EQ(sent_answer("api", true, "German")["speak"],
            "Tell the user in German, in ONE short sentence, that api has started — keep the chat's name as it is; add "
            "nothing.");
  const auto review = in_review_answer("api", std::nullopt);
  EXPECT_EQ(review["result"], "in_review_not_sent");
  EXPECT_EQ(review["speak"],
            "Tell the user in the language they are speaking, in ONE short sentence, that it is in Review, for api — "
            "keep the chat's name as it is; add nothing.");

  // Requests in flight take precedence over the note that nothing was sent. The 200-character text
  // is cut to 159 characters plus the ellipsis, 160 in all.
  EXPECT_EQ(nothing_sent_note({std::string(200, 'a'), "b"}, false, false, true),
            "(Lumo state, not from the user: the agent is still working on \"" + std::string(159, 'a') +
                "…\", \"b\" — no result yet. A new request still goes now with send_claude; an answer to the agent's "
                "question goes with answer_ask.)");
  EXPECT_EQ(nothing_sent_note({"b"}, true, false, false),
            "(Lumo state, not from the user: the agent is still working on \"b\" — no result yet.)");
  // With nothing in flight the first two flags decide: only true followed by false gives a note
  // here. Setting the second, or clearing the first, gives none.
  EXPECT_EQ(nothing_sent_note({}, true, false, true),
            "(Lumo state, not from the user: nothing has been sent to the agent yet. If the user wants this done, "
            "call send_claude now; never say it's done.)");
  EXPECT_EQ(nothing_sent_note({}, true, true, true), std::nullopt);
  EXPECT_EQ(nothing_sent_note({}, false, false, true), std::nullopt);
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// later step reads it.
void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SpokenRequestsTest, AChatWorksForTheVoiceWhileATurnRunsThereAndNoSetUpHoldsIt) {
  lumo::testing::FakeClock clock;
  lumo::testing::TurnWorld world{clock};
  const platform::TurnClaim turn = world.claims.claim_chat_turn("turn", std::chrono::seconds(1));
  const platform::TurnClaim both = world.claims.claim_chat_turn("both", std::chrono::seconds(1));
  platform::NoAnalytics setup_analytics;
  workspace::SetupTable setups{setup_analytics};
  setups.begin("both", std::nullopt);
  setups.begin("setup", std::nullopt);
  struct Row {
    const char* sid;
    const workspace::SetupTable* setups;
    platform::TurnState state;
  };
  // "both" has a running turn and a set-up. The two rows for it differ only in the table passed:
  // with it the answer is NotRunning, while a null table skips the set-up check and the turn shows
  // through as Unsteerable.
  const Row rows[] = {
      {"turn", &setups, platform::TurnState::Unsteerable},
      // A set-up in progress wins over the turn.
      {"both", &setups, platform::TurnState::NotRunning},
      {"both", nullptr, platform::TurnState::Unsteerable},
      {"setup", &setups, platform::TurnState::NotRunning},
      {"idle", &setups, platform::TurnState::NotRunning},
  };
  for (const Row& row : rows)
    EXPECT_EQ(chat_busy_for_voice(row.setups, world.turns, row.sid), row.state)
        << row.sid << (row.setups ? "" : " without set-ups");
}

TEST(SpokenRequestsTest, TheScreenshotsImageIsItsJpegOrTheFileItself) {
  TempDir dir;
  CaptureLogger log;
  int conversions = 0;
  // The written bytes name their source, which proves that the returned image was read from the
  // converted file and not from the PNG.
  const ScreenshotToJpeg convert = [&](const std::filesystem::path& png, const std::filesystem::path& jpg) -> Result<void> {
    ++conversions;
    write(jpg, "JPEG of " + png.filename().string());
    return {};
  };
  write(dir / "shot.png", "PNG");
  auto image = voice_image_for_screenshot(dir / "shot.png", dir.path(), convert, log);
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, std::make_pair(std::string("image/jpeg"), std::string("JPEG of shot.png")));
  EXPECT_TRUE(std::filesystem::exists(dir / "shot.voice.jpg"));
  // Made once, then used again.
  EXPECT_TRUE(voice_image_for_screenshot(dir / "shot.png", dir.path(), convert, log));
  // The second call finds shot.voice.jpg on disk and returns it without converting again.
  EXPECT_EQ(conversions, 1);

  // The suffix test is exact: a capital ".PNG" stays in the name; a failed conversion falls back
  // to the screenshot itself, typed by its suffix in any case.
  const ScreenshotToJpeg failing = [&](const std::filesystem::path&, const std::filesystem::path& jpg) -> Result<void> {
    // Leaves a partial file behind before failing. It has to be removed, because an existing
    // .voice.jpg is reused and the next call would take "half" for a finished image.
    write(jpg, "half");
    return Error("The PNG could not be decoded.");
  };
  write(dir / "big.PNG", "PNG2");
  image = voice_image_for_screenshot(dir / "big.PNG", dir.path(), failing, log);
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, std::make_pair(std::string("image/png"), std::string("PNG2")));
  EXPECT_FALSE(std::filesystem::exists(dir / "big.PNG.voice.jpg"));
  EXPECT_THAT(log.lines(), ElementsAre("[gemini] voice image: The PNG could not be decoded."));
  // With the screenshot itself missing there is nothing to fall back to, so the result is empty.
  EXPECT_FALSE(voice_image_for_screenshot(dir / "gone.png", dir.path(), failing, log));
}

// A saved history names its screenshots by path: one that leads out of the project's screenshots
// folder (a path elsewhere, a "..", a link inside pointing out) is never read or shown.
TEST(SpokenRequestsTest, OnlyTheProjectsOwnScreenshotsAreShown) {
  TempDir dir;
  CaptureLogger log;
  std::filesystem::create_directories(dir / "shots");
  write(dir / "secret.png", "PRIVATE");
  write(dir / "shots" / "own.png", "OWN");
  // The link's path lies inside the folder and only its target lies outside, so comparing the path
  // as written would not be enough.
  std::filesystem::create_symlink(dir / "secret.png", dir / "shots" / "link.png");
  int conversions = 0;
  const ScreenshotToJpeg convert = [&](const std::filesystem::path&, const std::filesystem::path&) -> Result<void> {
    ++conversions;
    return Error("no encoder here");
  };
  for (const std::filesystem::path& outside :
       {dir / "secret.png", dir / "shots" / ".." / "secret.png", dir / "shots" / "link.png"})
    EXPECT_FALSE(voice_image_for_screenshot(outside, dir / "shots", convert, log)) << outside;
  // The refusal comes before the converter is called; otherwise the outside file would already
  // have been opened for conversion.
  EXPECT_EQ(conversions, 0);
  EXPECT_EQ(log.lines().size(), 3u);
  // The same failing converter is used for a file that does belong to the folder. It falls back to
  // the PNG's bytes, which shows that the three refusals above came from the location and not from
  // the failed conversion.
  const auto own = voice_image_for_screenshot(dir / "shots" / "own.png", dir / "shots", convert, log);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->second, "OWN");
}

TEST(SpokenRequestTexts, EachTextIsQuotedAndClippedTo160Characters) {
  const std::vector<std::string> texts = {std::string(200, 'a'), "short", std::string(160, 'b')};
  // The texts are appended, so what the vector already holds must survive.
  std::vector<std::string> out = {"kept"};
  quoted_clipped_texts(texts, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], "kept");
  // The limit counts characters, not bytes: 159 letters and the ellipsis make 160 characters but
  // 162 bytes in UTF-8. Exactly 160 letters stay uncut.
  EXPECT_EQ(out[1], "\"" + std::string(159, 'a') + "\u2026\"");
  EXPECT_EQ(out[2], "\"short\"");
  EXPECT_EQ(out[3], "\"" + std::string(160, 'b') + "\"");
}

}  // namespace
}  // namespace lumo::voice::live
