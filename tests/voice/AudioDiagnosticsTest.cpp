#include "voice/AudioDiagnostics.h"

#include "StubAudio.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice {
namespace {

using platform::AudioDirection;
using platform::AudioEndpointProps;
using Json = nlohmann::ordered_json;

class RecordedDiag final : public VoiceDiagWriters {
 public:
  std::optional<std::filesystem::path> voice_diag_path() override { return path; }
  std::uint64_t take_dropped() override { return std::exchange(dropped, 0); }
  std::string voice_diag_json(std::string_view name, const Json& properties, std::uint64_t timestamp_ms,
                              std::uint64_t dropped_now) override {
    return Json{{"name", name}, {"ts", timestamp_ms}, {"props", properties}, {"dropped", dropped_now}}.dump();
  }
  void append_voice_diag_line(const std::filesystem::path&, std::string_view line, std::uint64_t limit) override {
    lines.emplace_back(line);
    last_limit = limit;
  }
  void voice_diag_event(std::string_view name, const Json& properties) override {
    events.emplace_back(std::string(name), properties);
  }

  std::optional<std::filesystem::path> path = "/tmp/voice-diag.jsonl";
  std::uint64_t dropped = 3;
  std::vector<std::string> lines;
  std::uint64_t last_limit = 0;
  std::vector<std::pair<std::string, Json>> events;
};

class AudioDiagnosticsTest : public ::testing::Test {
 protected:
  AudioDiagnosticsTest() {
    audio.add(AudioDirection::Capture, "usb.mic", "USB Mic", "", AudioEndpointProps{"USB", {}, 4});
    audio.add(AudioDirection::Capture, "echo.mic", "Echo-cancelled Mic", "", AudioEndpointProps{"SW", {}, 4});
    audio.add(AudioDirection::Playback, "pci.spk", "Speakers", "", AudioEndpointProps{"PCI", {}, 1});
    audio.set_volume("usb.mic", 0.8f);
    audio.set_volume("pci.spk", 0.4f);
    status.mic_id = "usb.mic";
    status.speaker_id = "pci.spk";
  }

  testing::StubAudio audio;
  audio::EndpointLabels labels{audio};
  RecordedDiag diag;
  MicVolumes status;
};

TEST_F(AudioDiagnosticsTest, TheOpenRecordDescribesTheSetUpWithoutNames) {
  check_volume_change(audio, diag, status);  // before the open's record: nothing
  EXPECT_TRUE(diag.events.empty());
  mic_open_audio_report(audio, labels, diag, "mic_open", 1234, Json{{"rate", 48000}}, status);
  mic_open_audio_report(audio, labels, diag, "mic_open", 1235, Json{{"rate", 48000}}, status);
  ASSERT_EQ(diag.lines.size(), 2u);
  const Json line = Json::parse(diag.lines[0]);
  EXPECT_EQ(line["ts"], 1234);
  EXPECT_EQ(line["dropped"], 3);
  EXPECT_EQ(Json::parse(diag.lines[1])["dropped"], 0);
  EXPECT_EQ(diag.last_limit, 2'097'152u);
  const Json& props = line["props"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : props.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"rate", "mic", "speaker", "mic_volume", "speaker_volume",
                                            "capture_endpoints", "capture_endpoints_comms_mode", "windows_build",
                                            "wasapi"}));
  EXPECT_TRUE(props["mic"].get<std::string>().starts_with("USB:"));
  EXPECT_TRUE(props["speaker"].get<std::string>().starts_with("BUILTIN:"));
  EXPECT_EQ(props["mic_volume"], 0.8);
  EXPECT_EQ(props["speaker_volume"], 0.4);
  EXPECT_EQ(props["capture_endpoints"], 2);
  EXPECT_EQ(props["capture_endpoints_comms_mode"], 0);
  EXPECT_EQ(props["wasapi"], false);
  // Two opens at the same volumes: no volume record.
  check_volume_change(audio, diag, status);
  EXPECT_TRUE(diag.events.empty());

  diag.path.reset();
  mic_open_audio_report(audio, labels, diag, "mic_open", 1236, Json::object(), status);
  EXPECT_EQ(diag.lines.size(), 2u);
}

TEST_F(AudioDiagnosticsTest, AVolumeRecordOnlyForARealMove) {
  mic_open_audio_report(audio, labels, diag, "mic_open", 1, Json::object(), status);
  audio.set_volume("pci.spk", 0.404f);
  check_volume_change(audio, diag, status);
  EXPECT_TRUE(diag.events.empty());
  audio.set_volume("pci.spk", 0.42f);
  check_volume_change(audio, diag, status);
  ASSERT_EQ(diag.events.size(), 1u);
  EXPECT_EQ(diag.events[0].first, "volume");
  EXPECT_EQ(diag.events[0].second,
            (Json{{"mic_volume", 0.8}, {"speaker_volume", 0.42}, {"was_mic", 0.8}, {"was_speaker", 0.4}}));
  // The speaker removed: its volume is gone, once.
  audio.remove("pci.spk");
  check_volume_change(audio, diag, status);
  check_volume_change(audio, diag, status);
  ASSERT_EQ(diag.events.size(), 2u);
  EXPECT_EQ(diag.events[1].second["speaker_volume"], nullptr);
  EXPECT_EQ(diag.events[1].second["was_speaker"], 0.42);
}

}  // namespace
}  // namespace lumo::voice
