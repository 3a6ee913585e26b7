/*
 * Checks how the device list is built from the audio system's endpoints: which are kept, in what
 * order, and which label each id gets. One set of stub devices covers repeated names, repeated ids
 * and missing fields, and a last step makes the listing itself fail.
 */
#include "voice/DeviceList.h"

#include "StubAudio.h"

#include <gtest/gtest.h>

namespace lumo::voice {
namespace {

using platform::AudioDirection;
using platform::AudioEndpointProps;

TEST(DeviceList, SameNamedDevicesAreToldApart) {
  testing::StubAudio audio;
  audio.add(AudioDirection::Playback, "usb.1", "Headphones", "", AudioEndpointProps{"USB", {}, 3});
  audio.add(AudioDirection::Playback, "usb.2", "Headphones", "", AudioEndpointProps{"USB", {}, 3});
  audio.add(AudioDirection::Playback, "bt.1", "Headphones", "", AudioEndpointProps{"BTHENUM", {}, 3});
  audio.add(AudioDirection::Playback, "usb.1", "Headphones", "", AudioEndpointProps{"USB", {}, 3});  // listed twice
  audio.add(AudioDirection::Playback, "hdmi", "headphones", "", AudioEndpointProps{"HDAUDIO", {}, 9});
  audio.add(AudioDirection::Playback, "odd.1", "Line", "", AudioEndpointProps{"XYZ", {}, {}});
  audio.add(AudioDirection::Playback, "odd.2", "Line", "", std::nullopt);
  audio.add(AudioDirection::Playback, "", "No Id", "");
  audio.add(AudioDirection::Playback, "noname", "", "");
  audio.add(AudioDirection::Capture, "mic.usb", "Mic", "", AudioEndpointProps{"USB", {}, 4});
  audio.add(AudioDirection::Capture, "mic.bt", "Mic", "", AudioEndpointProps{"BTHLE", {}, 4});
  audio.add(AudioDirection::Capture, "mic.unread", "Desk Mic", "", std::nullopt);

  auto listed = audio_devices(audio);
  ASSERT_TRUE(listed) << listed.error().message();
  // The second usb.1 is dropped, as are the device without id and the one without name; the rest
  // keep the order they were added in.
  EXPECT_EQ(listed->outputs, (std::vector<std::string>{"usb.1", "usb.2", "bt.1", "hdmi", "odd.1", "odd.2"}));
  EXPECT_EQ(listed->inputs, (std::vector<std::string>{"mic.usb", "mic.bt", "mic.unread"}));
  EXPECT_EQ(listed->default_output, "Headphones");
  EXPECT_EQ(listed->default_input, "Mic");
  // Devices of one name are told apart by their bus where it differs, as with the two called Mic.
  // Where the bus is the same, as for usb.1 and usb.2, or gives no usable name, as for the two
  // called Line, the later one gets a number. The lower-case "headphones" counts as another name
  // and stays plain.
  const std::map<std::string, std::string> labels = {
      {"usb.1", "Headphones"},    {"usb.2", "Headphones (2)"}, {"bt.1", "Headphones · Bluetooth"},
      {"hdmi", "headphones"},     {"odd.1", "Line"},           {"odd.2", "Line (2)"},
      {"mic.usb", "Mic · USB"},   {"mic.bt", "Mic · Bluetooth LE"}, {"mic.unread", "Desk Mic"},
  };
  EXPECT_EQ(listed->labels, labels);
  // Only the first 40 characters are compared, enough to show that the inputs come first.
  EXPECT_EQ(records::write_audio_devices_json(*listed).substr(0, 40), R"({"inputs":["mic.usb","mic.bt","mic.unrea)");

  // A listing that fails must be an error, not an empty list that would look like a machine
  // without devices.
  audio.fail_listing(true);
  auto failed = audio_devices(audio);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "the device list can't be read");
}

}  // namespace
}  // namespace lumo::voice
