// The voice's audio as the application assembles it, on a real private PulseAudio: speech played
// into the microphone reaches the voice as one turn, the application's own speech from the
// speaker does not open the gate while a second voice does, a microphone removed and brought back
// is told once and reopened, and the stop ends every thread, also once the sound server is gone.
#include "voice/VoiceAudio.h"

#include "CaptureLogger.h"
#include "DeviceTestHome.h"
#include "Eventually.h"
#include "Matchers.h"
#include "SoundServerSuite.h"
#include "TempDir.h"
#include "TestSpeech.h"
#include "backend/AnalyticsQueue.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/Analytics.h"
#include "voice/VoiceDevices.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/AudioProblems.h"
#include "voice/audio/AudioReports.h"
#include "voice/audio/SileroModel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace lumo::voice {
namespace {

using namespace std::chrono_literals;

// The application's voice audio parts, over a temporary home and the test's sound server.
struct AppVoice {
  testing::TempDir home;
  testing::CaptureLogger log;
  base::Clock& clock = base::Clock::system();
  platform::DataFolder data{home.path(), clock, log};
  testing::RecordedEvents events;
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue analytics{data, sender};
  platform::NoAnalytics errors;
  records::EchoState echo = records::new_echo_state();
  VoiceDevices devices{{.connect = [] { return platform::connect_sound_server(); },
                        .data = data,
                        .events = events,
                        .analytics = analytics,
                        .echo = echo,
                        .clock = clock,
                        .log = log}};
  VoiceDiagnostics diag{data};
  std::unique_ptr<audio::SileroModel> model = audio::SileroModel::for_program(log);
  audio::AudioReports reports{diag, nullptr, data};
  audio::AudioRecordSink records{diag, reports};
  VoiceAudio voice{{.devices = devices,
                    .diag = diag,
                    .model = model.get(),
                    .reports = reports,
                    .records = records,
                    .events = events,
                    .analytics = errors,
                    .data = data,
                    .clock = clock,
                    .log = log}};
  live::OutboundSender queue = std::make_shared<live::OutboundQueue>();

  AppVoice() { std::filesystem::create_directories(home.path() / ".lumo"); }

  bool start() { return voice.start({.voice_key = "chat-1", .writer = queue}); }

  // The messages that reached the voice within `limit`, as "S" (start), "a" (audio), "E" (end);
  // stops early after the first end when `until_end`.
  std::string heard(std::chrono::milliseconds limit, bool until_end = true) {
    std::string kinds;
    const base::MonoTime deadline = clock.mono_now() + limit;
    while (!(until_end && kinds.find('E') != std::string::npos)) {
      std::optional<live::VoiceOutbound> message = queue->recv_until(clock, deadline);
      if (!message) break;
      kinds += message->kind == live::VoiceOutbound::Kind::ActivityStart ? 'S'
               : message->kind == live::VoiceOutbound::Kind::ActivityEnd ? 'E'
                                                                          : 'a';
      if (message->kind == live::VoiceOutbound::Kind::Audio) audio_bytes += message->payload.size();
    }
    return kinds;
  }

  // The reply audio as the live session hands it over: 24 kHz mono floats.
  void say(const std::vector<float>& samples) {
    std::lock_guard guard(voice.reply_audio().lock);
    voice.reply_audio().samples.push_back(std::span<const float>(samples));
  }

  std::size_t count_logged_starting(std::string_view prefix) const {
    const auto lines = log.lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
  }
  std::vector<std::string> voice_errors() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : events.events())
      if (event == "lumo://voice-error") out.push_back(nlohmann::json::parse(payload).get<std::string>());
    return out;
  }

  std::size_t audio_bytes = 0;
};

class VoiceAudioSoundTest : public testing::SharedSoundServerSuite {
 protected:
  static Result<std::uint32_t> module_with(std::string_view text) {
    std::string modules = TRY(s_server->pactl({"list", "short", "modules"}));
    for (std::string_view line : base::split_lines(modules))
      if (line.find(text) != std::string_view::npos)
        return static_cast<std::uint32_t>(std::stoul(std::string(line.substr(0, line.find('\t')))));
    return Error("no such module");
  }
};

TEST_F(VoiceAudioSoundTest, SpeechIntoTheMicrophoneReachesTheVoiceAsOneTurnJudgedBySilero) {
  testing::TestSpeech speech;
  ASSIGN_OR_FAIL(auto phrase, speech.speech("Hello Lumo, please open the project and run the tests.", 48000));
  ASSIGN_OR_FAIL(auto padded, speech.padded(phrase, 0.5, 1.5));
  AppVoice app;
  ASSERT_TRUE(app.model);
  ASSERT_TRUE(audio::silero_model(*app.model)) << "the real voice activity model loads";
  ASSERT_TRUE(app.start());
  ASSERT_FALSE(app.start()) << "one run at a time";
  ASSERT_TRUE(testing::eventually(
      [&] { return app.count_logged_starting("[voice] mic open (PulseAudio) in ") >= 1; }))
      << ::testing::PrintToString(app.log.lines());
  EXPECT_EQ(app.devices.mic_status().pipeline.live_pipelines.load(), 1U) << "mic_status reads the pipeline's count";

  ASSERT_THAT(s_server->play_into_mic(padded), testing::IsOk());
  const std::string kinds = app.heard(lumo::testing::kEventuallyLimit);
  ASSERT_FALSE(kinds.empty()) << "nothing reached the voice";
  EXPECT_EQ(kinds.front(), 'S');
  EXPECT_EQ(kinds.find('E'), kinds.size() - 1) << kinds;
  EXPECT_GE(std::count(kinds.begin(), kinds.end(), 'a'), 60) << kinds;
  EXPECT_GT(app.audio_bytes, 0U);
  EXPECT_FALSE(app.voice.hold().load());
  EXPECT_EQ(app.devices.mic_status().activity.speech_bits.load(), 0) << "the turn's bit is cleared at its end";
  EXPECT_TRUE(app.voice.stop());
  EXPECT_EQ(app.devices.mic_status().pipeline.live_pipelines.load(), 0U);
  EXPECT_TRUE(app.voice_errors().empty());
}

// The canceller takes the looped-back reply far down, but what it leaves of the words still sounds
// like speech to the model: the gate must not take that for the user, while the user's own voice
// over the reply still opens a turn.
TEST_F(VoiceAudioSoundTest, TheAppsOwnSpeechDoesNotOpenTheGateButASecondVoiceDoes) {
  testing::TestSpeech speech;
  ASSIGN_OR_FAIL(auto reply_wav, speech.speech("The tests ran and all of them passed. I changed two files in the "
                                               "project and left a note in the read me.",
                                               24000));
  ASSIGN_OR_FAIL(auto reply, testing::read_wav(reply_wav));
  ASSIGN_OR_FAIL(auto user, speech.speech("Stop, wait a moment please, I have a question.", 48000, 1, "en-gb+f3"));
  ASSIGN_OR_FAIL(auto user_padded, speech.padded(user, 1.5, 0.0));
  // What the speaker plays, the microphone hears (a room with no echo canceller of its own).
  ASSIGN_OR_FAIL(std::uint32_t loopback,
                 s_server->load_module("module-loopback", {"source=spk.monitor", "sink=micfeed", "latency_msec=30"}));
  AppVoice app;
  app.echo.echo_cancel->store(true);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(testing::eventually(
      [&] { return app.count_logged_starting("[voice] mic open (PulseAudio) in ") >= 1; }))
      << ::testing::PrintToString(app.log.lines());
  // A first reply settles the canceller on the room (what it hears of it is not judged here).
  const double reply_seconds = reply.samples.size() / 24000.0;
  app.say(reply.samples);
  app.heard(std::chrono::milliseconds(static_cast<int>(reply_seconds * 1000) + 1500), false);

  app.say(reply.samples);
  const std::string during_reply = app.heard(std::chrono::milliseconds(static_cast<int>(reply_seconds * 1000) + 1000),
                                             false);
  EXPECT_EQ(during_reply.find('S'), std::string::npos) << "the app's own speech opened the gate: " << during_reply
                                                       << ::testing::PrintToString(app.log.lines());

  // The same reply again, with the user speaking over it: the gate opens (barge-in).
  app.say(reply.samples);
  auto talking = s_server->start_playing_into_mic(user_padded);
  const std::string barge = app.heard(8s, false);
  talking.reset();
  EXPECT_NE(barge.find('S'), std::string::npos) << "the user's voice over the reply opened no turn";
  EXPECT_TRUE(app.voice.stop());
  EXPECT_THAT(s_server->unload_module(loopback), testing::IsOk());
}

TEST_F(VoiceAudioSoundTest, AMicrophoneRemovedIsToldOnceAndReopensWhenItComesBack) {
  AppVoice app;
  app.devices.start();
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(testing::eventually(
      [&] { return app.count_logged_starting("[voice] mic open (PulseAudio) in ") >= 1; }))
      << ::testing::PrintToString(app.log.lines());

  ASSIGN_OR_FAIL(std::uint32_t vmic, module_with("source_name=vmic"));
  ASSERT_THAT(s_server->unload_module(vmic), testing::IsOk());
  const std::string no_mic(audio::mic_problem_text(audio::MicProblem::NoMicrophone));
  ASSERT_TRUE(testing::eventually([&] { return !app.voice_errors().empty(); }));
  EXPECT_EQ(app.voice_errors(), std::vector<std::string>{no_mic});

  EXPECT_GE(app.count_logged_starting("[voice] the mic stream stopped (device removed, changed or taken)"), 1U);
  const std::size_t opens = app.count_logged_starting("[voice] mic open (PulseAudio) in ");
  ASSERT_THAT(s_server->load_module("module-remap-source", {"master=micfeed.monitor", "source_name=vmic",
                                                            "source_properties=device.description=VirtualMic"}),
              testing::IsOk());
  ASSERT_THAT(s_server->pactl({"set-default-source", "vmic"}), testing::IsOk());
  EXPECT_TRUE(testing::eventually(
      [&] { return app.count_logged_starting("[voice] mic open (PulseAudio) in ") > opens; }, 40s))
      << "the microphone reopens once it is back";
  EXPECT_EQ(app.voice_errors(), std::vector<std::string>{no_mic}) << "told once";
  EXPECT_TRUE(app.voice.stop());
}

TEST_F(VoiceAudioSoundTest, TheTalkKeyOpensAMutedMicrophoneAndShowsInTheStatus) {
  AppVoice app;
  app.devices.set_mic_muted(true);
  app.voice.talk_slot().talk_key_pressed(500);
  EXPECT_TRUE(app.devices.mic_status().talk_key_active.load()) << "the status reads the key the slot holds";
  ASSERT_TRUE(app.start());
  EXPECT_TRUE(testing::eventually(
      [&] { return app.count_logged_starting("[voice] mic open (PulseAudio) in ") >= 1; }))
      << "the held key makes the muted microphone wanted";
  ASSERT_TRUE(app.voice.talk_slot().release_talk_press());
  EXPECT_FALSE(app.devices.mic_status().talk_key_active.load());
  EXPECT_TRUE(app.voice.stop());
}

// Last: it ends the suite's sound server.
TEST_F(VoiceAudioSoundTest, StopEndsEveryThreadAlsoRightAfterTheServerWasKilled) {
  AppVoice app;
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(testing::eventually(
      [&] { return app.count_logged_starting("[voice] mic open (PulseAudio) in ") >= 1; }))
      << ::testing::PrintToString(app.log.lines());
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(app.voice.stop());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);

  ASSERT_TRUE(app.start());
  ASSERT_TRUE(testing::eventually(
      [&] { return app.count_logged_starting("[voice] mic open (PulseAudio) in ") >= 2; }));
  // best effort: the daemon may drop the connection before pactl hears its answer
  (void)s_server->pactl({"exit"});
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(app.voice.stop()) << "a thread was left running";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
  EXPECT_EQ(app.devices.mic_status().pipeline.live_pipelines.load(), 0U);
  s_server.reset();
}

}  // namespace
}  // namespace lumo::voice
