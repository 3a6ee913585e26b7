// The Linux audio device layer against a real, private PulseAudio (one per test process): the
// devices and their properties, what the microphone hears and the speaker plays, devices that
// vanish mid-stream, the change notices, and what the layer refuses.
#include "platform/AudioDevices.h"
#include "platform/RealtimePriority.h"
#include "Eventually.h"

#include "Matchers.h"
#include "SoundServerSuite.h"
#include "TempDir.h"
#include "TestSpeech.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumo::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Optional;
using lumo::testing::IsOk;

// What a stream's callbacks saw, for the test's thread to wait on.
struct Seen {
  // Guards the three vectors, which callbacks fill on the layer's thread while the test's thread
  // reads them.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<float> samples;
  std::vector<StreamError> errors;
  std::vector<std::pair<AudioDeviceNotice, std::string>> notices;

  template <class Done>
  bool wait(Done done, std::chrono::milliseconds limit = lumo::testing::kEventuallyLimit) {
    std::unique_lock held(lock);
    // The condition runs with the lock held, so it may read the vectors directly but must not lock
    // again. The result is false when the limit passes first.
    return changed.wait_for(held, limit, [&] { return done(); });
  }
  void add_error(const StreamError& error) {
    std::lock_guard held(lock);
    errors.push_back(error);
    changed.notify_all();
  }
  // Takes no lock: callers hold it already, inside a wait or through their own guard, and a second
  // lock of the same mutex by one thread is undefined.
  bool has_error(StreamErrorKind kind) {
    return std::any_of(errors.begin(), errors.end(), [&](const StreamError& e) { return e.kind == kind; });
  }
  // Also expects the lock to be held. The id must match exactly; a notice about the device list
  // carries an empty one.
  bool has_notice(AudioDeviceNotice notice, std::string_view id) {
    return std::any_of(notices.begin(), notices.end(), [&](const auto& n) { return n.first == notice && n.second == id; });
  }
};

void append_samples(Seen& seen, const AudioBuffer& buffer) {
  std::lock_guard held(seen.lock);
  if (buffer.format == SampleFormat::I16) {
    const auto* data = static_cast<const std::int16_t*>(buffer.data);
    // Dividing by 32768 maps the 16-bit range to -1 up to just below 1, so 16384 becomes 0.5 and
    // both formats can be compared with the same reference.
    for (std::size_t i = 0; i < buffer.samples; ++i) seen.samples.push_back(static_cast<float>(data[i]) / 32768.0f);
  } else {
    // Other formats are read as float without a check, so only I16 and F32 streams may use this
    // function.
    const auto* data = static_cast<const float*>(buffer.data);
    seen.samples.insert(seen.samples.end(), data, data + buffer.samples);
  }
  seen.changed.notify_all();
}

// The sound server outlives a single test, so a test that changes volumes, defaults or modules has
// to put them back.
class AudioDevicesLinuxTest : public lumo::testing::SoundServerSuite {
 protected:
  AudioDevice device(AudioDirection direction, const std::string& id) {
    auto listed = m_audio->devices(direction);
    if (listed)
      for (const AudioDevice& device : *listed)
        if (device.id == id) return device;
    // An unlisted id still yields a device, so that the layer under test, not this helper, is what
    // reports it missing.
    return AudioDevice{id, id, id, direction};
  }

  lumo::testing::TestSpeech m_speech;
};

std::vector<std::string> device_ids(const std::vector<AudioDevice>& devices) {
  std::vector<std::string> result;
  for (const AudioDevice& device : devices) result.push_back(device.id);
  return result;
}

TEST_F(AudioDevicesLinuxTest, ListsMicrophonesWithoutMonitorsAndSpeakersWithTheirDefaults) {
  ASSIGN_OR_FAIL(auto microphones, m_audio->devices(AudioDirection::Capture));
  ASSIGN_OR_FAIL(auto speakers, m_audio->devices(AudioDirection::Playback));
  // Every PulseAudio sink brings a monitor source, such as spk.monitor, through which its output
  // can be recorded. Those are left out of the microphones, so vmic stands alone although two
  // sinks exist.
  EXPECT_THAT(device_ids(microphones), ElementsAre("vmic"));
  EXPECT_THAT(device_ids(speakers), ElementsAre("spk", "micfeed"));
  EXPECT_EQ(microphones[0].name, "VirtualMic");
  EXPECT_EQ(speakers[0].name, "TestSpeaker");
  EXPECT_EQ(m_audio->short_name(), "PulseAudio");

  auto default_mic = m_audio->default_device(AudioDirection::Capture);
  auto default_speaker = m_audio->default_device(AudioDirection::Playback);
  ASSERT_TRUE(default_mic && default_speaker);
  EXPECT_EQ(default_mic->id, "vmic");
  EXPECT_EQ(default_speaker->id, "spk");
  EXPECT_EQ(default_speaker->direction, AudioDirection::Playback);
}

TEST_F(AudioDevicesLinuxTest, ServesCallsFromManyThreadsAtOnce) {
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto listed = m_audio->devices(i % 2 ? AudioDirection::Capture : AudioDirection::Playback);
        // A round counts only when the list is there, is not empty and the properties are found,
        // so 4 threads of 25 rounds reach 100 only without a single failed call.
        if (listed && !listed->empty() && m_audio->endpoint_properties("spk")) ++answered;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 100);
}


TEST_F(AudioDevicesLinuxTest, MapsTheServersDevicePropertiesOntoTheEndpointFields) {
  struct Case {
    std::string properties;
    std::optional<std::string> enumerator;
    std::optional<std::uint32_t> form_factor;
  };
  // Words are mapped one by one: webcam and microphone share form factor 4, and isa and car, which
  // have no counterpart, leave their fields empty instead of getting a default.
  const Case cases[] = {
      {"device.bus=usb device.form_factor=webcam", "USB", 4},
      {"device.bus=bluetooth device.form_factor=headphone", "BTHENUM", 3},
      {"device.bus=bluetooth device.form_factor=hands-free", "BTHENUM", 5},
      {"device.bus=pci device.form_factor=speaker", "PCI", 1},
      {"device.bus=firewire device.form_factor=tv", "1394", 9},
      {"device.bus=virtual device.form_factor=handset", "SW", 6},
      {"device.bus=usb device.form_factor=microphone", "USB", 4},
      {"device.bus=isa device.form_factor=car", std::nullopt, std::nullopt},
      // A null sink without a bus is a software device.
      {"device.description=Plain", "SW", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    ASSIGN_OR_FAIL(auto module, server().load_module("module-null-sink", {"sink_name=probe", "sink_properties=\"" + c.properties + "\""}));
    auto props = m_audio->endpoint_properties("probe");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->enumerator, c.enumerator);
    EXPECT_EQ(props->form_factor, c.form_factor);
    EXPECT_FALSE(props->jack_subtype);
    // Each round reuses the name probe, so the sink has to be gone before the next one is loaded.
    ASSERT_THAT(server().unload_module(module), IsOk());
  }
  // The fixed devices: the speaker on PCI, the microphone a USB headset, micfeed a null sink.
  EXPECT_EQ(m_audio->endpoint_properties("spk")->form_factor, 1u);
  EXPECT_EQ(m_audio->endpoint_properties("vmic")->enumerator, "USB");
  EXPECT_EQ(m_audio->endpoint_properties("vmic")->form_factor, 5u);
  EXPECT_EQ(m_audio->endpoint_properties("micfeed")->enumerator, "SW");
  EXPECT_FALSE(m_audio->endpoint_properties("no-such-device"));
  EXPECT_FALSE(m_audio->is_system_echo_canceller("vmic"));
}

TEST_F(AudioDevicesLinuxTest, ReadsTheVolumeAsTheMeanOfTheChannels) {
  // Channels at 40 and 60 percent give a mean of 0.5; the tolerance allows for the server's
  // rounding of volumes.
  ASSERT_THAT(server().pactl({"set-sink-volume", "spk", "40%", "60%"}), IsOk());
  auto volume = m_audio->endpoint_volume("spk");
  ASSERT_TRUE(volume);
  EXPECT_NEAR(*volume, 0.5f, 0.01f);
  ASSERT_THAT(server().pactl({"set-sink-volume", "spk", "150%"}), IsOk());
  // The server allows amplification above 100 percent, but the layer's range ends at 1, so 150
  // percent reads as exactly 1.
  EXPECT_THAT(m_audio->endpoint_volume("spk"), Optional(1.0f));
  ASSERT_THAT(server().pactl({"set-sink-volume", "spk", "100%"}), IsOk());
  EXPECT_FALSE(m_audio->endpoint_volume(""));
  EXPECT_FALSE(m_audio->endpoint_volume("no-such-device"));
}

TEST_F(AudioDevicesLinuxTest, GivesEachDevicesOwnFormatAndUnknownForFormatsTheLayerDoesNotConvert) {
  struct Case {
    std::string format;
    SampleFormat expected;
  };
  // 24 bits are supported only in a 32-bit container: s24-32le has a format of its own, while the
  // packed three-byte s24le is Unknown.
  const Case cases[] = {{"float32le", SampleFormat::F32}, {"s16le", SampleFormat::I16},
                        {"s24-32le", SampleFormat::I24In32}, {"s32le", SampleFormat::I32},
                        {"u8", SampleFormat::Unknown},       {"s24le", SampleFormat::Unknown},
                        {"alaw", SampleFormat::Unknown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // 22050 Hz and one channel differ from the speaker's 48000 Hz and two, so a value taken from
    // another device would show.
    ASSIGN_OR_FAIL(auto module, server().load_module("module-null-sink", {"sink_name=probe", "rate=22050", "channels=1",
                                                                         "format=" + c.format}));
    ASSIGN_OR_FAIL(StreamConfig config, m_audio->default_config(device(AudioDirection::Playback, "probe")));
    EXPECT_EQ(config.format, c.expected);
    EXPECT_EQ(config.rate, 22050u);
    EXPECT_EQ(config.channels, 1u);
    ASSERT_THAT(server().unload_module(module), IsOk());
  }
  ASSIGN_OR_FAIL(StreamConfig spk, m_audio->default_config(device(AudioDirection::Playback, "spk")));
  EXPECT_EQ(spk.rate, 48000u);
  EXPECT_EQ(spk.channels, 2u);
  auto missing = m_audio->default_config(AudioDevice{"gone", "gone", "gone", AudioDirection::Capture});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);
}

TEST_F(AudioDevicesLinuxTest, RefusesStreamsInFormatsItCanNotOpenAndOnDevicesThatAreNotThere) {
  AudioDevice mic = device(AudioDirection::Capture, "vmic");
  // The request is otherwise valid and the device exists, so the format alone is the reason for
  // the refusal, and the message has to name it.
  for (SampleFormat format : {SampleFormat::Unknown, SampleFormat::U16}) {
    auto opened = m_audio->open_capture(mic, {16000, 1, format, 160}, [](const AudioBuffer&, const StreamTime&) {},
                                        [](const StreamError&) {});
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().message(), ::testing::HasSubstr(std::string(sample_format_word(format))));
  }
  // Here the format is a usable one and only the device is missing, which has to come back as
  // NotFound.
  auto missing = m_audio->open_playback(AudioDevice{"gone", "gone", "gone", AudioDirection::Playback},
                                        {48000, 2, SampleFormat::F32, 480}, [](AudioBuffer&, const StreamTime&) {},
                                        [](const StreamError&) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);
}

TEST_F(AudioDevicesLinuxTest, TheMicrophoneHearsWhatIsPlayedIntoMicfeedSampleExact) {
  ASSIGN_OR_FAIL(auto spoken, m_speech.speech("Hello Lumo, please open the project."));
  ASSIGN_OR_FAIL(auto wav, m_speech.padded(spoken, 0.2, 0.3));
  ASSIGN_OR_FAIL(auto played, lumo::testing::read_wav(wav));
  // Set once a stream's destructor has returned: the next round's wait for audio gives a late
  // callback of the closed stream time to show itself.
  std::atomic<int> closed_streams{0};
  int round = 0;
  for (SampleFormat format : {SampleFormat::I16, SampleFormat::F32}) {
    SCOPED_TRACE(std::string(sample_format_word(format)));
    Seen seen;
    // The number of streams closed before this one. In the first round mine is 0; once that stream
    // is closed the counter is 1, and a callback still arriving from it fails the check, as 1 is
    // above 0.
    int mine = round++;
    ASSIGN_OR_FAIL(auto stream, m_audio->open_capture(
                                    device(AudioDirection::Capture, "vmic"), {16000, 1, format, 160},
                                    [&, mine](const AudioBuffer& buffer, const StreamTime& time) {
                                      EXPECT_LE(closed_streams.load(), mine) << "a callback after the destructor";
                                      // Captured audio was recorded before its callback runs; for
                                      // playback the relation is the other way round.
                                      EXPECT_LE(time.buffer_ns, time.callback_ns);
                                      append_samples(seen, buffer);
                                    },
                                    [&](const StreamError& error) { seen.add_error(error); }));
    // 160 frames at 16000 Hz are 10 ms, and the layer has to grant the period asked for.
    EXPECT_EQ(stream->config().period_frames, 160u);
    ASSERT_THAT(stream->play(), IsOk());
    // Sound is played only once the stream delivers, or the start of the speech could be missed.
    ASSERT_TRUE(seen.wait([&] { return !seen.samples.empty(); }));
    ASSERT_THAT(server().play_into_mic(wav), IsOk());
    // 8000 extra samples are half a second at 16000 Hz, room for what was recorded before the
    // speech started and for the delay on its way.
    std::size_t wanted = played.samples.size() + 8000;
    ASSERT_TRUE(seen.wait([&] { return seen.samples.size() >= wanted; }));
    std::vector<float> heard;
    {
      std::lock_guard held(seen.lock);
      heard = seen.samples;
    }
    // The counter goes up only after the destructor has returned; the other way round, a last
    // regular callback could fail the check.
    stream.reset();
    ++closed_streams;
    // The recording starts before the speech by an unknown amount, so the two are lined up before
    // they are compared.
    EXPECT_GT(lumo::testing::aligned_correlation(played.samples, heard), 0.999);
  }
}

TEST_F(AudioDevicesLinuxTest, WhatAPlaybackStreamWritesIsWhatTheSpeakersMonitorRecords) {
  ASSIGN_OR_FAIL(auto spoken, m_speech.speech("The tests passed.", 48000, 2));
  ASSIGN_OR_FAIL(auto wav, m_speech.padded(spoken, 0.1, 0.0));
  ASSIGN_OR_FAIL(auto sound, lumo::testing::read_wav(wav));
  ASSIGN_OR_FAIL(auto recording, server().start_recording());
  // The recorder must be running before playback starts, or the first words could be missing from
  // it.
  ASSERT_TRUE(recording->wait_for_frames(480));
  // Counts samples over both channels, not frames.
  std::atomic<std::size_t> position{0};
  bool stalled = false;
  Seen seen;
  // Every callback runs on the layer's own thread, the first (the fill play() asks for) too: the
  // callers raise the callback thread to real-time from inside their first callback.
  const std::thread::id caller = std::this_thread::get_id();
  std::set<std::thread::id> threads;
  platform::RealtimeGrant realtime;
  // 10 ms periods, as the speaker asks for, on a real-time thread, as the speaker raises it in its
  // first callback, and one callback two periods (20 ms) late half way, as a loaded machine runs
  // the thread: the stream keeps enough queued at the server to play no gap into the sound (an
  // underrun is reported, not hidden: see the check below). The stream's 80 ms are its whole
  // latency, the sink's own buffer within it; a 30 ms stall left so little of it that a machine
  // running two CI builds beside the test starved the stream twice in 26 runs, once with the
  // callback at real-time priority.
  ASSIGN_OR_FAIL(auto stream, m_audio->open_playback(
                                  device(AudioDirection::Playback, "spk"), {48000, 2, SampleFormat::F32, 480},
                                  [&](AudioBuffer& buffer, const StreamTime& time) {
                                    EXPECT_GE(time.buffer_ns, time.callback_ns);
                                    // insert reports true only for an id not seen before, so
                                    // priority is requested once per thread, in its first
                                    // callback.
                                    if (threads.insert(std::this_thread::get_id()).second)
                                      realtime = platform::request_realtime_priority();
                                    auto* out = static_cast<float*>(buffer.data);
                                    std::size_t at = position.load();
                                    if (!stalled && at >= sound.samples.size() / 2) {
                                      stalled = true;
                                      // The late thread itself, not a wait for something.
                                      std::this_thread::sleep_for(20ms);
                                    }
                                    // The whole buffer has to be filled: past the end of the sound
                                    // it gets silence.
                                    for (std::size_t i = 0; i < buffer.samples; ++i)
                                      out[i] = at + i < sound.samples.size() ? sound.samples[at + i] : 0.0f;
                                    position = at + buffer.samples;
                                    seen.changed.notify_all();
                                  },
                                  [&](const StreamError& error) { seen.add_error(error); }));
  ASSERT_THAT(stream->play(), IsOk());
  // 48000 samples in two channels are half a second of silence after the sound, so its end has
  // left the 80 ms queue before the stream is closed. The limit is long because playback runs in
  // real time.
  ASSERT_TRUE(seen.wait([&] { return position.load() >= sound.samples.size() + 48000; }, 30s));
  EXPECT_GT(stream->latency_ns(), 0u);
  // Closing the stream first ends the callbacks, so threads and realtime can be read without a
  // lock.
  stream.reset();
  EXPECT_EQ(threads.size(), 1u) << "the callbacks ran on more than one thread";
  EXPECT_FALSE(threads.contains(caller)) << "a callback ran on the thread that called play()";
  lumo::testing::TestAudio recorded = recording->stop();
  bool underran = false;
  {
    std::lock_guard held(seen.lock);
    // An underrun does not fail the test by itself; it is only kept for the message, to explain a
    // poor match.
    underran = seen.has_error(StreamErrorKind::Underrun);
  }
  EXPECT_GT(lumo::testing::aligned_correlation(sound.samples, recorded.samples), 0.999)
      << (underran ? "the stream reported an underrun" : "no underrun was reported") << " (real-time: "
      << realtime.detail << ")";
}

TEST_F(AudioDevicesLinuxTest, AStreamWhoseDeviceIsRemovedReportsItLost) {
  struct Case {
    AudioDirection direction;
    std::string module;
    std::vector<std::string> args;
  };
  // Both devices are called tmpmic, so the code below serves either case. The capture one wraps
  // micfeed's monitor as a source of its own, since monitors are not listed as microphones.
  const Case cases[] = {
      {AudioDirection::Capture, "module-remap-source", {"master=micfeed.monitor", "source_name=tmpmic"}},
      {AudioDirection::Playback, "module-null-sink", {"sink_name=tmpmic"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    ASSIGN_OR_FAIL(auto module, server().load_module(c.module, c.args));
    Seen seen;
    std::atomic<int> buffers{0};
    AudioDevice gone = device(c.direction, "tmpmic");
    auto on_error = [&](const StreamError& error) { seen.add_error(error); };
    auto notify = [&] {
      ++buffers;
      seen.changed.notify_all();
    };
    Result<std::unique_ptr<AudioStream>> opened =
        c.direction == AudioDirection::Capture
            ? m_audio->open_capture(gone, {16000, 1, SampleFormat::F32, 160},
                                    [&](const AudioBuffer&, const StreamTime&) { notify(); }, on_error)
            : m_audio->open_playback(gone, {16000, 1, SampleFormat::F32, 160},
                                     [&](AudioBuffer& buffer, const StreamTime&) {
                                       std::memset(buffer.data, 0, buffer.samples * sizeof(float));
                                       notify();
                                     },
                                     on_error);
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_THAT((*opened)->play(), IsOk());
    // The device is removed only after audio has flowed, so the loss hits a running stream and not
    // one still starting.
    ASSERT_TRUE(seen.wait([&] { return buffers.load() > 0; }));
    ASSERT_THAT(server().unload_module(module), IsOk());
    ASSERT_TRUE(seen.wait([&] { return seen.has_error(StreamErrorKind::DeviceLost); }));
    // A lost stream can't be started again, even though the object still exists.
    EXPECT_FALSE((*opened)->play());
  }
}

TEST_F(AudioDevicesLinuxTest, AnnouncesDevicesAddedAndRemovedDefaultChangesAndPropertyChanges) {
  Seen seen;
  ASSIGN_OR_FAIL(auto watch, m_audio->watch_devices([&](AudioDeviceNotice notice, std::string_view id) {
    std::lock_guard held(seen.lock);
    seen.notices.emplace_back(notice, std::string(id));
    seen.changed.notify_all();
  }));
  ASSIGN_OR_FAIL(auto module, server().load_module("module-null-sink", {"sink_name=added"}));
  EXPECT_TRUE(seen.wait([&] { return seen.has_notice(AudioDeviceNotice::List, ""); }));
  ASSERT_THAT(server().pactl({"set-default-sink", "added"}), IsOk());
  EXPECT_TRUE(seen.wait([&] { return seen.has_notice(AudioDeviceNotice::DefaultOutput, "added"); }));
  ASSERT_THAT(server().pactl({"set-default-source", "added.monitor"}), IsOk());
  // A monitor can be the default input and is announced as such, although devices() does not list
  // it.
  EXPECT_TRUE(seen.wait([&] { return seen.has_notice(AudioDeviceNotice::DefaultInput, "added.monitor"); }));
  ASSERT_THAT(server().pactl({"set-sink-volume", "added", "30%"}), IsOk());
  EXPECT_TRUE(seen.wait([&] { return seen.has_notice(AudioDeviceNotice::DeviceProperty, "added"); }));
  // The defaults go back to the fixed devices before the added sink is unloaded, both for later
  // tests and so that the removal itself changes no default.
  ASSERT_THAT(server().pactl({"set-default-sink", "spk"}), IsOk());
  ASSERT_THAT(server().pactl({"set-default-source", "vmic"}), IsOk());
  EXPECT_TRUE(seen.wait([&] { return seen.has_notice(AudioDeviceNotice::DefaultOutput, "spk"); }));
  {
    std::lock_guard held(seen.lock);
    // The list notice from adding the sink is still stored and would satisfy the wait below at
    // once, so the store is emptied first.
    seen.notices.clear();
  }
  ASSERT_THAT(server().unload_module(module), IsOk());
  EXPECT_TRUE(seen.wait([&] { return seen.has_notice(AudioDeviceNotice::List, ""); }));
  // After the watch is gone no notice arrives: a device added now is not announced to it.
  watch.reset();
  std::size_t before = 0;
  {
    std::lock_guard held(seen.lock);
    // Counted after the watch is closed, so a notice that arrived while closing is not held
    // against it.
    before = seen.notices.size();
  }
  ASSIGN_OR_FAIL(auto later, server().load_module("module-null-sink", {"sink_name=later"}));
  ASSERT_THAT(server().unload_module(later), IsOk());
  ASSIGN_OR_FAIL(auto listed, m_audio->devices(AudioDirection::Playback));  // a round trip after the change
  std::lock_guard held(seen.lock);
  EXPECT_EQ(seen.notices.size(), before);
}

// Without a sound server: a missing socket fails at once, a server that never answers fails
// after the layer's time-out instead of hanging.
TEST(AudioDevicesLinuxNoServerTest, FailsInsteadOfHangingWhenNoServerAnswers) {
  lumo::testing::TempDir dir;
  std::string previous = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "none").string()).c_str(), 1);
  auto missing = connect_sound_server();
  EXPECT_FALSE(missing);

  // This socket listens but never accepts. The kernel completes the connection into the backlog,
  // so the client gets connected and then waits for a reply that does not come.
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (dir / "mute").string();
  // The address is zeroed and one byte is held back, so the path stays terminated even if it is
  // cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ::setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
  auto started = std::chrono::steady_clock::now();
  auto mute = connect_sound_server();
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(mute);
  EXPECT_LT(took, 10s);
  ::close(listener);
  // An unset variable was saved as an empty string, so empty means removing it again rather than
  // setting it empty.
  if (previous.empty())
    ::unsetenv("PULSE_SERVER");
  else
    ::setenv("PULSE_SERVER", previous.c_str(), 1);
}

// The sound server itself goes away (it exits or crashes): running streams report their device
// lost and every later call fails at once instead of waiting for an answer.
TEST(AudioDevicesLinuxServerGoneTest, StreamsReportTheDeviceLostAndCallsFailWhenTheServerExits) {
  // This test ends its server, so it starts one of its own instead of using the suite's.
  ASSIGN_OR_FAIL(auto server, lumo::testing::SoundServer::start());
  ASSIGN_OR_FAIL(auto audio, connect_sound_server());
  Seen seen;
  std::atomic<int> buffers{0};
  // The device is made by hand with empty names: the id alone identifies it to the layer.
  ASSIGN_OR_FAIL(auto stream, audio->open_capture(AudioDevice{"vmic", "", "", AudioDirection::Capture},
                                                  {16000, 1, SampleFormat::F32, 160},
                                                  [&](const AudioBuffer&, const StreamTime&) {
                                                    ++buffers;
                                                    seen.changed.notify_all();
                                                  },
                                                  [&](const StreamError& error) { seen.add_error(error); }));
  ASSERT_THAT(stream->play(), IsOk());
  ASSERT_TRUE(seen.wait([&] { return buffers.load() > 0; }));
  ASSERT_THAT(server->pactl({"exit"}), IsOk());
  ASSERT_TRUE(seen.wait([&] { return seen.has_error(StreamErrorKind::DeviceLost); }));
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(audio->devices(AudioDirection::Capture));
  EXPECT_FALSE(audio->default_device(AudioDirection::Playback));
  EXPECT_FALSE(audio->endpoint_properties("spk"));
  EXPECT_FALSE(audio->watch_devices([](AudioDeviceNotice, std::string_view) {}));
  // One second covers all four calls together, so none of them can sit out a long wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  // Closing a stream has to return too when there is no server left to answer.
  stream.reset();
}

// A machine without the pulseaudio programs fails the audio tests with a sentence saying what to
// install, instead of skipping them.
TEST(AudioDevicesLinuxNoServerTest, TheTestSoundServerSaysWhatIsMissingWhenPulseaudioIsNotInstalled) {
  lumo::testing::TempDir dir;
  // With PATH pointing at an empty folder neither pulseaudio nor pactl can be found. It is
  // restored before the checks, because a failed ASSERT leaves the test at once.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  auto started = lumo::testing::SoundServer::start();
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error().message(), ::testing::HasSubstr("apt-get install pulseaudio pulseaudio-utils"));
}

}  // namespace
}  // namespace lumo::platform
