// The running application (`lumo --headless`) with a private PulseAudio: the per-device voice
// settings kept in the home's settings file through the commands, and the windows told when the
// server's devices change.
#include "HeadlessPage.h"
#include "SoundServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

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

  std::unique_ptr<testing::SoundServer> server;
  testing::TempDir home;
};

TEST_F(AudioDevicesAppTest, DeviceSettingsAndChangesThroughTheApp) {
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
  page->set_timeout(10s);
  Json changed = next_event("lumo://audio-devices-changed");
  ASSERT_FALSE(changed.is_null()) << app->err();
  EXPECT_EQ(changed["payload"], (Json{{"list", true}, {"default_input", false}, {"default_output", false}}));
  Json again = invoke_in("hub", "audio_devices", Json::object());
  EXPECT_EQ(again["value"]["outputs"], (Json{"spk", "micfeed", "desk"}));
}

}  // namespace
}  // namespace lumo::app
