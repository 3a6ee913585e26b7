/*
 * Checks three status replies for voice input: the key, the microphone level and the audio
 * devices. The device reply is built in two steps, first collecting lists, defaults and labels,
 * then writing them. The labels have to tell apart devices that share a name.
 */
#include "records/VoiceStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace lumo::records {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(VoiceStatus, FnKeyStatus) {
  // With nothing set, "trusted" is true while the other flags are false.
  EXPECT_EQ(write_fn_key_status_json({}),
            R"({"enabled":false,"trusted":true,"armed":false,"system_conflict":false,"key_label":""})");
  EXPECT_EQ(
      write_fn_key_status_json({true, true, true, false, "Right \"Ctrl\""}),
      R"({"enabled":true,"trusted":true,"armed":true,"system_conflict":false,"key_label":"Right \"Ctrl\""})");
}

TEST(VoiceStatus, MicStatusLevelIsTheShortestThirtyTwoBitForm) {
  struct Case {
    float level;
    const char* text;
  };
  // The meter counts thousandths, so 1234 is 1.234. Written through a double, that float would
  // show as 1.23399996... instead. The largest reading is 4294967.295, but floats of that size are
  // 0.5 apart, so 4294967.5 is the nearest. JSON has no NaN or infinity, hence null.
  const Case cases[] = {
      {mic_level_from_meter(1234), "1.234"},
      {mic_level_from_meter(0), "0.0"},
      {mic_level_from_meter(1000), "1.0"},
      {mic_level_from_meter(1), "0.001"},
      {mic_level_from_meter(4294967295u), "4294967.5"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(write_mic_status_json({c.level, true, false}),
              std::string(R"({"level":)") + c.text + R"(,"hearing":true,"key":false})")
        << c.text;
}

TEST(VoiceStatus, AudioDevicesReply) {
  const std::vector<AudioDevice> inputs = {{"in-usb-1", "Mic", "USB"},
                                           {"in-usb-2", "Mic", "USB"},
                                           {"", "No id", std::nullopt},
                                           {"in-3", "", "USB"}};
  const std::vector<AudioDevice> outputs = {{"out-b", "Speakers", "Built-in"}, {"out-a", "Speakers", "HDMI"}};
  // A device with an empty id or an empty name is left out altogether, and an empty default name
  // becomes null.
  AudioDevices devices = make_audio_devices(inputs, outputs, std::string("Mic"), std::string(""));
  // Lists keep the given order, while labels are sorted by id, so "out-a" comes before "out-b"
  // there. One raw string needs the x delimiter because its text contains a parenthesis followed
  // by a quote.
  EXPECT_EQ(write_audio_devices_json(devices),
            R"({"inputs":["in-usb-1","in-usb-2"],"outputs":["out-b","out-a"],"default_input":"Mic",)"
            R"x("default_output":null,"labels":{"in-usb-1":"Mic","in-usb-2":"Mic (2)",)x"
            R"("out-a":"Speakers · HDMI","out-b":"Speakers · Built-in"}})");
  // Without labels the member is left out; with none listed it is an empty object.
  EXPECT_EQ(write_audio_devices_json({}),
            R"({"inputs":[],"outputs":[],"default_input":null,"default_output":null})");
  EXPECT_EQ(write_audio_devices_json(make_audio_devices({}, {}, std::nullopt, std::nullopt)),
            R"({"inputs":[],"outputs":[],"default_input":null,"default_output":null,"labels":{}})");
}

TEST(VoiceStatus, DeviceLabelsWithinOneList) {
  const std::vector<AudioDevice> devices = {
      {"1", "Headset", "Bluetooth"}, {"2", "Headset", "USB"},     {"3", "Headset", "USB"},
      {"4", "Line", std::nullopt},   {"5", "Line", std::nullopt}, {"6", "Line", std::nullopt},
      {"7", "Solo", "USB"},          {"8", "Mixed", "HDMI"},      {"9", "Mixed", std::nullopt},
  };
  // A detail is added where it sets a device apart from others of the same name. Both USB headsets
  // share theirs, so they are numbered instead, the first left bare: "Headset", then "Headset
  // (2)". "Mixed" without a detail stays bare, and "Solo" needs none as its name is unique.
  EXPECT_THAT(device_labels(devices),
              ElementsAre(Pair("1", "Headset · Bluetooth"), Pair("2", "Headset"), Pair("3", "Headset (2)"),
                          Pair("4", "Line"), Pair("5", "Line (2)"), Pair("6", "Line (3)"), Pair("7", "Solo"),
                          Pair("8", "Mixed · HDMI"), Pair("9", "Mixed")));
}

TEST(VoiceStatus, LabelsAreInByteOrderOfTheIdentifiers) {
  auto labels =
      device_labels({{"b", "x", std::nullopt}, {"\xC3\xA9", "y", std::nullopt}, {"B", "z", std::nullopt}});
  // B is 0x42, b is 0x62 and the accented letter starts with 0xC3, which must compare as unsigned
  // to come last.
  EXPECT_THAT(labels, ElementsAre(Pair("B", "z"), Pair("b", "x"), Pair("\xC3\xA9", "y")));
}

}  // namespace
}  // namespace lumo::records
