/*
 * Checks the records that audio diagnostics write when a microphone opens and when a volume
 * changes. Opening reports the set-up and leaves its volumes in the shared status, and
 * check_volume_change compares later readings with them. The tests make these calls against stub
 * devices, then close the log and read its lines back as JSON.
 */
#include "voice/AudioDiagnostics.h"

#include "DeviceTestHome.h"
#include "base/Text.h"
#include "voice/logs/VoiceDiagnostics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice {
namespace {

using platform::AudioDirection;
using platform::AudioEndpointProps;
using Json = nlohmann::ordered_json;

class AudioDiagnosticsTest : public ::testing::Test {
 protected:
  AudioDiagnosticsTest() {
    t.audio.add(AudioDirection::Capture, "usb.mic", "USB Mic", "", AudioEndpointProps{"USB", {}, 4});
    t.audio.add(AudioDirection::Capture, "echo.mic", "Echo-cancelled Mic", "", AudioEndpointProps{"SW", {}, 4});
    t.audio.add(AudioDirection::Playback, "pci.spk", "Speakers", "", AudioEndpointProps{"PCI", {}, 1});
    t.audio.set_volume("usb.mic", 0.8f);
    t.audio.set_volume("pci.spk", 0.4f);
    status.mic_id = "usb.mic";
    status.speaker_id = "pci.spk";
  }

  // The records written, once the log's writer has finished.
  std::vector<Json> records() {
    // Destroying the diagnostics is what finishes the writer, so the file is complete when read.
    // Nothing may use *diag afterwards, so a test calls this once, at its end.
    diag.reset();
    std::vector<Json> parsed;
    const std::string text = testing::read_text(t.home / ".lumo/voice-diag.jsonl");
    for (std::string_view line : base::split_lines(text))
      parsed.push_back(Json::parse(line));
    return parsed;
  }

  testing::DeviceTestHome t;
  audio::EndpointLabels labels{t.audio};
  std::optional<VoiceDiagnostics> diag{std::in_place, t.data};
  MicVolumes status;
};

TEST_F(AudioDiagnosticsTest, TheOpenRecordDescribesTheSetUpWithoutNames) {
  // The status has no volumes to compare with yet.
  check_volume_change(t.audio, *diag, status);  // before the open's record: nothing
  mic_open_audio_report(t.audio, labels, *diag, "mic_open", 1234, Json{{"rate", 48000}}, status);
  mic_open_audio_report(t.audio, labels, *diag, "mic_open", 1235, Json{{"rate", 48000}}, status);
  // Two opens at the same volumes: no volume record.
  check_volume_change(t.audio, *diag, status);
  const auto written = records();
  ASSERT_EQ(written.size(), 2u);
  const Json& first = written[0];
  EXPECT_EQ(first["t"], 1234);
  EXPECT_EQ(first["ev"], "mic_open");
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  // The caller's own fields, here the rate, come right after the time and the event name.
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "ev", "rate", "mic", "speaker", "mic_volume", "speaker_volume",
                                            "capture_endpoints", "capture_endpoints_comms_mode", "windows_build",
                                            "wasapi"}));
  // The bus shows as a prefix: USB for the microphone, BUILTIN for the speaker on PCI.
  EXPECT_TRUE(first["mic"].get<std::string>().starts_with("USB:"));
  EXPECT_TRUE(first["speaker"].get<std::string>().starts_with("BUILTIN:"));
  // The stub holds the float 0.8f, which is not equal to the double 0.8, so the volume must be
  // rounded before it is written.
  EXPECT_EQ(first["mic_volume"], 0.8);
  EXPECT_EQ(first["speaker_volume"], 0.4);
  // Both microphones count, the speaker does not.
  EXPECT_EQ(first["capture_endpoints"], 2);
  EXPECT_EQ(first["capture_endpoints_comms_mode"], 0);
  EXPECT_EQ(first["windows_build"], nullptr);
  EXPECT_EQ(first["wasapi"], false);
  EXPECT_EQ(written[1]["t"], 1235);
}

TEST_F(AudioDiagnosticsTest, AVolumeRecordOnlyForARealMove) {
  mic_open_audio_report(t.audio, labels, *diag, "mic_open", 1, Json::object(), status);
  // From 0.4 to 0.404 is too small a move for a record; 0.42 is enough, and its record still gives
  // 0.4 as the old volume.
  t.audio.set_volume("pci.spk", 0.404f);
  check_volume_change(t.audio, *diag, status);
  t.audio.set_volume("pci.spk", 0.42f);
  check_volume_change(t.audio, *diag, status);
  // The speaker removed: its volume is gone, once.
  t.audio.remove("pci.spk");
  check_volume_change(t.audio, *diag, status);
  // The missing volume is already in the status, so this second check adds nothing: the open, the
  // move and the removal make three records.
  check_volume_change(t.audio, *diag, status);
  const auto written = records();
  ASSERT_EQ(written.size(), 3u);
  Json moved = written[1];
  // The test does not set this record's time, so it cannot be compared.
  moved.erase("t");
  EXPECT_EQ(moved, (Json{{"ev", "volume"}, {"mic_volume", 0.8}, {"speaker_volume", 0.42}, {"was_mic", 0.8},
                         {"was_speaker", 0.4}}));
  EXPECT_EQ(written[2]["speaker_volume"], nullptr);
  EXPECT_EQ(written[2]["was_speaker"], 0.42);
}

}  // namespace
}  // namespace lumo::voice
