// The devices' side of the voice against a real, private PulseAudio: the listener's one event for
// a burst of the server's notices, the level meter on the virtual microphone, and a settings file
// that names a device the server no longer has.
#include "voice/VoiceDevices.h"
#include "Eventually.h"

#include "CaptureLogger.h"
#include "DeviceTestHome.h"
#include "ProcStat.h"
#include "SoundServer.h"
#include "TempDir.h"
#include "TestSpeech.h"
#include "backend/AnalyticsQueue.h"
#include "platform/AudioDevices.h"
#include "platform/DataFolder.h"
#include "store/EventSink.h"
#include "voice/audio/DeviceChoice.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>

namespace lumo::voice {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class DeviceSoundServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = testing::SoundServer::start();
    ASSERT_TRUE(started) << started.error().message();
    server = std::move(*started).release();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server);
    std::filesystem::create_directories(home.path() / ".lumo");
  }

  static inline testing::SoundServer* server = nullptr;
  testing::TempDir home;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  testing::RecordedEvents events;
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue analytics{data, sender};
  records::EchoState echo = records::new_echo_state();
  VoiceDevices devices{{.connect = [] { return platform::connect_sound_server(); },
                        .data = data,
                        .events = events,
                        .analytics = analytics,
                        .echo = echo,
                        .clock = base::Clock::system(),
                        .log = log}};
};

TEST_F(DeviceSoundServerTest, TheServersNoticesBecomeOneEventPerBurst) {
  devices.start();
  // The listener applies the settings once it is registered: the speaker in use is then known.
  ASSERT_TRUE(testing::eventually([&] { return devices.device_settings().current_speaker_endpoint() == "spk"; }));
  EXPECT_TRUE(echo.echo_cancel->load());

  // A new speaker that the server makes the default as it appears (as a headset plugged in):
  // one event for both notices.
  auto switching = server->load_module("module-switch-on-connect", {"ignore_virtual=no"});
  ASSERT_TRUE(switching) << switching.error().message();
  auto plugged = server->load_module("module-null-sink", {"sink_name=plug", "sink_properties=device.description=Plug"});
  ASSERT_TRUE(plugged) << plugged.error().message();
  ASSERT_TRUE(events.wait_for(1, lumo::testing::kEventuallyLimit));
  EXPECT_EQ(devices.device_settings().current_speaker_endpoint(), "plug");

  // The default microphone alone. The server sends its notice after every notice of the burst,
  // so the burst's event is the only one before the microphone's: another of the burst would
  // come between them, or join the microphone's and show in its payload.
  ASSERT_TRUE(server->pactl({"set-default-source", "micfeed.monitor"}));
  ASSERT_TRUE(events.wait_for(2, lumo::testing::kEventuallyLimit));
  EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::string>>{
                                 {"lumo://audio-devices-changed",
                                  R"({"list":true,"default_input":false,"default_output":true})"},
                                 {"lumo://audio-devices-changed",
                                  R"({"list":false,"default_input":true,"default_output":false})"}}));
  EXPECT_EQ(devices.audio_change_count().load(), 2u);
  ASSERT_TRUE(server->pactl({"set-default-source", "vmic"}));
  ASSERT_TRUE(events.wait_for(3, lumo::testing::kEventuallyLimit));

  // The speaker unplugged: the list changes and the server picks another default.
  ASSERT_TRUE(server->unload_module(*plugged));
  ASSERT_TRUE(server->unload_module(*switching));
  ASSERT_TRUE(events.wait_for(4, lumo::testing::kEventuallyLimit));
  EXPECT_EQ(Json::parse(events.events()[3].second)["list"], true);
  EXPECT_TRUE(testing::eventually([&] { return devices.device_settings().current_speaker_endpoint() == "spk"; }));
  // The plug-in's line names the new speaker (a property change of the old one, whose streams
  // moved, may have joined its group).
  const auto lines = log.lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.starts_with("[audio] devices changed: [List, DefaultOutput") &&
           line.ends_with("] → in Some(\"VirtualMic\") · out Some(\"Plug\")");
  })) << ::testing::PrintToString(lines);
}

TEST_F(DeviceSoundServerTest, TheMeterHearsTheMicrophoneUntilItStops) {
  testing::TestSpeech speech;
  auto phrase = speech.speech("Hello Lumo, please open the project and run the tests.");
  ASSERT_TRUE(phrase) << phrase.error().message();
  auto playing = server->start_playing_into_mic(*phrase);
  MicPreview& preview = devices.mic_preview();
  ASSERT_TRUE(preview.mic_meter_start(std::nullopt));
  EXPECT_TRUE(testing::eventually([&] { return preview.mic_level() > 0.01f; })) << preview.mic_level();
  preview.mic_meter_stop();
  EXPECT_EQ(preview.mic_level(), 0.0f);
  // The preview's thread ends within its 50 ms check, its capture closed, and leaves the level at
  // 0 while speech still plays: nothing measures the microphone after it.
  EXPECT_TRUE(testing::eventually([] { return testing::threads_named("lumo-mic-meter") == 0; }))
      << "the preview's thread still runs";
  EXPECT_EQ(preview.mic_level(), 0.0f);
  std::lock_guard guard(preview.meter().error->mutex);
  EXPECT_EQ(preview.meter().error->text, std::nullopt);
}

TEST_F(DeviceSoundServerTest, ADeviceNameThatIsGoneGivesTheDefault) {
  platform::AudioSystem& audio = devices.audio();
  testing::write_text(home / ".lumo/config.json", R"j({"output_device": "Headphones (Gone USB)"})j");
  EXPECT_EQ(audio::chosen_output_device(audio, data), "TestSpeaker");
  EXPECT_EQ(audio::chosen_input_device(audio, "Old USB Mic"), "VirtualMic");
  EXPECT_EQ(devices.device_settings().voice_device_get("Old USB Mic"),
            (Json{{"echo", "auto"}, {"echo_on", true}, {"sens", "medium"}, {"kind", "speakers"}}));
  testing::write_text(home / ".lumo/config.json", R"({"output_device": " MicFeed "})");
  EXPECT_EQ(audio::find_output_device(audio, audio::output_device_setting(data))->id, "micfeed");
}

}  // namespace
}  // namespace lumo::voice
