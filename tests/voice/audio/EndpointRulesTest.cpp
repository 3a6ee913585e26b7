/*
 * Pins down how an audio endpoint's properties and names turn into a transport, an output form, a
 * latency allowance and an anonymous label. Most tests are tables over plain functions, with odd
 * spellings placed beside the usual ones. The last test runs EndpointLabels over a StubAudio,
 * whose count of property reads shows when a label came from the cache.
 */
#include "voice/audio/EndpointRules.h"

#include "StubAudio.h"

#include <gtest/gtest.h>

namespace lumo::voice::audio {
namespace {

using platform::AudioDirection;
using platform::AudioEndpointProps;

TEST(EndpointRules, TransportComesFromTheEnumeratorInAnyCase) {
  struct Row {
    std::string_view enumerator;
    bool known;
    std::uint32_t form;
    TransportCode code;
    std::string_view word;
  };
  // A known form factor of 9 decides for HDMI, even with an empty enumerator; with form factor 3
  // the same HDAUDIO is built-in. Enumerators that match nothing give code 0, "other".
  const Row rows[] = {
      {"usb", false, 0, kTransportUsb, "usb"},
      {"BTHLEDevice", false, 0, kTransportBluetoothLe, "bluetooth-le"},
      {"HDAUDIO", true, 9, kTransportHdmi, "hdmi"},
      {"HDAUDIO", true, 3, kTransportBuiltIn, "built-in"},
      {"", false, 0, 0, "other"},
      {"", true, 9, kTransportHdmi, "hdmi"},
      {"SWD", false, 0, 0, "other"},
      {"bthhfenum", false, 0, kTransportBluetooth, "bluetooth"},
      {"MMDevAPI", false, 0, kTransportVirtual, "virtual"},
      {"acpi", false, 0, kTransportBuiltIn, "built-in"},
  };
  for (const Row& row : rows) {
    const TransportCode code = device_transport_code(row.enumerator, row.known, row.form);
    EXPECT_EQ(code, row.code) << row.enumerator;
    EXPECT_EQ(transport_word(code), row.word) << row.enumerator;
  }
  // These two codes are made from their four-letter text, so the words are checked without an
  // enumerator.
  EXPECT_EQ(transport_word(transport_code("dprt")), "displayport");
  EXPECT_EQ(transport_word(transport_code("fgrp")), "aggregate");
  // No enumerator at all gives the same 0 as an unmatched one.
  EXPECT_EQ(device_transport_code(std::nullopt), 0u);
}

TEST(EndpointRules, OutputFormFromFormFactorThenJackSubtype) {
  struct Row {
    bool known;
    std::uint32_t form;
    std::optional<std::string> jack;
    std::uint32_t expected;
  };
  // A known form factor wins: the first row stays 3 although its jack subtype alone gives 1, as
  // the fourth row shows. Form factor 10 settles nothing, so the second row goes on to the jack.
  // 10 is also the answer when neither helps. The GUID may be in either letter case or in doubled
  // braces, but a space for a dash or a missing digit makes it unreadable and gives 10.
  const Row rows[] = {
      {true, 3, std::string("{DFF21CE1-F70F-11D0-B917-00A0C9223196}"), 3},
      {true, 10, std::string("{dff21ce2-f70f-11d0-b917-00a0c9223196}"), 3},
      {false, 0, std::nullopt, 10},
      {false, 0, std::string("{DFF21CE1-F70F-11D0-B917-00A0C9223196}"), 1},
      {false, 0, std::string("{{DFF21DE2-F70F-11D0-B917-00A0C9223196}}"), 5},
      {false, 0, std::string("{DFF21CE1-F70F-11D0-B917 00A0C9223196}"), 10},
      {false, 0, std::string("{DFF21CE1-F70F-11D0-B917-00A0C922319}"), 10},
      {true, 9, std::nullopt, 9},
  };
  for (const Row& row : rows)
    EXPECT_EQ(classify_output_device(row.known, row.form, row.jack), row.expected) << row.jack.value_or("none");
}

TEST(EndpointRules, NamesThatSayHeadphones) {
  // "Pill" takes back what the word before it would say on its own, but it doesn't outweigh an
  // explicit "Headphones". Letter case is ignored.
  const std::pair<std::string_view, bool> rows[] = {
      {"Beats Pill+", false},     {"Beats Studio Buds", true},       {"Galaxy Buds2", true},
      {"Pill with Headphones", true}, {"AirPods Pro", true},          {"USB HEADSET", true},
      {"Earphones", true},        {"Speakers", false},               {"BEATS Solo", true},
  };
  for (const auto& [name, expected] : rows) EXPECT_EQ(name_says_headphones(name), expected) << name;
}

TEST(EndpointRules, ParenthesizedTailIsTheLastBalancedPair) {
  // Brackets are matched in pairs: cutting the first name at its last opening bracket would give
  // "R) Device". Blanks inside the pair are trimmed. A closing bracket without a partner counts as
  // text, and a name without a pair comes back whole, less its trailing blanks.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"Speakers (USB Audio (R) Device)", "USB Audio (R) Device"},
      {"Headset (Model (Wireless))", "Model (Wireless)"},
      {"Speakers  ", "Speakers"},
      {"Odd name)  ", "Odd name)"},
      {"Line ( spaced )", "spaced"},
      {"", ""},
  };
  for (const auto& [name, tail] : rows) EXPECT_EQ(parenthesized_tail(name), tail) << name;
}

TEST(EndpointRules, SlowSpeakersGetALatencyAllowance) {
  // The figures agree with those of speaker_lag_floor. The 250 ms needs both the enumerator and
  // the form factor: BTHLE with the same 3 gets nothing, while 9 gets 100 ms on USB too.
  EXPECT_EQ(speaker_output_delay_ms("bthenum", 3), 250u);
  EXPECT_EQ(speaker_output_delay_ms("BTHHFENUM", 5), 0u);
  EXPECT_EQ(speaker_output_delay_ms("USB", 9), 100u);
  EXPECT_EQ(speaker_output_delay_ms("BTHLE", 3), 0u);
  EXPECT_EQ(speaker_output_delay_ms("", 1), 0u);
}

TEST(EndpointRules, LabelsAreAnonymousStableAndReadOnce) {
  testing::StubAudio audio;
  // The devices are chosen so that each gets a different prefix; the last has no properties to
  // read and falls back to "?".
  audio.add(AudioDirection::Playback, "alsa_output.usb-Headset", "Headset", "", AudioEndpointProps{"USB", {}, 5});
  audio.add(AudioDirection::Playback, "bluez_sink.00_11", "Buds", "", AudioEndpointProps{"BTHENUM", {}, 3});
  audio.add(AudioDirection::Capture, "virtual.mic", "Mic", "", AudioEndpointProps{"SW", {}, 4});
  audio.add(AudioDirection::Playback, "alsa_output.pci", "Speakers", "", AudioEndpointProps{"PCI", {}, 1});
  audio.add(AudioDirection::Playback, "unread", "Unread", "", std::nullopt);

  EndpointLabels labels(audio);
  const std::string usb = labels.endpoint_bus_label("alsa_output.usb-Headset");
  EXPECT_TRUE(usb.starts_with("USB:")) << usb;
  // Four characters of "USB:" and six hex digits, which is 24 bits of hash.
  EXPECT_EQ(usb.size(), 10u);
  // "Headset" is in both the id and the name, so finding it would mean that the label gives away
  // one of them.
  EXPECT_EQ(usb.find("Headset"), std::string::npos);
  EXPECT_TRUE(labels.endpoint_bus_label("bluez_sink.00_11").starts_with("BT:"));
  EXPECT_TRUE(labels.endpoint_bus_label("virtual.mic").starts_with("MIC:"));
  EXPECT_TRUE(labels.endpoint_bus_label("alsa_output.pci").starts_with("BUILTIN:"));
  EXPECT_TRUE(labels.endpoint_bus_label("unread").starts_with("?:"));
  EXPECT_EQ(labels.endpoint_bus_label(""), "none");
  // Taken once all the labels above exist, so a later read can come from nothing but the repeated
  // lookup.
  const int reads = audio.property_reads();
  // The same endpoint in another letter case is the one already labelled: nothing is read.
  EXPECT_EQ(labels.endpoint_bus_label("ALSA_OUTPUT.USB-HEADSET"), usb);
  EXPECT_EQ(audio.property_reads(), reads);
  // Another process (a new cache) gives the endpoint the same label.
  EXPECT_EQ(EndpointLabels(audio).endpoint_bus_label("alsa_output.usb-Headset"), usb);
  // FNV-1a of "a" is 0xe40c292c: folded to 24 bits, 0x0c292c ^ 0xe4.
  testing::StubAudio none;
  // The id is lower-cased before hashing, so "A" hashes as "a". 0x2c ^ 0xe4 is 0xc8, hence 0c29c8,
  // with the leading zero kept. The stub has no devices, so the prefix is "?".
  EXPECT_EQ(EndpointLabels(none).endpoint_bus_label("A"), "?:0c29c8");
}

}  // namespace
}  // namespace lumo::voice::audio
