#include "voice/audio/DeviceChoice.h"

#include "../DeviceTestHome.h"

#include <gtest/gtest.h>

namespace lumo::voice::audio {
namespace {

using platform::AudioDirection;
using Json = nlohmann::ordered_json;

TEST(DeviceChoice, TheOutputSettingIsATrimmedText) {
  testing::DeviceTestHome t;
  const std::pair<Json, std::optional<std::string>> rows[] = {
      {Json{{"output_device", "  Desk Speakers \t"}}, "Desk Speakers"},
      {Json{{"output_device", "   "}}, std::nullopt},
      {Json{{"output_device", 3}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& [config, expected] : rows) {
    t.write_config(config);
    EXPECT_EQ(output_device_setting(t.data), expected) << config.dump();
  }
}

TEST(DeviceChoice, ANameChoosesByNameOrDescriptionElseTheDefault) {
  testing::DeviceTestHome t;
  t.audio.add(AudioDirection::Playback, "sink.builtin", "Built-in Audio", "Speakers (Built-in Audio)");
  t.audio.add(AudioDirection::Playback, "sink.usb", "USB Audio", "Desk Speakers");
  t.audio.add(AudioDirection::Playback, "sink.usb2", "USB Audio", "Second");
  t.audio.add(AudioDirection::Capture, "source.usb", "USB Mic", "");

  const std::pair<std::optional<std::string>, std::string> outputs[] = {
      {"Desk Speakers", "sink.usb"},    // the description's name
      {"USB Audio", "sink.usb"},        // the first of two with the name
      {"desk speakers", "sink.builtin"},  // another letter case: the default
      {"Gone Headset", "sink.builtin"},   // a device no longer there: the default
      {std::nullopt, "sink.builtin"},
      {"", "sink.builtin"},
  };
  for (const auto& [name, id] : outputs) {
    auto device = find_output_device(t.audio, name);
    ASSERT_TRUE(device) << name.value_or("none");
    EXPECT_EQ(device->id, id) << name.value_or("none");
  }
  // A capture device never answers for a speaker's name, nor the other way round.
  EXPECT_EQ(find_input_device(t.audio, "Desk Speakers")->id, "source.usb");

  t.write_config(Json{{"output_device", " Desk Speakers "}});
  EXPECT_EQ(chosen_output_device(t.audio, t.data), "USB Audio");
  t.write_config(Json{{"output_device", "Removed Speaker"}});
  EXPECT_EQ(chosen_output_device(t.audio, t.data), "Built-in Audio");

  // A list that can't be read falls back to the default.
  t.audio.fail_listing(true);
  EXPECT_EQ(find_output_device(t.audio, "Desk Speakers")->id, "sink.builtin");
}

TEST(DeviceChoice, NoMicrophoneAtAll) {
  testing::DeviceTestHome t;
  t.audio.add(AudioDirection::Playback, "sink", "Speakers", "");
  EXPECT_FALSE(find_input_device(t.audio, "USB Mic"));
  EXPECT_FALSE(chosen_input_device(t.audio, std::nullopt));
  // A device whose name can't be read is shown by its description.
  t.audio.add(AudioDirection::Capture, "source", "", "Described Mic");
  EXPECT_EQ(chosen_input_device(t.audio, "Described Mic"), "Described Mic");
}

}  // namespace
}  // namespace lumo::voice::audio
