#include "voice/DeviceListener.h"

#include "DeviceTestHome.h"
#include "Eventually.h"
#include "store/EventSink.h"
#include "voice/SoundServerLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

namespace lumo::voice {
namespace {

using namespace std::chrono_literals;
using platform::AudioDeviceNotice;
using platform::AudioDirection;
using platform::AudioEndpointProps;

TEST(DeviceListener, NoticesBecomeChangesOnlyForTheSpeakerInUse) {
  struct Row {
    AudioDeviceNotice notice;
    std::string_view id;
    std::string_view speaker;
    std::optional<AudioDeviceChange> change;
  };
  const Row rows[] = {
      {AudioDeviceNotice::List, "", "", AudioDeviceChange::List},
      {AudioDeviceNotice::DefaultInput, "mic", "spk", AudioDeviceChange::DefaultInput},
      {AudioDeviceNotice::DefaultOutput, "", "spk", AudioDeviceChange::DefaultOutput},
      {AudioDeviceNotice::DeviceProperty, "ALSA_Output.PCI", "alsa_output.pci", AudioDeviceChange::OutputProperty},
      {AudioDeviceNotice::DeviceProperty, "alsa_output.usb", "alsa_output.pci", std::nullopt},
      {AudioDeviceNotice::DeviceProperty, "", "", std::nullopt},
      {AudioDeviceNotice::DeviceProperty, "alsa_output.pci2", "alsa_output.pci", std::nullopt},
      // Only A to Z fold: other letters must be the same bytes.
      {AudioDeviceNotice::DeviceProperty, "Ärger", "ärger", std::nullopt},
      {AudioDeviceNotice::DeviceProperty, "Ärger", "Ärger", AudioDeviceChange::OutputProperty},
  };
  for (const Row& row : rows)
    EXPECT_EQ(device_change_of_notice(row.notice, row.id, row.speaker), row.change) << row.id << " " << row.speaker;
}

class DeviceListenerFixture : public ::testing::Test {
 protected:
  DeviceListenerFixture() {
    t.audio.add(AudioDirection::Playback, "alsa_output.pci", "Speakers", "", AudioEndpointProps{"PCI", {}, 1});
    t.audio.add(AudioDirection::Capture, "alsa_input.pci", "Built-in Mic", "", AudioEndpointProps{"PCI", {}, 4});
  }

  // Moves the fake time on until the debounce has handed over `count` batches in all.
  bool advance_until_event(std::size_t count) {
    return testing::eventually([&] {
      t.clock.advance(100ms);
      return events.wait_for(count, 5ms);
    });
  }
  // Moves the fake time on until `done` holds.
  template <class Done>
  bool advance_until(Done done) {
    return testing::eventually([&] {
      t.clock.advance(100ms);
      return done();
    });
  }
  // The listener started and registered for the notices.
  void start() {
    listener.start_audio_device_watch();
    ASSERT_TRUE(testing::eventually([&] { return t.audio.watch_count() > 0; })) << "the listener never registered";
    ASSERT_EQ(t.audio.watch_count(), 1u);
  }

  testing::DeviceTestHome t;
  testing::RecordedEvents events;
  std::atomic<std::uint64_t> count = 0;
  DeviceListener listener{{t.audio, t.settings, t.data, events, count, t.clock, t.log}};
};

TEST_F(DeviceListenerFixture, ABurstOfNoticesIsOneEvent) {
  listener.start_audio_device_watch();  // a second start does nothing
  ASSERT_NO_FATAL_FAILURE(start());
  t.audio.notice(AudioDeviceNotice::List);
  t.audio.notice(AudioDeviceNotice::DefaultInput, "alsa_input.pci");
  t.audio.notice(AudioDeviceNotice::List);
  t.audio.notice(AudioDeviceNotice::DefaultOutput, "alsa_output.pci");
  ASSERT_TRUE(advance_until_event(1));
  EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::string>>{
                                 {"lumo://audio-devices-changed",
                                  R"({"list":true,"default_input":true,"default_output":true})"}}));
  EXPECT_EQ(count.load(), 1u);
  const auto lines = t.log.lines();
  EXPECT_NE(std::ranges::find(lines, "[audio] devices changed: [List, DefaultInput, DefaultOutput] → in "
                                     "Some(\"Built-in Mic\") · out Some(\"Speakers\")"),
            lines.end());
  // The settings were applied for the speaker in use: its property change re-applies them alone.
  EXPECT_EQ(t.settings.current_speaker_endpoint(), "alsa_output.pci");
  t.echo.echo_cancel->store(false);
  t.audio.notice(AudioDeviceNotice::DeviceProperty, "ALSA_OUTPUT.PCI");
  t.audio.notice(AudioDeviceNotice::DeviceProperty, "alsa_input.pci");  // another endpoint: nothing
  EXPECT_TRUE(advance_until([&] { return t.echo.echo_cancel->load(); })) << "the settings were not applied again";
  // Neither sent an event nor counted a change: a list change made next is the only event after
  // the first, its batch the only one counted.
  t.audio.notice(AudioDeviceNotice::List);
  ASSERT_TRUE(advance_until_event(2));
  EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::string>>{
                                 {"lumo://audio-devices-changed",
                                  R"({"list":true,"default_input":true,"default_output":true})"},
                                 {"lumo://audio-devices-changed",
                                  R"({"list":true,"default_input":false,"default_output":false})"}}));
  EXPECT_EQ(count.load(), 2u);
}

// A device added and made the default a moment later is one change, not one per kind.
TEST_F(DeviceListenerFixture, KindsThatComeApartInOneBurstAreOneEvent) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::uint64_t waits = t.clock.waits();
  t.audio.notice(AudioDeviceNotice::List);
  // The debounce thread has taken the first notice once it waits for its quiet time to pass.
  ASSERT_TRUE(testing::eventually([&] { return t.clock.waits() > waits; })) << "the first notice was never taken";
  t.clock.advance(200ms);
  t.audio.notice(AudioDeviceNotice::DefaultOutput);
  ASSERT_TRUE(advance_until_event(1));
  // The default microphone changed afterwards is an event of its own, the next one: nothing of
  // the burst was left for another.
  t.audio.notice(AudioDeviceNotice::DefaultInput, "alsa_input.pci");
  ASSERT_TRUE(advance_until_event(2));
  EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::string>>{
                                 {"lumo://audio-devices-changed",
                                  R"({"list":true,"default_input":false,"default_output":true})"},
                                 {"lumo://audio-devices-changed",
                                  R"({"list":false,"default_input":true,"default_output":false})"}}));
}

TEST_F(DeviceListenerFixture, OnlyADefaultChangeOfOneKind) {
  listener.on_audio_devices_changed({AudioDeviceChange::DefaultOutput});
  listener.on_audio_devices_changed({AudioDeviceChange::OutputProperty});
  EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::string>>{
                                 {"lumo://audio-devices-changed",
                                  R"({"list":false,"default_input":false,"default_output":true})"}}));
  EXPECT_EQ(count.load(), 1u);
}

// Without a sound server the listener says so once, applies the global settings and ends; the
// application goes on without device notices.
TEST(DeviceListenerWithoutServer, RegistrationRefusedIsOneLine) {
  testing::DeviceTestHome t;
  t.write_config(nlohmann::ordered_json{{"echo_cancel", true}});
  SoundServerLink link([] { return Result<std::shared_ptr<platform::AudioSystem>>(Error("Connection refused")); },
                       t.clock, t.log);
  DeviceVoiceSettings settings({link, t.data, t.echo, t.analytics, t.log});
  testing::RecordedEvents events;
  std::atomic<std::uint64_t> count = 0;
  {
    DeviceListener listener({link, settings, t.data, events, count, t.clock, t.log});
    listener.start_audio_device_watch();
    EXPECT_TRUE(testing::eventually([&] { return t.log.lines().size() >= 2; })) << "the listener said nothing";
  }
  // The listener's threads have ended with it: nothing more is logged.
  EXPECT_EQ(t.log.lines(), (std::vector<std::string>{
                               "[audio] no sound server: Connection refused",
                               "[audio] device listener: the sound server said no sound server answered: Connection "
                               "refused — device changes may go unnoticed"}));
  EXPECT_TRUE(t.echo.echo_cancel->load());
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(count.load(), 0u);
}

}  // namespace
}  // namespace lumo::voice
