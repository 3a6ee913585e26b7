#include "voice/audio/MicWorker.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "base/Base64.h"
#include "platform/DataFolder.h"
#include "voice/audio/TalkSlot.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "platform/AudioDevices.h"
#include "voice/audio/CancellerStore.h"
#include "voice/audio/EchoPath.h"
#include "voice/audio/EchoReference.h"
#include "voice/audio/GateRecords.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/audio/MicRoute.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

namespace lumo::voice::audio {
namespace {

using live::VoiceOutbound;

class WorkerRecordSink final : public GateRecordSink {
 public:
  void voice_diag_event(std::string_view name, nlohmann::ordered_json properties) override {
    names.emplace_back(name);
    (void)properties;  // the records' contents are the gate's to test
  }
  void report_gate_close(TurnStats, std::string_view reason, std::uint8_t) override { closes.emplace_back(reason); }
  std::vector<std::string> names;
  std::vector<std::string> closes;
};

// 10 ms at 48 kHz: a 300 Hz tone well above the energy gate, or silence.
std::vector<float> block_samples(bool speech, std::size_t first_sample) {
  std::vector<float> samples(480, 0.0f);
  if (speech)
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 300.0 * double(first_sample + i) / 48000.0));
  return samples;
}

// A device layer with no devices: the canceller store asks it only for endpoint properties.
class NoDeviceAudio final : public platform::AudioSystem {
 public:
  std::string_view short_name() const override { return "none"; }
  Result<std::vector<platform::AudioDevice>> devices(platform::AudioDirection) override { return {}; }
  std::optional<platform::AudioDevice> default_device(platform::AudioDirection) override { return {}; }
  Result<platform::StreamConfig> default_config(const platform::AudioDevice&) override { return Error("no devices"); }
  std::optional<platform::AudioEndpointProps> endpoint_properties(std::string_view) override { return {}; }
  std::optional<float> endpoint_volume(std::string_view) override { return {}; }
  bool is_system_echo_canceller(std::string_view) override { return false; }
  Result<std::unique_ptr<platform::AudioStream>> open_capture(const platform::AudioDevice&, const platform::StreamConfig&,
                                                              platform::CaptureCallback,
                                                              platform::StreamErrorCallback) override {
    return Error("no devices");
  }
  Result<std::unique_ptr<platform::AudioStream>> open_playback(const platform::AudioDevice&, const platform::StreamConfig&,
                                                               platform::PlaybackCallback,
                                                               platform::StreamErrorCallback) override {
    return Error("no devices");
  }
  Result<std::unique_ptr<platform::AudioDeviceWatch>> watch_devices(platform::AudioNoticeCallback) override {
    return Error("no devices");
  }
};

struct MicWorkerTest : ::testing::Test {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  std::shared_ptr<SharedGate> gate = std::make_shared<SharedGate>(GateState{});
  EchoReference echo;
  SpeakerEchoState speaker;
  live::VoiceActivityFlags flags;
  std::vector<std::string> closes;
  live::MicRoute route{flags, [this](TurnStats, std::string_view reason, std::uint8_t) { closes.emplace_back(reason); }};
  std::atomic<bool> hold{false};
  std::atomic<bool> muted{false};
  ReplyAudio reply;
  std::atomic<std::uint8_t> sensitivity{1};
  std::atomic<std::uint8_t> patience{1};
  std::atomic<bool> voice_level{false};
  TalkEpoch epoch;
  std::atomic<bool> key_held{false};
  MicWake wake;
  TalkSlot slot{clock, epoch, flags, key_held, wake};
  PlaybackStats playback;
  EchoPathState echo_path;
  platform::DataFolder data{std::nullopt, clock, log};
  VoiceDiagnostics diag{data};
  WorkerRecordSink records;
  NoDeviceAudio audio;
  CancellerStore cancellers{clock, audio, log};
  std::shared_ptr<MicWorkerProgress> progress = std::make_shared<MicWorkerProgress>();
  std::shared_ptr<std::atomic<bool>> stream_lost = std::make_shared<std::atomic<bool>>(false);
  live::OutboundSender voice = std::make_shared<live::OutboundQueue>();
  std::uint64_t sequence = 0;

  MicWorkerTest() { route.set_writer("chat-1", voice); }

  MicWorker make_worker() {
    MicWorkerLinks links{clock,       log,         gate,      echo,     speaker,    route,   hold,
                         reply,       muted,       sensitivity, patience, voice_level, slot, epoch,
                         playback,    echo_path,   records,   cancellers, diag,      {},
                         progress,    stream_lost, wake};
    return MicWorker(std::move(links), new_resampler(48000.0, 16000.0));
  }
  // A worker with an in-process canceller for the microphone "mic" and the speaker "spk-a".
  MicWorker cancelling_worker() {
    MicWorker worker = make_worker();
    worker.capture_id = "mic";
    worker.paired_speaker_id = "spk-a";
    worker.canceller = take_echo_canceller(cancellers, "mic", "spk-a", 0);
    worker.speaker_stamp_seen = speaker.speaker_generation.load();
    return worker;
  }
  void speaker_now(std::string name) {
    {
      std::lock_guard guard(speaker.speaker_name_lock);
      speaker.speaker_name = std::move(name);
    }
    speaker.speaker_generation.fetch_add(1);
  }
  // The speaker has played `count` samples into the echo reference.
  void speaker_played(std::size_t count) {
    std::lock_guard guard(echo.lock);
    for (std::size_t i = 0; i < count; ++i) echo.samples.push_back(0.1f);
    echo.appended.fetch_add(count);
  }
  MicBlock block(bool speech) {
    MicBlock b;
    b.samples = block_samples(speech, sequence * 480);
    b.sequence = ++sequence;
    b.epoch = epoch.epoch.load();
    b.press_epoch = epoch.press_epoch.load();
    b.captured_at = 1'700'000'000'000 + sequence * 10;
    b.muted = muted.load();
    return b;
  }
  std::vector<VoiceOutbound> sent() {
    std::vector<VoiceOutbound> out;
    for (VoiceOutbound& m : voice->try_recv_all()) out.push_back(std::move(m));
    return out;
  }
  static std::string kinds(const std::vector<VoiceOutbound>& messages) {
    std::string out;
    for (const VoiceOutbound& m : messages)
      out += m.kind == VoiceOutbound::Kind::ActivityStart ? 'S' : m.kind == VoiceOutbound::Kind::ActivityEnd ? 'E' : 'a';
    return out;
  }
};

TEST_F(MicWorkerTest, SpeechThroughTheWorkerThreadReachesTheVoiceAsOneTurn) {
  MicWorkerStart started = start_mic_worker(make_worker());
  ASSERT_TRUE(started.thread);
  // 1 s of tone, then 1.5 s of silence, in 10 ms blocks at 48 kHz.
  for (int i = 0; i < 250; ++i) EXPECT_TRUE(started.sender->send(block(i < 100)));
  started.sender->close();
  started.thread->join();

  std::vector<VoiceOutbound> messages = sent();
  const std::string shape = kinds(messages);
  ASSERT_GE(shape.size(), 3u);
  EXPECT_EQ(shape.front(), 'S');
  EXPECT_EQ(shape.back(), 'E');
  EXPECT_EQ(shape.find_first_not_of('a', 1), shape.size() - 1);  // nothing but audio in between
  // Every audio message is one 512-sample frame of 16-bit PCM at 16 kHz.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    Result<std::string> pcm = base::base64_decode(messages[i].payload);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->size(), 1024u);
  }
  // 2.5 s at 16 kHz is 78 whole frames; the turn holds the tone (31 frames), its pre-roll is within
  // it, and the 24 quiet frames that closed it.
  {
    std::lock_guard guard(gate->lock);
    EXPECT_EQ(gate->state.frame_index, 78u);
  }
  EXPECT_NEAR(double(messages.size() - 2), 31.0 + 24.0, 2.0);
  EXPECT_FALSE(hold.load());
  EXPECT_EQ(closes, std::vector<std::string>{"pause"});
  EXPECT_EQ(progress->blocks_handled.load(), 250u);
  EXPECT_EQ(records.names, std::vector<std::string>{"gate_open"});
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[voice-play] mic worker: real-time priority refused — it runs at normal priority"});
}

TEST_F(MicWorkerTest, StaleBlocksAreDiscardedButThePressInProgressStaysCurrent) {
  MicWorker worker = make_worker();
  MicBlock old = block(true);
  epoch.epoch.store(5);  // the microphone was muted or unmuted since
  handle_mic_block(worker, std::move(old));
  EXPECT_EQ(worker.stale_blocks, 1u);
  EXPECT_TRUE(worker.reset_gate_next);
  EXPECT_EQ(progress->blocks_handled.load(), 1u);
  EXPECT_EQ(gate->state.frame_index, 0u);

  // A press started at epoch 6; its own release then raised the epoch again.
  slot.talk_key_pressed(500);
  MicBlock of_press = block(true);
  ASSERT_TRUE(slot.release_talk_press());
  ASSERT_LT(of_press.epoch, epoch.epoch.load());
  handle_mic_block(worker, std::move(of_press));
  EXPECT_EQ(worker.stale_blocks, 1u);
  EXPECT_FALSE(worker.reset_gate_next);
  EXPECT_EQ(progress->blocks_handled.load(), 2u);
}

TEST_F(MicWorkerTest, MutedBlocksAreCountedAndNeverSent) {
  MicWorker worker = make_worker();
  muted.store(true);
  for (int i = 0; i < 50; ++i) handle_mic_block(worker, block(true));
  EXPECT_EQ(worker.muted_blocks, 50u);
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(hold.load());
  EXPECT_GT(gate->state.frame_index, 0u);  // judged, but the gate starts over after each drop
  EXPECT_FALSE(gate->state.open && gate->state.turn.speech_frames > 3);
}

TEST_F(MicWorkerTest, ADropRecordCountsTheTurnsGaps) {
  MicWorker worker = make_worker();
  MicBlock first = block(false);
  first.drop_record = MicDropRecord{100, 3};
  handle_mic_block(worker, std::move(first));  // no turn open: not a gap in a turn
  EXPECT_EQ(echo_path.turn_gaps.load(), 0u);
  hold.store(true);
  MicBlock second = block(false);
  second.drop_record = MicDropRecord{200, 4};
  handle_mic_block(worker, std::move(second));
  EXPECT_EQ(echo_path.turn_gaps.load(), 4u);
}

TEST_F(MicWorkerTest, TheTalkKeysPrerollWaitsInTheSlotUntilTheMicrophoneOpens) {
  MicWorker worker = make_worker();
  muted.store(true);
  slot.talk_key_pressed(2000);
  for (int i = 0; i < 30; ++i) handle_mic_block(worker, block(true));
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(slot.talk_press_live());
  muted.store(false);
  handle_mic_block(worker, block(true));
  const std::string shape = kinds(sent());
  ASSERT_FALSE(shape.empty());
  EXPECT_EQ(shape.front(), 'S');  // the pre-roll's opening went first
  EXPECT_GE(shape.size(), 9u);
  EXPECT_TRUE(hold.load());
}

TEST_F(MicWorkerTest, ASpeakerChangeParksTheCancellerAndItsReturnBringsItBack) {
  MicWorker worker = cancelling_worker();
  ASSERT_TRUE(worker.canceller);
  const std::uint64_t first_id = worker.canceller->id;
  EXPECT_EQ(check_speaker_change(worker), 2);  // nothing changed

  speaker_now("SPK-A");  // reopened, the same speaker by another spelling
  EXPECT_EQ(check_speaker_change(worker), 2);

  speaker_now("spk-b");
  EXPECT_EQ(check_speaker_change(worker), 0);  // built anew for the new pair
  ASSERT_TRUE(worker.canceller);
  EXPECT_NE(worker.canceller->id, first_id);
  EXPECT_EQ(worker.paired_speaker_id, "spk-b");
  EXPECT_EQ(echo_path.path.load(), static_cast<std::uint8_t>(EchoPathKind::InProcess));

  speaker_now("spk-a");
  EXPECT_EQ(check_speaker_change(worker), 1);  // the parked one came back
  EXPECT_EQ(worker.canceller->id, first_id);
  // The one built for the other speaker waits in the store in its turn.
  std::optional<EchoCanceller> parked = take_echo_canceller(cancellers, "MIC", "SPK-B", 0);
  ASSERT_TRUE(parked);
  EXPECT_TRUE(parked->reused);

  // Without an in-process canceller nothing is ever swapped.
  MicWorker plain = make_worker();
  speaker_now("spk-c");
  EXPECT_EQ(check_speaker_change(plain), 2);
}

TEST_F(MicWorkerTest, TheFarEndIsHeldBackByTheSpeakersLagBeyondATenthOfASecond) {
  struct Row {
    std::uint64_t lag_ms;
    std::size_t far_left;
  };
  for (const Row row : {Row{80, 0}, Row{180, 1280}}) {
    MicWorker worker = cancelling_worker();
    ASSERT_TRUE(worker.canceller);
    speaker.lag.lag_ms.store(row.lag_ms);
    handle_mic_block(worker, block(false));  // fills the resampler's look-ahead: no 10 ms frame yet
    speaker_played(4000);
    MicBlock b = block(false);
    b.echo_count = echo.appended.load();
    handle_mic_block(worker, std::move(b));
    EXPECT_EQ(worker.canceller->far.size(), row.far_left) << row.lag_ms;
    EXPECT_EQ(worker.canceller->delay, (row.lag_ms > 100 ? row.lag_ms - 100 : 0) * 16);
  }
}

TEST_F(MicWorkerTest, AfterAResumeTheFirstFramePrimesTheCancellerAndGivesNoOutput) {
  MicWorker worker = cancelling_worker();
  ASSERT_TRUE(worker.canceller);
  for (int i = 0; i < 3; ++i) handle_mic_block(worker, block(true));
  MicBlock resumed = block(true);
  resumed.flags = kMicBlockResumed;
  handle_mic_block(worker, std::move(resumed));  // the resampler starts over: not a whole frame yet
  EXPECT_TRUE(worker.canceller->discard);
  handle_mic_block(worker, block(true));
  EXPECT_EQ(worker.resampled.size(), kCancellerFrame);
  EXPECT_TRUE(worker.output.empty());
  EXPECT_FALSE(worker.canceller->discard);
  EXPECT_EQ(worker.canceller->warm_up, 4000u);
  // The warm-up frames are never louder than what the microphone heard.
  for (int i = 0; i < 10; ++i) {
    handle_mic_block(worker, block(true));
    float raw_energy = 0, out_energy = 0;
    for (float x : worker.raw) raw_energy += x * x;
    for (float x : worker.output) out_energy += x * x;
    EXPECT_LE(out_energy, raw_energy * 1.0001f);
  }
}

TEST_F(MicWorkerTest, AStaleBlockDropsItsEchoReferenceAndRaisesTheWarmUp) {
  MicWorker worker = cancelling_worker();
  ASSERT_TRUE(worker.canceller);
  MicBlock first = block(false);
  speaker_played(1600);
  first.echo_count = echo.appended.load();
  handle_mic_block(worker, std::move(first));
  worker.canceller->warm_up = 0;
  speaker_played(800);
  MicBlock stale = block(false);
  stale.echo_count = echo.appended.load();
  epoch.epoch.fetch_add(1);
  const std::size_t far_before = worker.canceller->far.size();
  handle_mic_block(worker, std::move(stale));
  EXPECT_EQ(worker.stale_blocks, 1u);
  EXPECT_EQ(worker.canceller->far.size(), far_before);  // the 800 samples went with the block
  EXPECT_EQ(worker.canceller->warm_up, 6400u);
  EXPECT_TRUE(echo.samples.empty());
}

TEST_F(MicWorkerTest, TheLevellerLivesWithTheCancellerWhileWantedAndUnmuted) {
  MicWorker worker = cancelling_worker();
  ASSERT_TRUE(worker.canceller);
  handle_mic_block(worker, block(true));
  EXPECT_FALSE(worker.canceller->leveller);  // the setting is off
  voice_level.store(true);
  for (int i = 0; i < 3; ++i) handle_mic_block(worker, block(true));
  ASSERT_TRUE(worker.canceller->leveller);
  EXPECT_EQ(worker.sent.size(), worker.output.size());  // the gate gets the levelled audio beside
  muted.store(true);
  handle_mic_block(worker, block(true));
  EXPECT_FALSE(worker.canceller->leveller);
}

TEST_F(MicWorkerTest, ThePeriodicRecordComesAfterFiveSecondsWithSpeechAndResetsTheCounters) {
  MicWorker worker = make_worker();
  MicBlock old = block(true);
  epoch.epoch.store(1);
  handle_mic_block(worker, std::move(old));  // stale: captured under epoch 0
  EXPECT_EQ(worker.stale_blocks, 1u);
  // The period starts with the first block that goes through; 0.5 s of speech, then silence.
  for (int i = 0; i < 500; ++i) handle_mic_block(worker, block(i < 50));
  EXPECT_EQ(std::count(records.names.begin(), records.names.end(), "gate"), 0);
  handle_mic_block(worker, block(false));  // 5 s after the period's start
  EXPECT_EQ(std::count(records.names.begin(), records.names.end(), "gate"), 1);
  EXPECT_EQ(worker.stale_blocks, 0u);
  EXPECT_EQ(worker.period_start_ms, 1'700'000'000'000u + sequence * 10);

  // Silence alone waits for 30 s.
  for (int i = 0; i < 2999; ++i) handle_mic_block(worker, block(false));
  EXPECT_EQ(std::count(records.names.begin(), records.names.end(), "gate"), 1);
  handle_mic_block(worker, block(false));
  EXPECT_EQ(std::count(records.names.begin(), records.names.end(), "gate"), 2);
}

// The reply plays and its echo reaches the microphone, then the audio path stalls: the stamps
// after the stall put the echo far from when the reply was last audible. The echo must not open
// the gate until the tail has run out; without a reply the same sound opens a turn at once.
struct StallCase {
  const char* name;
  bool reply;                     // the reply is audible before the stall
  std::uint64_t stamp_behind_ms;  // the speaker's stamps are this far behind the microphone's
  std::uint32_t frozen_blocks;  // the speaker stalled this many blocks before the microphone's stall
  std::uint64_t jump_ms;        // the first block after the stall is stamped this much later
  std::uint32_t dropped;        // blocks the capture dropped
  std::uint64_t speaker_late_ms;
  bool echo_opens;
};

void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

struct MicWorkerStallTest : MicWorkerTest, ::testing::WithParamInterface<StallCase> {};

TEST_P(MicWorkerStallTest, TheEchoAfterAStallOpensTheGateOnlyWithoutAReplyPlaying) {
  const StallCase& c = GetParam();
  MicWorker worker = cancelling_worker();
  ASSERT_TRUE(worker.canceller);
  speaker.lag.lag_ms.store(50);
  std::uint64_t audible_at = 0;
  const auto next = [&](bool speech) {
    speaker_played(160);
    MicBlock b = block(speech);
    b.echo_count = echo.appended.load();
    b.speaker_audible_at = audible_at;
    return b;
  };
  // A second of the reply in the microphone's quiet room settles the canceller.
  for (std::uint32_t i = 0; i < 100; ++i) {
    MicBlock b = next(false);
    if (c.reply && i + c.frozen_blocks < 100) audible_at = b.captured_at - c.stamp_behind_ms;
    b.speaker_audible_at = audible_at;
    handle_mic_block(worker, std::move(b));
  }
  ASSERT_EQ(worker.canceller->warm_up, 0u);
  ASSERT_EQ(kinds(sent()), "");

  playback.late_callback_total_us.fetch_add(c.speaker_late_ms * 1000);
  const std::uint64_t burst_at = 1'700'000'000'000 + (sequence + 1) * 10 + c.jump_ms;
  for (int i = 0; i < 30; ++i) {
    MicBlock b = next(true);
    if (c.jump_ms > 0) b.captured_at = burst_at;
    if (i == 0 && c.dropped > 0) b.drop_record = MicDropRecord{b.echo_count, c.dropped};
    handle_mic_block(worker, std::move(b));
  }
  const std::string during = kinds(sent());
  EXPECT_EQ(during.find('S') != std::string::npos, c.echo_opens) << during;
  if (c.echo_opens) return;

  // Once the tail has run out (the stall and the tail's 650 ms, in audio) a voice opens a turn.
  for (int i = 0; i < 200; ++i) handle_mic_block(worker, next(false));
  for (int i = 0; i < 30; ++i) handle_mic_block(worker, next(true));
  EXPECT_NE(kinds(sent()).find('S'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, MicWorkerStallTest,
    ::testing::Values(StallCase{"CaptureReadInABurst", true, 0, 0, 1000, 0, 0, false},
                      StallCase{"BlocksDroppedWhileTheSpeakerStalled", true, 0, 80, 0, 100, 0, false},
                      StallCase{"TheSpeakersCallbackCameLate", true, 0, 80, 0, 0, 900, false},
                      StallCase{"NoReplyEver", false, 0, 0, 1000, 0, 0, true},
                      StallCase{"AReplyLongDone", true, 5000, 0, 1000, 0, 0, true}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

// The reply as the speaker plays it, sample `n` at 16 kHz: white noise (rms 0.1) in words of
// 400 ms with 200 ms pauses.
float reply_sample(std::int64_t n) {
  std::uint64_t x = static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  const float noise = static_cast<float>(x >> 40) / 8388608.0f - 1.0f;
  if (n < 0 || n % 9600 >= 6400) return 0.001f * noise;
  return 0.173f * noise;
}

// The reply's echo path changes across a stall of the audio path: after it the echo comes 200 ms
// later (more than the canceller's filter reaches), so the canceller's echo reduction falls far
// below what it was. Once the stall's hold has run out the canceller counts as warming until its
// reduction has recovered (the path comes back, as once a sound server's buffer has drained), or
// for at most 4 s of audio when it never does: the reply's echo opens no turn meanwhile, and a
// second voice over the reply opens one afterwards.
struct EchoPathCase {
  const char* name;
  float gain_after;               // the echo's gain after the stall (0.4 before)
  std::uint32_t changed_blocks;   // how long the echo path stays changed
  bool path_comes_back;           // then the echo comes as before the stall
};

void PrintTo(const EchoPathCase& c, std::ostream* out) { *out << c.name; }

struct MicWorkerEchoPathTest : MicWorkerTest, ::testing::WithParamInterface<EchoPathCase> {};

TEST_P(MicWorkerEchoPathTest, AfterAStallTheEchoOpensNoTurnWhileTheCancellerRecoversAndAVoiceStillDoes) {
  const EchoPathCase& c = GetParam();
  MicWorker worker = cancelling_worker();
  ASSERT_TRUE(worker.canceller);
  speaker.lag.lag_ms.store(50);
  std::uint64_t stall_ms = 0;
  std::int64_t echo_delay = 320;  // 16 kHz samples
  float echo_gain = 0.4f;
  const auto play = [&](std::uint32_t blocks, bool voice) {
    for (std::uint32_t k = 0; k < blocks; ++k) {
      std::vector<float> far(160);
      const auto first = static_cast<std::int64_t>(sequence * 160);
      for (std::size_t j = 0; j < far.size(); ++j) far[j] = reply_sample(first + static_cast<std::int64_t>(j));
      {
        std::lock_guard guard(echo.lock);
        for (float x : far) echo.samples.push_back(x);
        echo.appended.fetch_add(far.size());
      }
      MicBlock b = block(voice);
      // The microphone hears each of the speaker's samples three times over at 48 kHz.
      for (std::size_t i = 0; i < b.samples.size(); ++i)
        b.samples[i] += echo_gain * reply_sample(first + static_cast<std::int64_t>(i / 3) - echo_delay);
      b.captured_at += stall_ms;
      b.echo_count = echo.appended.load();
      b.speaker_audible_at = b.captured_at - 20;
      handle_mic_block(worker, std::move(b));
    }
    return kinds(sent());
  };
  // Three seconds of the reply settle the canceller on the room.
  ASSERT_EQ(play(300, false), "");
  const std::optional<double> settled_db = worker.canceller->echo_reduction_db();
  ASSERT_TRUE(settled_db);
  EXPECT_GT(*settled_db, 15.0);

  // The audio path stalls for a second and the echo comes later after it.
  stall_ms = 1000;
  echo_delay = 3520;
  echo_gain = c.gain_after;
  std::string during = play(c.changed_blocks, false);
  const std::optional<double> changed_db = worker.canceller->echo_reduction_db();
  ASSERT_TRUE(changed_db);
  EXPECT_LT(*changed_db, *settled_db - 10.0) << "the canceller kept up with the change";
  if (c.path_comes_back) {
    echo_delay = 320;
    echo_gain = 0.4f;
    during += play(250, false);
  }
  EXPECT_EQ(during, "") << "the reply's own echo opened the gate";
  EXPECT_NE(play(100, true).find('S'), std::string::npos) << "the voice over the reply opened no turn";
}

INSTANTIATE_TEST_SUITE_P(
    EchoPaths, MicWorkerEchoPathTest,
    ::testing::Values(EchoPathCase{"ThePathComesBack", 0.6f, 250, true},
                      EchoPathCase{"ThePathStaysChanged", 0.15f, 650, false}),
    [](const ::testing::TestParamInfo<EchoPathCase>& info) { return std::string(info.param.name); });

TEST(TakeEchoReference, MovesTheSamplesUpToTheCaptureMomentIntoTheFarBuffer) {
  struct Row {
    std::uint64_t echo_count;
    std::size_t moved;
  };
  // 300 samples appended (0..299), all still queued.
  for (const Row row : {Row{200, 200}, Row{300, 300}, Row{350, 300}, Row{0, 0}}) {
    EchoReference reference;
    for (int i = 0; i < 300; ++i) reference.samples.push_back(float(i));
    reference.appended.store(300);
    std::vector<float> far{-1.0f};
    take_echo_reference(reference, row.echo_count, far);
    ASSERT_EQ(far.size(), 1 + row.moved) << row.echo_count;
    if (row.moved > 0) {
      EXPECT_EQ(far.back(), float(row.moved - 1));
    }
    EXPECT_EQ(reference.samples.size(), 300 - row.moved);
  }
  // The queue kept fewer samples than were appended since the capture: nothing is old enough.
  EchoReference capped;
  for (int i = 200; i < 300; ++i) capped.samples.push_back(float(i));
  capped.appended.store(300);
  std::vector<float> far;
  take_echo_reference(capped, 150, far);
  EXPECT_TRUE(far.empty());
  EXPECT_EQ(capped.samples.size(), 100u);
}

}  // namespace
}  // namespace lumo::voice::audio
