#include "voice/SoundServerLink.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "StubAudio.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumo::voice
