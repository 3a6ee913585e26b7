/*
 * Checks how a speaker and microphone pair gets its echo and sensitivity settings, from the pure
 * rules up to the stored file. The first two tests feed tables to the free functions: endpoint
 * properties become an output kind, and that kind, the pair's entry and the global settings become
 * the resolved values. The other two run the whole settings object over a temporary home and a
 * stub audio layer, where a change travels to the config file, the shared echo state, the
 * analytics queue and the log.
 */
#include "voice/DeviceVoiceSettings.h"

#include "DeviceTestHome.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

namespace lumo::voice {
namespace {

using platform::AudioDirection;
using platform::AudioEndpointProps;
using Json = nlohmann::ordered_json;

// The jack value for the one row without a form number.
constexpr std::string_view kHeadphonesJack = "{DFF21CE2-F70F-11D0-B917-00A0C9223196}";

// No single input decides the kind. Form 3 gives headphones over BTHENUM, but unsure over USB or
// SW, and on HDAUDIO the name "Speaker/Headphone" turns the same form into unsure. USB form 5 is
// headphones even though its name says "Speakers".
TEST(DeviceVoiceSettings, OutputKindFromTransportFormAndName) {
  struct Row {
    std::string enumerator;
    std::optional<std::uint32_t> form;
    std::optional<std::string> jack;
    std::string name;
    OutputKind kind;
  };
  const Row rows[] = {
      {"BTHENUM", 3, {}, "Headphones (Galaxy Buds2)", OutputKind::Headphones},
      {"BTHENUM", 1, {}, "Speaker (JBL Flip)", OutputKind::Speakers},
      {"BTHLE", 10, {}, "Headphones (WH-1000XM4)", OutputKind::Headphones},
      {"USB", 3, {}, "Headphones (USB Audio Device)", OutputKind::Unsure},
      {"USB", 5, {}, "Speakers (USB Headset)", OutputKind::Headphones},
      {"HDAUDIO", 3, {}, "Headphones (Built-in Audio)", OutputKind::Headphones},
      {"HDAUDIO", 3, {}, "Speaker/Headphone (Built-in Audio)", OutputKind::Unsure},
      {"HDAUDIO", {}, std::string(kHeadphonesJack), "Headphones", OutputKind::Headphones},
      {"HDAUDIO", 9, {}, "LG TV (NVIDIA High Definition Audio)", OutputKind::Speakers},
      {"HDAUDIO", 1, {}, "Speakers (Realtek)", OutputKind::Speakers},
      {"SW", 3, {}, "Headphones (Virtual)", OutputKind::Unsure},
      {"HDAUDIO", 4, {}, "Odd", OutputKind::Unsure},
  };
  for (const Row& row : rows) {
    // A fresh layer for each row keeps the row's device the only playback one, so the default
    // dereferenced below exists and is that device.
    testing::StubAudio audio;
    audio.add(AudioDirection::Playback, "out", row.name, "", AudioEndpointProps{row.enumerator, row.jack, row.form});
    const AudioDeviceDescription description = describe_audio_device(audio, *audio.default_device(AudioDirection::Playback));
    EXPECT_EQ(output_kind_of(description), row.kind) << row.name;
  }
}

// Each field falls back by itself: an entry with echo "sometimes" and sens "low" keeps "low",
// while the echo mode becomes "auto".
TEST(DeviceVoiceSettings, SettingsResolveFromThePairThenTheGlobals) {
  struct Row {
    Json entry;  // null: the pair has no entry
    Json settings;
    OutputKind kind;
    // In the order sensitivity, echo mode, echo on. With "auto" the last is false for headphones
    // and true for speakers or unsure.
    VoiceDeviceSettings expected;
  };
  // A global echo_cancel becomes the mode "on" or "off" only where the pair has no valid echo
  // word. Words are case-sensitive, so "High" gives way to the global "low".
  const Row rows[] = {
      {nullptr, Json::object(), OutputKind::Speakers, {"medium", "auto", true}},
      {nullptr, Json::object(), OutputKind::Headphones, {"medium", "auto", false}},
      {nullptr, Json{{"echo_cancel", false}, {"interrupt_sensitivity", "high"}}, OutputKind::Speakers,
       {"high", "off", false}},
      {nullptr, Json{{"interrupt_sensitivity", "off"}}, OutputKind::Unsure, {"medium", "auto", true}},
      {Json{{"echo", "on"}}, Json{{"echo_cancel", false}}, OutputKind::Headphones, {"medium", "on", true}},
      {Json{{"echo", "sometimes"}, {"sens", "low"}}, Json::object(), OutputKind::Headphones, {"low", "auto", false}},
      {Json{{"sens", "High"}}, Json{{"echo_cancel", true}, {"interrupt_sensitivity", "low"}}, OutputKind::Unsure,
       {"low", "on", true}},
      {Json{{"sens", "high"}}, Json{{"interrupt_sensitivity", "low"}}, OutputKind::Unsure, {"high", "auto", true}},
  };
  for (const Row& row : rows) {
    // A missing entry is passed as a null pointer, not as a JSON null.
    const VoiceDeviceSettings got = resolve_voice_settings(row.entry.is_null() ? nullptr : &row.entry,
                                                               platform::settings_from(row.settings), row.kind);
    EXPECT_EQ(got, row.expected) << row.entry.dump() << " " << row.settings.dump();
  }
  // "off" is no sensitivity word, which is why the global "off" in the table resolves to "medium".
  const Json off = "off";
  EXPECT_EQ(platform::sensitivity_word(&off), std::nullopt);
}

TEST(DeviceVoiceSettings, WithoutAMicrophoneTheGlobalsHoldAndNothingIsApplied) {
  testing::DeviceTestHome t;
  t.audio.add(AudioDirection::Playback, "out", "Speakers", "", AudioEndpointProps{"PCI", {}, 1});
  // The kind is "unsure" although a speaker is present, since without a microphone there is no
  // pair to describe.
  EXPECT_EQ(t.settings.voice_device_get(std::nullopt),
            (Json{{"echo", "auto"}, {"echo_on", true}, {"sens", "medium"}, {"kind", "unsure"}}));
  // Both shared values start away from the expected ones, so the checks prove that applying
  // overwrites them. Echo ends false here, even though the getter above reports echo_on true.
  t.echo.echo_cancel->store(true);
  t.echo.interrupt_sensitivity->store(records::InterruptSensitivity::High);
  t.settings.apply_device_voice_settings();
  EXPECT_FALSE(t.echo.echo_cancel->load());
  EXPECT_EQ(t.echo.interrupt_sensitivity->load(), records::InterruptSensitivity::Medium);
  EXPECT_EQ(t.settings.current_speaker_endpoint(), "");
  EXPECT_EQ(t.settings.device_voice_analytics_props(), (Json{{"echo_cancel", false}}));
}

// The steps build on each other: later checks rely on what earlier calls stored and queued.
TEST(DeviceVoiceSettings, EachPairKeepsItsOwnSettings) {
  testing::DeviceTestHome t;
  // No output_device is configured at first, so the buds, added first, are the speaker in use.
  t.audio.add(AudioDirection::Playback, "bluez.buds", "Headphones (Galaxy Buds2)", "",
              AudioEndpointProps{"BTHENUM", {}, 3});
  t.audio.add(AudioDirection::Playback, "alsa.speakers", "Speakers (Built-in Audio)", "",
              AudioEndpointProps{"HDAUDIO", {}, 1});
  t.audio.add(AudioDirection::Capture, "alsa.mic", "Built-in Mic", "", AudioEndpointProps{"HDAUDIO", {}, 4});
  t.audio.add(AudioDirection::Capture, "usb.mic", "USB Mic", "", AudioEndpointProps{"USB", {}, 4});

  // Bluetooth buds: headphones, so echo cancelling is off by itself.
  EXPECT_EQ(t.settings.voice_device_get(" "),
            (Json{{"echo", "auto"}, {"echo_on", false}, {"sens", "medium"}, {"kind", "headphones"}}));
  EXPECT_EQ(t.settings.voice_device_set(std::nullopt, "on", std::nullopt),
            (Json{{"echo", "on"}, {"echo_on", true}, {"sens", "medium"}, {"kind", "headphones"}}));
  // Setting a value also applies it to the shared echo state, with no separate apply call.
  EXPECT_TRUE(t.echo.echo_cancel->load());
  EXPECT_EQ(t.settings.current_speaker_endpoint(), "bluez.buds");
  // A capital letter stores nothing, and an "off" sensitivity neither; both are still recorded.
  EXPECT_EQ(t.settings.voice_device_set(std::nullopt, "Auto", std::nullopt)["echo"], "on");
  EXPECT_EQ(t.settings.voice_device_set(std::nullopt, std::nullopt, "off")["sens"], "medium");
  // Naming a microphone stores under that microphone's pair and leaves the default one's entry
  // alone.
  EXPECT_EQ(t.settings.voice_device_set("USB Mic", std::nullopt, "high")["sens"], "high");
  // The key is the speaker id, a bar and the microphone id, and an entry holds only the fields
  // that were set. The refused "Auto" and "off" left no trace.
  EXPECT_EQ(t.config()["voice_by_device"],
            (Json{{"bluez.buds|alsa.mic", {{"echo", "on"}}}, {"bluez.buds|usb.mic", {{"sens", "high"}}}}));
  const auto events = t.analytics_events();
  // Four set calls give four events, the two refused values included.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].second, (Json{{"output_kind", "headphones"}, {"key", "echo_cancel"}, {"value", "on"}}));
  // The queue keeps a value that is no clean word as "other".
  EXPECT_EQ(events[1].second, (Json{{"output_kind", "headphones"}, {"key", "echo_cancel"}, {"value", "other"}}));
  EXPECT_EQ(events[2].second, (Json{{"output_kind", "headphones"}, {"key", "interrupt_sensitivity"}, {"value", "off"}}));

  // The same microphone with the other speaker is another pair, with the defaults.
  t.write_config(Json{{"output_device", "Speakers (Built-in Audio)"}, {"voice_by_device", t.config()["voice_by_device"]}});
  // The buds' entry for this microphone says "on", so "auto" here shows that the lookup uses both
  // ids. Echo is on because the output is speakers.
  EXPECT_EQ(t.settings.voice_device_get(std::nullopt),
            (Json{{"echo", "auto"}, {"echo_on", true}, {"sens", "medium"}, {"kind", "speakers"}}));
  // The input must be chosen before applying, since the apply call takes no device name. The pair
  // is now alsa.speakers|usb.mic, so the "high" stored for the buds with this microphone does not
  // carry over.
  t.settings.set_current_voice_input("USB Mic");
  t.settings.apply_device_voice_settings();
  EXPECT_EQ(t.settings.current_speaker_endpoint(), "alsa.speakers");
  EXPECT_TRUE(t.echo.echo_cancel->load());
  const auto lines = t.log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "[voice] devices: out Speakers (Built-in Audio) (built-in, speakers) · in USB Mic (usb) → echo on (auto), "
            "sensitivity medium");
  // With a complete pair the properties also carry mode, kind and transports; without a microphone
  // only echo_cancel was there.
  EXPECT_EQ(t.settings.device_voice_analytics_props(),
            (Json{{"echo_cancel", true}, {"echo_mode", "auto"}, {"output_kind", "speakers"},
                  {"output_transport", "built-in"}, {"input_transport", "usb"}}));
}

}  // namespace
}  // namespace lumo::voice
