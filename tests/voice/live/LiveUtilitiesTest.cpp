/*
 * Checks the live voice's small helpers on values built in place, with no socket, clock or audio.
 * Each test stands alone and covers one helper: picking the user's lines from notes, reading the
 * audio member, turning a reply's timing into properties, and matching a spoken name to a list.
 * Two of the helpers keep state between calls, so there the order of the calls is part of what is
 * checked.
 */
#include "voice/live/LiveUtilities.h"

#include "voice/live/VoiceContext.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

TEST(LiveUtilitiesTest, TheUserLinesComeNewestFirst) {
  // The last note gives "c", "User:c" adds no second one, Lumo's line is passed over and "a" comes
  // last. An exhausted list stays empty however often it is asked.
  const std::vector<std::string> notes = {"User: a", "Lumo: b", "User:c", "User: c"};
  LastUserLines lines = last_user_lines(notes);
  EXPECT_EQ(lines.next(), "c");
  EXPECT_EQ(lines.next(), "a");
  EXPECT_EQ(lines.next(), std::nullopt);
  EXPECT_EQ(lines.next(), std::nullopt);
}

TEST(LiveUtilitiesTest, OnlyAFalseAudioMemberSaysNoAudio) {
  EXPECT_TRUE(audio_member_false(Json{{"audio", false}}));
  EXPECT_FALSE(audio_member_false(Json{{"audio", "false"}}));
  EXPECT_FALSE(audio_member_false(Json{{"audio", nullptr}}));
  EXPECT_FALSE(audio_member_false(Json::object()));
  EXPECT_FALSE(audio_member_false(Json::array({false})));
}

TEST(LiveUtilitiesTest, AReplysPropertiesAreTakenOnce) {
  ReplyTiming timing;
  timing.start_ms = 1000;
  timing.first_audio_ms = 1400;
  timing.last_audio_ms = 1300;  // the clock went back: 0
  timing.audio_bytes = 48000;
  // The reply is measured from its first audio: 1300 - 1400 is negative and becomes 0. 48000 bytes
  // make 1.0 s.
  EXPECT_EQ(reply_timing_props(timing, true, false), (Json{{"audio", true},
                                                           {"first_audio_ms", 400},
                                                           {"reply_ms", 0},
                                                           {"audio_s", 1.0},
                                                           {"interrupted", true},
                                                           {"relay", false}}));
  // The first call marked the timing as taken, so the same arguments now give nothing.
  EXPECT_EQ(reply_timing_props(timing, true, false), std::nullopt);

  ReplyTiming silent;
  silent.start_ms = 5;
  silent.audio_bytes = 12000;  // 0.25 s
  // Times that were never set come out as null, not 0, and 0.25 s is rounded to 0.3.
  EXPECT_EQ(reply_timing_props(silent, false, true), (Json{{"audio", false},
                                                           {"first_audio_ms", nullptr},
                                                           {"reply_ms", nullptr},
                                                           {"audio_s", 0.3},
                                                           {"interrupted", false},
                                                           {"relay", true}}));
}

TEST(LiveUtilitiesTest, ASpokenNameMatchesAListedOne) {
  using Kind = ListedName::Kind;
  const std::vector<std::string> listed = {"Beta", "ALPHA", "unnamed"};
  EXPECT_EQ(match_listed_name(listed, std::nullopt).kind, Kind::Absent);
  // The word is trimmed and compared without case, and it wins over the list, although "unnamed"
  // is listed too.
  EXPECT_EQ(match_listed_name(listed, std::string("  UNNAMED ")).kind, Kind::Unnamed);
  EXPECT_EQ(match_listed_name(listed, std::string("alpha")), (ListedName{Kind::Found, "ALPHA"}));
  EXPECT_EQ(match_listed_name(listed, std::string("gamma")).kind, Kind::NotFound);
}

}  // namespace
}  // namespace lumo::voice::live
