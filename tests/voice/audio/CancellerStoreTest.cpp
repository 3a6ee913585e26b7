#include "voice/audio/CancellerStore.h"

#include "platform/AudioDevices.h"
#include "CaptureLogger.h"
#include "FakeClock.h"

#include <gtest/gtest.h>

#include <map>

namespace lumo::voice::audio {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

// A device layer that knows only the endpoints' enumerators; the store reads nothing else of it.
class EnumeratorAudio final : public platform::AudioSystem {
 public:
  std::map<std::string, std::string, std::less<>> enumerators;

  std::string_view short_name() const override { return "enumerators"; }
  Result<std::vector<platform::AudioDevice>> devices(platform::AudioDirection) override { return {}; }
  std::optional<platform::AudioDevice> default_device(platform::AudioDirection) override { return {}; }
  Result<platform::StreamConfig> default_config(const platform::AudioDevice&) override {
    return Error("no streams here");
  }
  std::optional<platform::AudioEndpointProps> endpoint_properties(std::string_view id) override {
    auto found = enumerators.find(id);
    if (found == enumerators.end()) return std::nullopt;
    return platform::AudioEndpointProps{found->second, std::nullopt, std::nullopt};
  }
  std::optional<float> endpoint_volume(std::string_view) override { return {}; }
  bool is_system_echo_canceller(std::string_view) override { return false; }
  Result<std::unique_ptr<platform::AudioStream>> open_capture(const platform::AudioDevice&,
                                                              const platform::StreamConfig&,
                                                              platform::CaptureCallback,
                                                              platform::StreamErrorCallback) override {
    return Error("no streams here");
  }
  Result<std::unique_ptr<platform::AudioStream>> open_playback(const platform::AudioDevice&,
                                                               const platform::StreamConfig&,
                                                               platform::PlaybackCallback,
                                                               platform::StreamErrorCallback) override {
    return Error("no streams here");
  }
  Result<std::unique_ptr<platform::AudioDeviceWatch>> watch_devices(platform::AudioNoticeCallback) override {
    return Error("no notices here");
  }
};

class CancellerStoreTest : public ::testing::Test {
 protected:
  testing::FakeClock clock;
  EnumeratorAudio audio;
  testing::CaptureLogger logger;
  CancellerStore store{clock, audio, logger};

  EchoCanceller take(std::string_view capture, std::string_view render, std::uint8_t pairing = 0) {
    std::optional<EchoCanceller> canceller = take_echo_canceller(store, capture, render, pairing);
    EXPECT_TRUE(canceller.has_value());
    return std::move(*canceller);
  }

  // Whether a take of the pair gets a parked canceller back (which also empties its entry).
  bool parked(std::string_view capture, std::string_view render, std::uint8_t pairing = 0) {
    return take(capture, render, pairing).reused;
  }
};

TEST_F(CancellerStoreTest, APairParkedComesBackInAnyLetterCase) {
  EchoCanceller first = take("Mic-A", "Speaker-B");
  EXPECT_FALSE(first.reused);
  const std::uint64_t id = first.id;
  first.far_activity = 12345;  // what it learned stays with it
  park_echo_canceller(store, "Mic-A", "Speaker-B", 1, std::move(first));

  // Another pairing flag is another key.
  EchoCanceller other = take("mic-a", "speaker-b", 0);
  EXPECT_FALSE(other.reused);
  EXPECT_EQ(other.id, id + 1);

  EchoCanceller again = take("mic-a", "SPEAKER-B", 1);
  EXPECT_TRUE(again.reused);
  EXPECT_EQ(again.id, id);
  EXPECT_EQ(again.far_activity, 12345u);
  EXPECT_FALSE(parked("Mic-A", "Speaker-B", 1));  // taken, so no longer parked
}

TEST_F(CancellerStoreTest, ParkedCancellersExpireAfterTenMinutes) {
  park_echo_canceller(store, "mic", "spk", 0, take("mic", "spk"));
  clock.advance(minutes(11));
  EchoCanceller taken = take("mic", "spk");
  EXPECT_FALSE(taken.reused);

  // Exactly ten minutes is still young.
  park_echo_canceller(store, "mic", "spk", 0, std::move(taken));
  clock.advance(milliseconds(600'000));
  EXPECT_TRUE(take("mic", "spk").reused);
}

TEST_F(CancellerStoreTest, TheStoreKeepsTheNewestTwoAndOnePerPair) {
  park_echo_canceller(store, "m1", "s1", 0, take("m1", "s1"));
  park_echo_canceller(store, "m2", "s2", 0, take("m2", "s2"));
  clock.advance(milliseconds(5));
  park_echo_canceller(store, "m3", "s3", 0, take("m3", "s3"));
  const std::vector<CancellerStore::ParkedKey> keys = store.parked();
  ASSERT_EQ(keys.size(), 2u);  // newest first
  EXPECT_EQ(keys[0].capture_id + "|" + keys[0].render_id, "m3|s3");
  EXPECT_EQ(keys[0].parked_at, clock.now_unix_ms());
  EXPECT_EQ(keys[1].capture_id + "|" + keys[1].render_id, "m2|s2");
  EXPECT_FALSE(parked("m1", "s1"));  // pushed out by the third

  // Parking a pair again replaces its entry and makes it the newest: the next park pushes out
  // m3, not m2.
  park_echo_canceller(store, "M2", "S2", 0, take("x", "y"));
  park_echo_canceller(store, "m4", "s4", 0, take("m4", "s4"));
  EXPECT_FALSE(parked("m3", "s3"));
  EXPECT_TRUE(parked("m2", "s2"));
  EXPECT_FALSE(parked("m2", "s2"));  // one entry for the pair, not two
  EXPECT_TRUE(parked("m4", "s4"));

  // Without both ids nothing is kept, and a take without them builds a new one.
  park_echo_canceller(store, "m5", "", 0, take("m5", ""));
  park_echo_canceller(store, "", "s5", 0, take("", "s5"));
  EXPECT_FALSE(parked("m5", ""));
  EXPECT_FALSE(parked("", "s5"));
  park_echo_canceller(store, "m6", "s6", 0, take("m6", "s6"));
  EXPECT_FALSE(take("", "s6").reused);
  EXPECT_TRUE(parked("m6", "s6"));
}

TEST(CancellerCacheRules, KeepOnStoreAndOnOpen) {
  auto built = EchoCanceller::create(false, 1);
  ASSERT_TRUE(built.has_value());
  const std::uint64_t now = 1'700'000'000'000;
  ParkedCanceller entry{std::move(*built), "USB Mic", "Speakers", 0, now - 1000};
  struct Row {
    const char* mic;
    const char* speaker;
    std::uint8_t pairing;
    std::uint64_t parked_at;
    bool keep_on_store, keep_on_open;
  };
  const Row rows[] = {
      {"USB Mic", "Speakers", 0, now - 1000, false, true},      // the same key goes
      {"usb mic", "SPEAKERS", 0, now - 1000, false, true},      // letter case alone is the same key
      {"USB Mic", "Speakers", 1, now - 1000, true, true},       // the other mode flag stays
      {"USB Mic ", "Speakers", 0, now - 1000, true, true},      // another length is another key
      {"USB Mik", "Speakers", 0, now - 1000, true, true},       // another name
      {"Other", "Speakers", 0, now - 600'000, true, true},      // exactly ten minutes stays
      {"Other", "Speakers", 0, now - 600'001, false, false},    // a millisecond more goes
      {"Other", "Speakers", 0, now + 5'000'000, true, true},    // stored in the future: age 0
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.mic << "/" << row.speaker << "/" << int(row.pairing) << " at "
                                    << row.parked_at);
    entry.parked_at = row.parked_at;
    EXPECT_EQ(warm_cache_keep_on_store(entry, row.mic, row.speaker, row.pairing, now), row.keep_on_store);
    EXPECT_EQ(warm_cache_keep_on_open(entry, now), row.keep_on_open);
    const bool same_key = !row.keep_on_store && row.keep_on_open;
    EXPECT_EQ(parked_canceller_matches(entry, row.mic, row.speaker, row.pairing), same_key);
  }
}

TEST(CancellerHardware, DifferentHardwareByBusAndContainer) {
  struct Row {
    DeviceIdentity capture, render;
    bool different;
  };
  const Row rows[] = {
      {{"USB", {}}, {"HDAUDIO", {}}, true},                  // a USB microphone, built-in speakers
      {{"HDAUDIO", {}}, {"hdaudio", {}}, false},             // both on the HD Audio bus
      {{"HDAUDIO", "{a}"}, {"HDAUDIO", "{b}"}, false},       // HD Audio shares a clock whatever the container
      {{"USB", "{1234-ab}"}, {"usb", "{1234-AB}"}, false},   // one USB headset
      {{"USB", "{1234-ab}"}, {"USB", "{9999-ab}"}, true},    // two USB devices
      {{"USB", "{1234-ab}"}, {"USB", {}}, false},            // a container unknown
      {{"", {}}, {"USB", {}}, false},                        // an enumerator unknown
      {{"BTHENUM", {}}, {"USB", {}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.capture.enumerator << " / " << row.render.enumerator);
    EXPECT_EQ(on_different_hardware(row.capture, row.render), row.different);
  }
}

TEST_F(CancellerStoreTest, ANewCancellerCompensatesDriftAcrossHardware) {
  audio.enumerators = {{"usb-mic", "USB"}, {"pci-speakers", "HDAUDIO"}, {"pci-mic", "HDAUDIO"}};
  EXPECT_EQ(device_identity(audio, "usb-mic").enumerator, "USB");
  EXPECT_EQ(device_identity(audio, "gone").enumerator, "");
  EXPECT_FALSE(device_identity(audio, "usb-mic").container_id.has_value());

  EchoCanceller across = take("usb-mic", "pci-speakers");
  EXPECT_TRUE(across.clock_drift);
  EXPECT_TRUE(across.transparent);
  EchoCanceller same = take("pci-mic", "pci-speakers");
  EXPECT_FALSE(same.clock_drift);
  EXPECT_FALSE(take("gone", "pci-speakers").clock_drift);
  EXPECT_EQ(same.id, across.id + 1);
  EXPECT_EQ(store.next_canceller_id(), across.id + 3);

  // The reused canceller keeps the setting it was built with.
  park_echo_canceller(store, "usb-mic", "pci-speakers", 0, std::move(across));
  EchoCanceller back = take("USB-MIC", "pci-speakers");
  EXPECT_TRUE(back.reused);
  EXPECT_TRUE(back.clock_drift);
  EXPECT_TRUE(logger.lines().empty());
}

}  // namespace
}  // namespace lumo::voice::audio
