// The microphone and audio device commands over the real bridge, with the voice's devices as the
// application makes them over a stub sound server, and the settings file of a temporary home.
#include "commands/AudioCommands.h"

#include "BridgeCommandFixture.h"
#include "backend/AnalyticsQueue.h"
#include "Eventually.h"
#include "StubAudio.h"
#include "store/EventSink.h"
#include "commands/AppSettingsCommands.h"
#include "platform/ChildSearchPath.h"
#include "voice/VoiceDevices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lumo::commands {
namespace {

using namespace std::chrono_literals;
using AudioJson = nlohmann::json;
using platform::AudioDirection;
using platform::AudioEndpointProps;

class NoEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view, std::string) override {}
};

class AudioCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    std::filesystem::create_directories(home.path() / ".lumo");
    audio->add(AudioDirection::Playback, "bluez.buds", "Headphones (Galaxy Buds2)", "",
               AudioEndpointProps{"BTHENUM", {}, 3});
    audio->add(AudioDirection::Playback, "alsa.speakers", "Speakers", "", AudioEndpointProps{"PCI", {}, 1});
    audio->add(AudioDirection::Capture, "alsa.mic", "Built-in Mic", "", AudioEndpointProps{"PCI", {}, 4});
    stand_ins.voice_devices = &devices;
    add_audio_commands(*registry);
    add_app_settings_commands(*registry);
    start_bridge();
  }

  std::shared_ptr<testing::StubAudio> audio = std::make_shared<testing::StubAudio>();
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue analytics{data, sender};
  NoEvents events;
  records::EchoState echo = records::new_echo_state();
  voice::VoiceDevices devices{{.connect = [this] { return Result<std::shared_ptr<platform::AudioSystem>>(audio); },
                               .data = data,
                               .events = events,
                               .analytics = analytics,
                               .echo = echo,
                               // The meter checks its running flag every 50 ms of real time.
                               .clock = base::Clock::system(),
                               .log = log}};
};

TEST_F(AudioCommandsTest, DeviceSettingsAreKeptPerPairInTheSettingsFile) {
  EXPECT_EQ(value("voice_device_get", AudioJson::object()),
            (AudioJson{{"echo", "auto"}, {"echo_on", false}, {"sens", "medium"}, {"kind", "headphones"}}));
  EXPECT_EQ(value("voice_device_set", {{"input", nullptr}, {"echo", "on"}, {"sens", "loud"}}),
            (AudioJson{{"echo", "on"}, {"echo_on", true}, {"sens", "medium"}, {"kind", "headphones"}}));
  EXPECT_TRUE(echo.echo_cancel->load());
  EXPECT_EQ(data.read_config()["voice_by_device"], (nlohmann::ordered_json{{"bluez.buds|alsa.mic", {{"echo", "on"}}}}));
  // A microphone name that matches nothing is the default microphone: the same pair.
  EXPECT_EQ(value("voice_device_get", {{"input", "Gone USB Mic"}})["echo"], "on");
  EXPECT_EQ(error("voice_device_set", {{"echo", 1}}),
            "invalid args `echo` for command `voice_device_set`: invalid type: integer `1`, expected a string");

  // Saving the speaker applies the other pair's settings and tells the speaker to reopen.
  const std::uint64_t changes = devices.audio_change_count().load();
  EXPECT_EQ(value("lumo_config_set", {{"key", "output_device"}, {"value", " Speakers "}}), nullptr);
  EXPECT_TRUE(testing::eventually([&] { return devices.audio_change_count().load() == changes + 1; }));
  EXPECT_TRUE(testing::eventually([&] { return devices.device_settings().current_speaker_endpoint() == "alsa.speakers"; }));
  EXPECT_EQ(value("voice_device_get", AudioJson::object())["kind"], "speakers");
  // The global echo setting rules a pair without its own.
  EXPECT_EQ(value("lumo_config_set", {{"key", "echo_cancel"}, {"value", false}}), nullptr);
  EXPECT_TRUE(testing::eventually([&] { return !echo.echo_cancel->load(); }));
  EXPECT_EQ(value("lumo_config_set", {{"key", "interrupt_sensitivity"}, {"value", "high"}}), nullptr);
  EXPECT_TRUE(testing::eventually([&] { return echo.interrupt_sensitivity->load() == records::InterruptSensitivity::High; }));
  EXPECT_EQ(devices.audio_change_count().load(), changes + 1);
}

TEST_F(AudioCommandsTest, DevicesMeterAndMute) {
  const AudioJson listed = value("audio_devices", AudioJson::object());
  EXPECT_EQ(listed, (AudioJson{{"inputs", {"alsa.mic"}},
                          {"outputs", {"bluez.buds", "alsa.speakers"}},
                          {"default_input", "Built-in Mic"},
                          {"default_output", "Headphones (Galaxy Buds2)"},
                          {"labels",
                           {{"alsa.mic", "Built-in Mic"},
                            {"alsa.speakers", "Speakers"},
                            {"bluez.buds", "Headphones (Galaxy Buds2)"}}}}));
  audio->fail_listing(true);
  EXPECT_EQ(error("audio_devices", AudioJson::object()), "the device list can't be read");
  audio->fail_listing(false);

  EXPECT_EQ(value("mic_level", AudioJson::object()), 0.0);
  EXPECT_EQ(value("mic_status", AudioJson::object()), (AudioJson{{"level", 0.0}, {"hearing", false}, {"key", false}}));
  devices.mic_status().activity.speech_bits.store(1);
  EXPECT_EQ(value("mic_status", AudioJson::object())["hearing"], false);  // no pipeline runs
  devices.mic_status().pipeline.live_pipelines.store(1);
  devices.mic_status().talk_key_active.store(true);
  devices.mic_preview().meter().level->store(250);
  EXPECT_EQ(value("mic_status", AudioJson::object()), (AudioJson{{"level", 0.25}, {"hearing", true}, {"key", true}}));
  EXPECT_EQ(value("mic_level", AudioJson::object()), 0.25);
  EXPECT_EQ(value("mic_meter_stop", AudioJson::object()), nullptr);
  EXPECT_EQ(value("mic_level", AudioJson::object()), 0.0);

  EXPECT_EQ(value("mic_muted", AudioJson::object()), false);
  EXPECT_EQ(value("mic_set_muted", {{"muted", true}}), nullptr);
  EXPECT_EQ(value("mic_muted", AudioJson::object()), true);

  EXPECT_EQ(value("permission_status", {{"kind", "camera"}}),
            (AudioJson{{"applies", false}, {"granted", true}, {"blocked_by", nullptr}, {"device", nullptr},
                  {"devices", nullptr}, {"open_error", nullptr}}));
  audio->refuse_capture(base::ErrorKind::PermissionDenied);
  EXPECT_EQ(value("permission_status", {{"kind", "microphone"}}),
            (AudioJson{{"applies", true}, {"granted", false}, {"blocked_by", "user"}, {"device", true},
                  {"devices", 1}, {"open_error", nullptr}}));
}

TEST_F(AudioCommandsTest, EveryMuteReachesTheLastStateOnce) {
  struct Saved final : voice::MuteSaver {
    std::vector<bool> mutes;
    void mute_saved(bool muted) override { mutes.push_back(muted); }
  } saver;
  const std::vector<bool>& saved = saver.mutes;
  devices.set_mute_saver(saver);
  EXPECT_EQ(value("mic_set_muted", {{"muted", true}}), nullptr);
  EXPECT_EQ(saved, std::vector<bool>{true});
  // The talk key mutes and unmutes through the devices, without the command.
  devices.set_mic_muted(false);
  devices.set_mic_muted(false);
  EXPECT_EQ(saved, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(value("mic_muted", AudioJson::object()), false);
  devices.clear_mute_saver();
  devices.set_mic_muted(true);
  EXPECT_EQ(saved.size(), 3u);
}

TEST_F(AudioCommandsTest, TheMeterStartsOnceAndReportsWhyItCouldNotOpen) {
  audio->set_config({48000, 1, platform::SampleFormat::I24In32, 0});
  EXPECT_EQ(value("mic_meter_start", {{"device", nullptr}}), true);
  const voice::MicMeter& meter = devices.mic_preview().meter();
  EXPECT_TRUE(testing::eventually([&] { return !meter.running->load(); }));
  {
    std::lock_guard guard(meter.error->mutex);
    EXPECT_EQ(meter.error->text, "unsupported sample format I24");
  }
  EXPECT_EQ(value("permission_status", {{"kind", "microphone"}})["open_error"], "unsupported sample format I24");

  audio->set_config({48000, 1, platform::SampleFormat::F32, 0});
  EXPECT_EQ(value("mic_meter_start", {{"device", "Built-in Mic"}}), true);
  EXPECT_EQ(value("mic_meter_start", {{"device", "Other"}}), false);
  EXPECT_TRUE(meter.running->load());
  {
    std::lock_guard guard(meter.error->mutex);
    EXPECT_EQ(meter.error->text, std::nullopt);
  }
  EXPECT_EQ(value("mic_meter_stop", AudioJson::object()), nullptr);
  EXPECT_EQ(value("mic_level", AudioJson::object()), 0.0);
}

TEST_F(AudioCommandsTest, StartingTheMeterAgainNeverHoldsUpTheOtherCommands) {
  // The first preview is still asking a slow sound server for the microphone when it is stopped
  // and started again: the new start waits for it, but not on the thread that answers the windows.
  audio->set_answer_delay(1500ms);
  EXPECT_EQ(value("mic_meter_start", {{"device", nullptr}}), true);
  EXPECT_EQ(value("mic_meter_stop", AudioJson::object()), nullptr);
  page->send(AudioJson{{"type", "invoke"}, {"id", next_frame++}, {"cmd", "mic_meter_start"}, {"args", {{"device", nullptr}}}}
                 .dump());
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(value("mic_level", AudioJson::object()), 0.0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 700ms);
  EXPECT_TRUE(testing::eventually([&] { return devices.mic_preview().meter().running->load(); }));
  EXPECT_EQ(value("mic_meter_stop", AudioJson::object()), nullptr);
}

// The desktop's settings app is started on the panel of each kind, the kinds compared exactly; a
// desktop without it is the command's failure, a sentence for the window, and logged.
TEST_F(AudioCommandsTest, PrivacySettingsOpenTheDesktopsMatchingPanel) {
  const std::filesystem::path bin = home.path() / "bin";
  const std::filesystem::path noted = home.path() / "panels.txt";
  std::filesystem::create_directories(bin);
  testing::write_text(bin / "gnome-control-center",
                      "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> '" + noted.string() + "'\n");
  ::chmod((bin / "gnome-control-center").c_str(), 0755);
  platform::ChildSearchPath& search = platform::ChildSearchPath::process();
  const std::string saved = search.current();
  search.set(bin.string());
  const std::pair<const char*, const char*> cases[] = {
      {"sound", "1|sound|"},        {"keyboard", "1|keyboard|"}, {"microphone", "1|microphone|"},
      {"Sound", "1|privacy|"},      {"; rm -rf ~", "1|privacy|"},
  };
  for (const auto& [kind, panel] : cases) {
    std::filesystem::remove(noted);
    EXPECT_EQ(value("open_privacy_settings", {{"kind", kind}}), nullptr) << kind;
    std::string text;
    EXPECT_TRUE(testing::eventually([&] {
      std::stringstream read;
      read << std::ifstream(noted).rdbuf();
      text = read.str();
      return !text.empty();
    })) << kind;
    EXPECT_EQ(text, panel) << kind;
  }

  std::filesystem::remove(bin / "gnome-control-center");
  const std::string failed = error("open_privacy_settings", {{"kind", "sound"}});
  search.set(saved);
  EXPECT_TRUE(failed.starts_with("Lumo couldn't open Sound settings: no settings app is available on this system ("))
      << failed;
  EXPECT_TRUE(failed.ends_with(").")) << failed;
  bool logged = false;
  for (const std::string& line : log.lines())
    logged |= line.starts_with("[lumo] open settings (sound): no settings app is available on this system");
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace lumo::commands
