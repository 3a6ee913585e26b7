#include "voice/SoundServerLink.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "SoundServer.h"
#include "StubAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumo::voice {
namespace {

using namespace std::chrono_literals;
using platform::AudioDirection;

TEST(SoundServerLink, WithoutAServerThereAreNoDevicesAndItIsTriedAgainLater) {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  int attempts = 0;
  auto stub = std::make_shared<testing::StubAudio>();
  stub->add(AudioDirection::Capture, "vmic", "VirtualMic");
  bool up = false;
  SoundServerLink link(
      [&]() -> Result<std::shared_ptr<platform::AudioSystem>> {
        ++attempts;
        if (!up) return Error("Connection refused");
        return std::shared_ptr<platform::AudioSystem>(stub);
      },
      clock, log, 30s);

  auto listed = link.devices(AudioDirection::Capture);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "no sound server answered: Connection refused");
  EXPECT_FALSE(link.default_device(AudioDirection::Capture));
  EXPECT_FALSE(link.endpoint_properties("vmic"));
  EXPECT_FALSE(link.watch_devices([](platform::AudioDeviceNotice, std::string_view) {}));
  EXPECT_EQ(attempts, 1);  // within the retry interval nothing is tried again
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[audio] no sound server: Connection refused"}));

  up = true;
  clock.advance(29s);
  EXPECT_FALSE(link.default_device(AudioDirection::Capture));
  clock.advance(1s);
  EXPECT_EQ(link.default_device(AudioDirection::Capture)->id, "vmic");
  EXPECT_EQ(link.short_name(), "StubAudio");
  EXPECT_EQ(attempts, 2);
  EXPECT_TRUE(link.devices(AudioDirection::Capture));
  EXPECT_EQ(attempts, 2);  // connected once, kept
}

// The microphone's open asks for the layer's name first, for its log line: that connects.
TEST(SoundServerLink, TheNameAskedFirstConnects) {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  auto stub = std::make_shared<testing::StubAudio>();
  SoundServerLink link([&]() -> Result<std::shared_ptr<platform::AudioSystem>> { return std::shared_ptr<platform::AudioSystem>(stub); },
                       clock, log, 30s);
  EXPECT_EQ(link.short_name(), "StubAudio");
}

// A sound server restarted while Lumo runs (a desktop's audio restarted): the working connection
// ends with it, the next call connects to the server there now, and a watch made before follows.
TEST(SoundServerLink, ARestartedSoundServerIsReachedAgainAndItsWatchesFollowIt) {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  const char* outer = std::getenv("PULSE_SERVER");
  const std::optional<std::string> outer_server = outer ? std::optional<std::string>(outer) : std::nullopt;
  auto first = testing::SoundServer::start();
  ASSERT_TRUE(first) << first.error().message();
  const std::string gone_address = (*first)->address();
  SoundServerLink link(platform::connect_sound_server, clock, log, 30s);
  std::mutex mutex;
  std::vector<std::string> notices;
  auto watch = link.watch_devices([&](platform::AudioDeviceNotice notice, std::string_view id) {
    std::lock_guard guard(mutex);
    notices.push_back(std::to_string(static_cast<int>(notice)) + ":" + std::string(id));
  });
  ASSERT_TRUE(watch) << watch.error().message();
  ASSERT_TRUE(link.default_device(AudioDirection::Capture));

  // The server goes; while nothing answers at its address the link has no devices.
  first->reset();
  ::setenv("PULSE_SERVER", gone_address.c_str(), 1);
  const auto ended = [&] {
    const std::vector<std::string> lines = log.lines();
    return std::ranges::find(lines, "[audio] the sound server's connection ended — connecting again") !=
           lines.end();
  };
  EXPECT_TRUE(testing::eventually([&] { return !link.devices(AudioDirection::Capture) && ended(); }))
      << ::testing::PrintToString(log.lines());

  auto second = testing::SoundServer::start();
  ASSERT_TRUE(second) << second.error().message();
  clock.advance(30s);
  const std::optional<platform::AudioDevice> mic = link.default_device(AudioDirection::Capture);
  ASSERT_TRUE(mic) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(mic->id, "vmic");
  {
    std::lock_guard guard(mutex);
    EXPECT_NE(std::ranges::find(notices, "0:"), notices.end()) << "the watch hears of the new device list";
    notices.clear();
  }
  ASSERT_TRUE((*second)->load_module("module-null-sink", {"sink_name=extra"}));
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard guard(mutex);
    return !notices.empty();
  })) << "the watch follows the new server's changes";
  watch->reset();
  second->reset();
  // The servers' own restoring ends at the gone address set above: the process's is put back.
  if (outer_server)
    ::setenv("PULSE_SERVER", outer_server->c_str(), 1);
  else
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace lumo::voice
