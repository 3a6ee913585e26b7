// The running application (`lumo --headless`) with a private PulseAudio: the per-device voice
// settings kept in the home's settings file through the commands, the windows told when the
// server's devices change, and the level meter that a mute stops.
#include "Eventually.h"
#include "HeadlessPage.h"
#include "Matchers.h"
#include "SoundServer.h"
#include "TempDir.h"
#include "TestSpeech.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class AudioDevicesAppTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    auto started = testing::SoundServer::start();
    ASSERT_TRUE(started) << started.error().message();
    server = std::move(*started);
    std::filesystem::create_directories(home.path() / ".lumo");
    testing::write_text(home / ".lumo/config.json", R"({"onboarded": true, "output_device": "Gone Headphones"})");
    std::vector<std::string> env = {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0",
                                    "DISPLAY="};
    for (const std::string& variable : server->environment()) env.push_back(variable);
    start(env);
  }
  void TearDown() override { stop(); }

  // The meter's level as the windows read it.
  double mic_level() {
    const Json level = invoke("mic_level", Json::object());
    return level["value"].is_number() ? level["value"].get<double>() : -1.0;
  }
  // Polls until `done` holds or `limit` passes; the app works on its own meanwhile.
  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = testing::kEventuallyLimit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::unique_ptr<testing::SoundServer> server;
  testing::TempDir home;
};

TEST_F(AudioDevicesAppTest, DeviceSettingsChangesAndTheMeterThroughTheApp) {
  // The settings file names a speaker that is gone: the default speaker's pair answers.
  Json got = invoke_in("hub", "voice_device_get", {{"input", nullptr}});
  ASSERT_EQ(got["ok"], true) << got.dump();
  EXPECT_EQ(got["value"], (Json{{"echo", "auto"}, {"echo_on", true}, {"sens", "medium"}, {"kind", "speakers"}}));
  Json set = invoke_in("hub", "voice_device_set", {{"input", "VirtualMic"}, {"echo", "off"}, {"sens", "high"}});
  ASSERT_EQ(set["ok"], true) << set.dump();
  EXPECT_EQ(set["value"], (Json{{"echo", "off"}, {"echo_on", false}, {"sens", "high"}, {"kind", "speakers"}}));
  const Json config = Json::parse(testing::read_text(home / ".lumo/config.json"));
  EXPECT_EQ(config["voice_by_device"], (Json{{"spk|vmic", {{"echo", "off"}, {"sens", "high"}}}}));
  EXPECT_EQ(config["output_device"], "Gone Headphones");

  Json listed = invoke_in("hub", "audio_devices", Json::object());
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["value"]["inputs"], (Json{"vmic"}));
  EXPECT_EQ(listed["value"]["default_output"], "TestSpeaker");
  EXPECT_EQ(listed["value"]["labels"]["vmic"], "VirtualMic");

  // A speaker plugged in: the windows hear of it once.
  auto plugged = server->load_module("module-null-sink", {"sink_name=desk", "sink_properties=device.description=Desk"});
  ASSERT_TRUE(plugged) << plugged.error().message();
  page->set_timeout(lumo::testing::kEventuallyLimit);
  Json changed = next_event("lumo://audio-devices-changed");
  ASSERT_FALSE(changed.is_null()) << app->err();
  EXPECT_EQ(changed["payload"], (Json{{"list", true}, {"default_input", false}, {"default_output", false}}));
  Json again = invoke_in("hub", "audio_devices", Json::object());
  EXPECT_EQ(again["value"]["outputs"], (Json{"spk", "micfeed", "desk"}));

  // Muting stops the level meter at 0 and is told to the windows every time, a repeated mute too.
  testing::TestSpeech sounds;
  ASSIGN_OR_FAIL(auto noise, sounds.pink_noise(60, -6));
  auto playing = server->start_playing_into_mic(noise);
  const auto meter_starts = [&] {
    const Json started = invoke("mic_meter_start", {{"device", "VirtualMic"}});
    EXPECT_EQ(started["ok"], true) << started.dump();
    return started["value"] == true;
  };
  double level = 0;
  const auto hears = [&] { return wait_until([&] { return (level = mic_level()) > 0.01; }); };
  for (int mute = 0; mute < 2; ++mute) {
    SCOPED_TRACE(mute == 0 ? "a mute" : "the same mute again");
    ASSERT_TRUE(meter_starts()) << "the meter ran on";
    ASSERT_TRUE(hears()) << "the meter never showed the microphone's noise: " << level << "\n" << app->err();
    Json muted = invoke("mic_set_muted", {{"muted", true}});
    ASSERT_EQ(muted["ok"], true) << muted.dump();
    page->set_timeout(lumo::testing::kEventuallyLimit);
    EXPECT_EQ(next_event("lumo://mute-changed")["payload"], true);
    // A buffer measured as the mute came may show for a moment; then the meter stays at 0.
    EXPECT_TRUE(wait_until([&] { return (level = mic_level()) == 0.0; })) << "the meter still shows " << level;
    // The mute ended the preview: the meter starts afresh.
    EXPECT_TRUE(meter_starts()) << "the meter still ran after the mute";
    (void)invoke("mic_meter_stop", Json::object());
  }
}

}  // namespace
}  // namespace lumo::app
