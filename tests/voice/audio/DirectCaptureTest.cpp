/*
 * Covers capture through the system's own echo canceller: the decision for or against it, the line
 * that reports it, and the life of the capture thread. direct_open decides first and opens a
 * stream only if that isn't a refusal; the mic it returns then takes requests and passes packets
 * to its sink. Packets and failures arrive from another thread, so the tests poll with eventually
 * and lock what the sink writes. A stream that stops by itself is announced through the shared
 * lost flag.
 */
#include "voice/audio/DirectCapture.h"

#include "MicRig.h"
#include "Matchers.h"
#include "voice/audio/MicOpen.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace lumo::voice::audio {
namespace {

TEST(DirectCapture, TheOpenPolicyTakesTheSystemCancellerOrSaysWhyNot) {
  struct Row {
    const char* what;
    bool canceller;
    bool raw;
    std::optional<std::uint32_t> build;
    std::optional<std::uint8_t> earlier;
    std::uint8_t category;
    // Set only in the rows of category 2, where the open is turned down. RAW, category 1, goes
    // ahead although the source has no canceller.
    std::optional<std::string> refusal;
    std::uint8_t decision;
  };
  const Row rows[] = {
      {"the echo-cancel source", true, false, std::nullopt, std::nullopt, 0, std::nullopt, 0},
      {"a plain source", false, false, std::nullopt, std::nullopt, 2,
       "no effects list; RAW not supported - Default processing", 2},
      {"a plain source with RAW", false, true, std::nullopt, std::nullopt, 1, std::nullopt, 1},
      {"refused before", true, false, std::nullopt, 2, 2,
       "decided at an earlier open; RAW not supported - Default processing", 2},
      {"an old build", false, false, 19045, std::nullopt, 2,
       "Windows build 19045 can't confirm it; RAW not supported - Default processing", 2},
  };
  for (const Row& row : rows) {
    DirectDecisions decisions;
    DirectOpenFacts facts{"Src", std::string("Spk"), std::nullopt, row.build, row.raw, row.canceller};
    // Stored under lower-case ids while the facts say Src and Spk, so it is found only if the key
    // ignores letter case. The earlier answer then wins over the canceller this source does have.
    if (row.earlier) decisions.remember("src|spk|", *row.earlier);
    DirectChoice choice = choose_direct_open(facts, decisions);
    EXPECT_EQ(choice.refusal, row.refusal) << row.what;
    EXPECT_EQ(choice.report.category, row.category) << row.what;
    EXPECT_EQ(choice.report.decided_earlier, row.earlier.has_value()) << row.what;
    EXPECT_EQ(decisions.find("src|spk|"), row.decision) << row.what;
  }
  // The speaker counts as the communications default whatever its letter case.
  DirectDecisions decisions;
  DirectChoice choice = choose_direct_open({"src", std::string("SPK"), std::string("spk"), std::nullopt, false, true}, decisions);
  EXPECT_TRUE(choice.report.speaker_is_comm_default);
}

TEST(DirectCapture, TheReportLineNamesEveryFact) {
  DirectOpenReport report;
  report.category = 1;
  report.effects_listed = true;
  report.effects_on = {"NS", "AGC"};
  report.reference = 0;
  report.speaker_is_comm_default = true;
  report.raw_supported = true;
  report.sample_rate = 16000;
  report.channels = 2;
  report.period_ms = 10.04;
  report.decided_earlier = true;
  report.note = "no AEC effect on";
  EXPECT_EQ(direct_report_line(report),
            "category Other (RAW) · AEC not on · effects on [NS, AGC] · render endpoint couldn't be set (Lumo's "
            "speaker is the communications default) · RAW supported true · ducking opt-out false · system_aec false · "
            "16000 Hz · 2 ch · period 10.0 ms · decided earlier (cached) · not the system AEC: no AEC effect on");
}

// The mic under test shares lost and raises it from its own thread. needs is built from rig's
// members, so it has to come after rig.
struct DirectRig {
  testing::MicRig rig;
  std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
  DirectOpenNeeds needs{rig.audio, rig.clock, rig.log, rig.wake, rig.decisions};
  platform::AudioDevice device{"ec", "Echo-Cancel Source", "", platform::AudioDirection::Capture};

  DirectRig() {
    rig.audio.add_mic("ec", "Echo-Cancel Source", {16000, 2, platform::SampleFormat::I16, 160});
    // Without this mark the open is refused, since the source doesn't offer RAW either.
    rig.audio.set_system_canceller("ec", true);
  }
};

using testing::eventually;

TEST(DirectCapture, TheThreadAnswersItsRequestsAndDeliversMonoPackets) {
  DirectRig d;
  ASSIGN_OR_FAIL(std::unique_ptr<DirectMic> mic, direct_open(d.needs, d.device, std::string(""), d.lost));
  EXPECT_EQ(mic->report().category, 0);
  EXPECT_EQ(mic->report().sample_rate, 16000U);
  EXPECT_EQ(mic->report().channels, 2);

  std::mutex mutex;
  std::vector<MicPacket> packets;
  ASSERT_THAT(mic->set_sink([&](MicPacket&& packet) {
    std::lock_guard lock(mutex);
    packets.push_back(std::move(packet));
  }),
              testing::IsOk());
  EXPECT_THAT(mic->start(), testing::IsOk());
  EXPECT_THAT(mic->start(), testing::IsOk());
  EXPECT_EQ(d.rig.audio.last_stream()->plays, 1) << "a second Start starts nothing";
  EXPECT_THAT(mic->set_speaker(""), testing::HasValue(true));

  // Two interleaved stereo frames. 16384 is 0.5 of full scale, so the first averages 0.5 and -0.5
  // to 0.0, and the second averages 0.5 and 0.5 to 0.5.
  d.rig.audio.last_stream()->deliver({16384, -16384, 16384, 16384}, 0);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return packets.size() == 1;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(packets[0].samples, (std::vector<float>{0.0F, 0.5F}));
    EXPECT_FALSE(packets[0].timed) << "no time from the layer";
    EXPECT_EQ(packets[0].time_ns, kUnknownTime);
  }

  EXPECT_THAT(mic->stop(), testing::IsOk());
  EXPECT_THAT(mic->stop(), testing::IsOk());
  EXPECT_EQ(d.rig.audio.last_stream()->pauses, 2);

  // The canceller gone: Start refuses and the decisions are forgotten.
  d.rig.audio.set_system_canceller("ec", false);
  EXPECT_THAT(mic->start(), testing::FailsWith("The system's echo canceller is off now"));
  EXPECT_TRUE(mic->aec_off());
  // The open had remembered its choice under this key; with the entry gone, the next open has to
  // decide again from the current facts.
  EXPECT_FALSE(d.rig.decisions.find("ec||"));
  EXPECT_THAT(mic->set_speaker("spk"), testing::HasValue(false));

  // Closing lets the stream go while the mutex and packets the sink refers to still exist;
  // declared after mic, they are destroyed before it.
  mic->close();
  EXPECT_THAT(mic->start(), testing::FailsWith("closed"));
  EXPECT_FALSE(d.rig.audio.last_stream()->alive);
}

TEST(DirectCapture, ALostStreamOrAFailingConsumerTellsThePipeline) {
  DirectRig d;
  ASSIGN_OR_FAIL(std::unique_ptr<DirectMic> mic, direct_open(d.needs, d.device, std::nullopt, d.lost));
  ASSERT_THAT(mic->set_sink([](MicPacket&&) { throw std::runtime_error("broken chain"); }), testing::IsOk());
  ASSERT_THAT(mic->start(), testing::IsOk());
  d.rig.audio.last_stream()->deliver({1, 1}, 5);
  // The log line and the stopped stream are checked after this without another wait, so the thread
  // must have done both before it raises the flag.
  ASSERT_TRUE(eventually([&] { return d.lost->load(); }));
  EXPECT_TRUE(d.rig.logged("[voice] the WASAPI mic stream stopped: the mic chain panicked"));
  EXPECT_FALSE(d.rig.audio.last_stream()->playing);

  // Lowered first, or the next wait would end at once on the earlier failure. The same mic can be
  // started again after such a stop.
  d.lost->store(false);
  ASSERT_THAT(mic->start(), testing::IsOk());
  d.rig.audio.last_stream()->fail(platform::StreamErrorKind::DeviceLost, "unplugged");
  ASSERT_TRUE(eventually([&] { return d.lost->load(); }));
  EXPECT_TRUE(d.rig.logged("[voice] the WASAPI mic stream stopped: unplugged"));
}

TEST(DirectCapture, AnOpenThatTakesLongerThan5SecondsIsGivenUp) {
  DirectRig d;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  d.rig.audio.before_config = [released] { released.wait(); };
  // The async policy matters: a deferred task would never become ready in the loop below, because
  // wait_for doesn't run it.
  auto opening = std::async(std::launch::async, [&] { return direct_open(d.needs, d.device, std::nullopt, d.lost); });
  // The limit is counted on the fake clock, which moves only here: at 100 ms a turn, 5 s take
  // about 50 turns.
  while (opening.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    d.rig.clock.advance(std::chrono::milliseconds(100));
  EXPECT_THAT(opening.get(), testing::FailsWith("the WASAPI open didn't answer in 5 s"));

  // The late thread finds nobody to answer and lets its stream go.
  release.set_value();
  // The stream can be null until the released thread has opened it. Waiting also keeps the rig in
  // place until that thread has dropped its stream.
  ASSERT_TRUE(eventually([&] {
    auto stream = d.rig.audio.last_stream();
    return stream && !stream->alive;
  }));
}

TEST(DirectCapture, ARefusedOpenEndsTheThreadWithItsText) {
  DirectRig d;
  d.rig.audio.set_system_canceller("ec", false);
  auto mic = direct_open(d.needs, d.device, std::nullopt, d.lost);
  EXPECT_THAT(mic, testing::FailsWith("no effects list; RAW not supported - Default processing"));
  // The refusal rests on the facts about the device, before a stream is opened.
  EXPECT_EQ(d.rig.audio.streams_opened(), 0U);
}

}  // namespace
}  // namespace lumo::voice::audio
