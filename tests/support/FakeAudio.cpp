/*
 * Simulates sound devices in memory, so that code written against the platform's audio interface
 * can be run without hardware. Opening a stream starts a thread that hands the capture callback
 * periods from a WAV file or silence, or asks the playback callback for periods and records them
 * by device id. Devices, recordings, pending failures, loss counts and watches sit in one State
 * behind one mutex, shared by the backend, its streams and its watches. Client callbacks run with
 * neither that mutex nor the stream's own held, so they may call back in. Streams start paused and
 * deliver nothing until play().
 */
#include "FakeAudio.h"

#include "base/Thread.h"
#include "platform/AudioSamples.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace lumo::testing {

namespace {

// The top byte is widened to unsigned before the shift, because shifting it as an int could reach
// the sign bit. Bytes 80 BB 00 00 give 0xBB80, that is 48000.
std::uint32_t le32(const unsigned char* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}
std::uint16_t le16(const unsigned char* bytes) { return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)); }

// Shifting out the lowest byte first gives little-endian output whatever the byte order of the
// machine.
void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

std::uint64_t fake_clock_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// Walks the chunks of the file, remembers the format and where the samples lie, then converts the
// samples to interleaved floats. Chunks of other kinds are skipped, and when several data chunks
// exist the last one is used.
Result<TestAudio> read_wav_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("Can't open the sound file " + path.string() + ".", base::ErrorKind::NotFound);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  auto bad = [&](const char* why) { return Error("The sound file " + path.string() + " " + why + ".", base::ErrorKind::InvalidData); };
  if (bytes.size() < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
    return bad("is not a WAV file");
  std::uint16_t tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  const unsigned char* samples = nullptr;
  std::size_t sample_bytes_total = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = le32(data + at + 4);
    std::size_t body = at + 8;
    // A chunk may declare more bytes than the file holds, as in a recording that was cut off.
    // Clamping keeps the reads inside the buffer and still yields the samples that are there.
    std::size_t available = std::min<std::size_t>(size, bytes.size() - body);
    if (std::memcmp(data + at, "fmt ", 4) == 0 && available >= 16) {
      tag = le16(data + body);
      channels = le16(data + body + 2);
      rate = le32(data + body + 4);
      bits = le16(data + body + 14);
      // WAVE_FORMAT_EXTENSIBLE: the real format tag opens the sub-format GUID.
      if (tag == 0xFFFE && available >= 26) tag = le16(data + body + 24);
    } else if (std::memcmp(data + at, "data", 4) == 0) {
      samples = data + body;
      sample_bytes_total = available;
    }
    // Chunks are padded to an even length, and the padding is not counted in the size. A 5-byte
    // chunk at offset 12 has its body at 20, and the next chunk starts at 26, not 25.
    at = body + size + (size & 1);
  }
  if (!samples || channels == 0 || rate == 0) return bad("has no format or no samples");
  bool is_float = tag == 3 && bits == 32;
  // Besides refusing other formats, this guarantees that `bits` is at least 8, so the division by
  // `width` below can't be by zero. The check above does the same for `channels`.
  if (!is_float && !(tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)))
    return bad("holds a sample format other than 8- to 32-bit integers or 32-bit floats");
  std::size_t width = bits / 8;
  TestAudio audio{rate, channels, {}};
  // Dividing and multiplying back drops a trailing partial frame. With 10 bytes of 16-bit stereo,
  // 10 / 2 / 2 * 2 leaves 4 samples, which are two whole frames.
  std::size_t count = sample_bytes_total / width / channels * channels;
  audio.samples.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* s = samples + i * width;
    float value = 0;
    if (is_float) {
      std::uint32_t word = le32(s);
      std::memcpy(&value, &word, sizeof value);
    } else if (bits == 8) {
      // 8-bit WAV samples are unsigned with 128 as silence, unlike the wider integers: 0 becomes
      // -1.0 and 255 becomes about 0.992.
      value = (static_cast<int>(s[0]) - 128) / 128.0f;
    } else if (bits == 16) {
      value = static_cast<std::int16_t>(le16(s)) / 32768.0f;
    } else if (bits == 24) {
      // The three bytes go into the top of the word so that the shift back down by 8 extends the
      // sign. Bytes 00 00 80 become -8388608 after the shift, and so -1.0.
      auto word = static_cast<std::int32_t>((s[0] << 8) | (s[1] << 16) | (static_cast<std::uint32_t>(s[2]) << 24));
      value = static_cast<float>((word >> 8) / 8388608.0);
    } else {
      value = static_cast<float>(static_cast<std::int32_t>(le32(s)) / 2147483648.0);
    }
    audio.samples.push_back(value);
  }
  return audio;
}

// Writes 32-bit float samples (format tag 3), which read_wav_file takes back bit for bit, with no
// rounding or clipping.
Result<void> write_wav_file(const std::filesystem::path& path, const TestAudio& audio) {
  std::string out = "RIFF";
  auto data_bytes = static_cast<std::uint32_t>(audio.samples.size() * sizeof(float));
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36. Four samples are 16 data bytes, so the field holds 52 and the
  // file is 60 bytes long.
  put32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 3);
  put16(out, audio.channels);
  put32(out, audio.rate);
  put32(out, audio.rate * audio.channels * 4);
  put16(out, static_cast<std::uint16_t>(audio.channels * 4));
  put16(out, 32);
  out += "data";
  put32(out, data_bytes);
  for (float sample : audio.samples) {
    std::uint32_t word = 0;
    std::memcpy(&word, &sample, sizeof word);
    put32(out, word);
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  // A file that could not be opened is caught here too, since writing to a failed stream does
  // nothing and leaves it failed.
  if (!file) return Error("Can't write the sound file " + path.string() + ".", base::ErrorKind::Io);
  return {};
}

// Held by shared_ptr in FakeAudio and in each stream and watch, so a stream thread or a watch can
// still use it after the FakeAudio is gone. `lock` guards every field and is not recursive: code
// that holds it must not call a method that takes it. The maps compare with std::less<> so that a
// string_view can be looked up without building a string.
struct FakeAudio::State {
  mutable std::mutex lock;
  std::vector<FakeDevice> devices;
  std::optional<std::string> default_capture;
  std::optional<std::string> default_playback;
  std::map<std::string, FakeCaptureSource, std::less<>> sources;
  // One pending refusal per device id, used up by the next open.
  std::map<std::string, base::ErrorKind, std::less<>> failures;
  // Interleaved samples by device id. Successive streams on one device append to the same
  // recording.
  std::map<std::string, std::vector<float>, std::less<>> played;
  // The callback is behind a shared_ptr so that notify() can keep it alive while it runs, even if
  // its watch is destroyed meanwhile.
  std::map<std::uint64_t, std::shared_ptr<platform::AudioNoticeCallback>> watches;
  std::uint64_t next_watch = 1;
  // How many frames a Fast playback stream takes at full speed before it falls back to real time.
  // The default is one minute at 48 kHz, or 6000 periods of 480 frames.
  std::uint64_t fast_playback_frames = 48000 * 60;
  // Incremented by lose_device; a stream compares it with the count it started at.
  std::map<std::string, std::uint64_t, std::less<>> losses;
};

namespace {

// One stream with its own thread. `m_capture` decides the direction: if it is set the stream
// captures, otherwise it plays. `m_lock` guards the playing, stop and lost flags, while the
// position and frame counts belong to the thread and need no lock.
class FakeStream final : public platform::AudioStream {
 public:
  FakeStream(std::shared_ptr<FakeAudio::State> state, FakePace pace, std::string id, platform::StreamConfig config,
             TestAudio source, std::optional<std::uint64_t> lose_after, platform::CaptureCallback capture,
             platform::PlaybackCallback playback, platform::StreamErrorCallback error, base::Logger& log)
      : m_state(std::move(state)),
        m_pace(pace),
        m_id(std::move(id)),
        m_config(config),
        m_source(std::move(source)),
        m_lose_after(lose_after),
        m_capture(std::move(capture)),
        m_playback(std::move(playback)),
        m_error(std::move(error)) {
    {
      std::lock_guard held(m_state->lock);
      // Remembering the count, rather than testing a flag, lets a stream opened after a loss run
      // normally: it starts at 1 and ends only when the count becomes 2.
      m_losses_at_start = m_state->losses[m_id];
    }
    // The thread starts last because run() reads the other members, `m_losses_at_start` among
    // them, without a lock.
    m_thread = base::spawn_named(m_capture ? "fake-capture" : "fake-playback", [this] { run(); }, log);
  }

  // Waits for the thread, so no callback of this stream runs once the destructor has returned. It
  // must not be called from one of the stream's own callbacks, since a thread can't join itself.
  ~FakeStream() override {
    {
      std::lock_guard held(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  Result<void> play() override { return set_playing(true); }
  Result<void> pause() override { return set_playing(false); }
  platform::StreamConfig config() const override { return m_config; }
  std::uint64_t latency_ns() const override { return period_ns(); }

 private:
  // Once the device is lost, both play() and pause() fail. A pause takes effect at the next turn
  // of the loop in run(), so a period already under way is still delivered.
  Result<void> set_playing(bool playing) {
    std::lock_guard held(m_lock);
    if (m_lost) return Error("The stream on " + m_id + " has ended.", base::ErrorKind::NotFound);
    m_playing = playing;
    m_wake.notify_all();
    return {};
  }

  // 480 frames at 48000 Hz give 10,000,000 ns. The rate can't be zero here, because check_open
  // refuses such a config.
  std::uint64_t period_ns() const { return std::uint64_t{m_config.period_frames} * 1'000'000'000ULL / m_config.rate; }

  // Polled before each period, so a playing stream notices lose_device() at its next one and a
  // paused stream only after play().
  bool device_lost() {
    std::lock_guard held(m_state->lock);
    return m_state->losses[m_id] != m_losses_at_start;
  }

  // The flag is set before the callback, so a play() made from inside it already fails. `m_lock`
  // is released first, or that call would deadlock. With `m_lost` set, run() sleeps until it is
  // stopped, so the error is reported once.
  void lose() {
    {
      std::lock_guard held(m_lock);
      m_lost = true;
    }
    if (m_error) m_error(platform::StreamError{platform::StreamErrorKind::DeviceLost, "the device " + m_id + " is gone"});
  }

  void run() {
    std::size_t samples = std::size_t{m_config.period_frames} * m_config.channels;
    std::vector<float> floats(samples);
    std::vector<std::uint32_t> raw(samples);  // wide enough for every format
    auto due = std::chrono::steady_clock::now();
    for (;;) {
      {
        std::unique_lock held(m_lock);
        m_wake.wait(held, [&] { return m_stop || (m_playing && !m_lost); });
        if (m_stop) return;
      }
      if (device_lost()) {
        lose();
        continue;
      }
      bool more_work = m_capture ? capture_one(floats, raw.data()) : playback_one(floats, raw.data());
      // Tested after a whole period has been delivered, so the limit rounds up to a period: with
      // 480-frame periods, a limit of 1000 ends the stream after 1440 frames.
      if (m_lose_after && m_frames >= *m_lose_after) {
        lose();
        continue;
      }
      auto now = std::chrono::steady_clock::now();
      if (m_pace == FakePace::Fast && more_work) {
        // Keeps the schedule at the present, so that real-time pacing begins cleanly when the fast
        // work runs out.
        due = now;
        continue;
      }
      // Adding to the previous due time, not to `now`, keeps the average rate exact when single
      // wake-ups are late. The lower bound limits catching up: after a one-second stall, about 100
      // ms of periods are delivered back to back instead of a full second.
      due = std::max(due + std::chrono::nanoseconds(period_ns()), now - std::chrono::milliseconds(100));
      std::unique_lock held(m_lock);
      // Paces the device like a sound card's clock; stop and loss wake it early.
      m_wake.wait_until(held, due, [&] { return m_stop; });
    }
  }

  // One period of the source (then silence); true while the source has samples left.
  bool capture_one(std::vector<float>& floats, void* raw) {
    // The silence is laid down first, so whatever the source doesn't cover stays zero. A source of
    // 1000 frames read in periods of 480 fills 40 frames of the third period and leaves 440
    // silent.
    std::fill(floats.begin(), floats.end(), 0.0f);
    std::size_t frames = m_config.period_frames;
    std::uint16_t channels = m_config.channels;
    std::size_t source_frames = m_source.channels ? m_source.samples.size() / m_source.channels : 0;
    for (std::size_t f = 0; f < frames && m_position < source_frames; ++f, ++m_position)
      for (std::uint16_t c = 0; c < channels; ++c)
        floats[f * channels + c] = m_source.samples[m_position * m_source.channels + (m_source.channels == 1 ? 0 : c)];
    platform::floats_to_device(floats.data(), floats.size(), m_config.format, raw);
    std::uint64_t now = fake_clock_ns();
    platform::AudioBuffer buffer{raw, floats.size(), m_config.format};
    // The second time lies one period back, when the first frame of the buffer would have been
    // recorded. It stops at 0 because the unsigned subtraction would wrap round.
    m_capture(buffer, platform::StreamTime{now, now > period_ns() ? now - period_ns() : 0});
    m_frames += frames;
    return m_position < source_frames;
  }

  // One period asked of the callback and recorded; true while Fast pace may record more.
  bool playback_one(std::vector<float>& floats, void* raw) {
    // Clears what the previous period left, so a callback that doesn't fill the buffer does not
    // have old samples recorded again.
    std::memset(raw, 0, floats.size() * sizeof(std::uint32_t));  // the buffer is as wide as the widest format
    std::uint64_t now = fake_clock_ns();
    platform::AudioBuffer buffer{raw, floats.size(), m_config.format};
    m_playback(buffer, platform::StreamTime{now, now + period_ns()});
    // Taken only after the callback has returned, so that the callback may itself use the
    // FakeAudio.
    std::lock_guard held(m_state->lock);
    std::vector<float>& played = m_state->played[m_id];
    for (std::size_t i = 0; i < floats.size(); ++i) played.push_back(platform::device_sample_to_float(raw, i, m_config.format));
    m_frames += m_config.period_frames;
    return m_frames < m_state->fast_playback_frames;
  }

  std::shared_ptr<FakeAudio::State> m_state;
  FakePace m_pace;
  std::string m_id;
  platform::StreamConfig m_config;
  TestAudio m_source;
  std::optional<std::uint64_t> m_lose_after;
  platform::CaptureCallback m_capture;
  platform::PlaybackCallback m_playback;
  platform::StreamErrorCallback m_error;
  std::uint64_t m_losses_at_start = 0;
  // The stream thread's own.
  std::size_t m_position = 0;
  std::uint64_t m_frames = 0;

  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_playing = false;
  bool m_stop = false;
  bool m_lost = false;
  std::thread m_thread;
};

// Owns one registration. Destroying it stops later notices, but a callback that notify() has
// already fetched still runs to its end.
class FakeWatch final : public platform::AudioDeviceWatch {
 public:
  FakeWatch(std::shared_ptr<FakeAudio::State> state, std::uint64_t id) : m_state(std::move(state)), m_id(id) {}
  ~FakeWatch() override {
    std::lock_guard held(m_state->lock);
    m_state->watches.erase(m_id);
  }

 private:
  std::shared_ptr<FakeAudio::State> m_state;
  std::uint64_t m_id;
};

// The caller must hold the state's lock and use the result only while holding it, since adding or
// removing a device can move the elements.
const FakeDevice* find_device(const FakeAudio::State& state, std::string_view id) {
  for (const FakeDevice& device : state.devices)
    if (device.device.id == id) return &device;
  return nullptr;
}

}  // namespace

FakeAudio::FakeAudio(base::Logger& log, FakePace pace) : m_log(log), m_state(std::make_shared<State>()), m_pace(pace) {}

FakeAudio::~FakeAudio() = default;

// The first device added for a direction becomes its default, and so does the next one added after
// the default was removed. The notice goes out after the lock is released, because notify() takes
// it again.
void FakeAudio::add_device(const FakeDevice& device) {
  {
    std::lock_guard held(m_state->lock);
    m_state->devices.push_back(device);
    auto& fallback = device.device.direction == platform::AudioDirection::Capture ? m_state->default_capture : m_state->default_playback;
    if (!fallback) fallback = device.device.id;
  }
  notify(platform::AudioDeviceNotice::List, "");
}

// The device leaves the list before its streams are told of the loss, so an error callback that
// tries to reopen it finds it gone. If it was a default, that direction is left without one; no
// other device is promoted.
void FakeAudio::remove_device(std::string_view id) {
  {
    std::lock_guard held(m_state->lock);
    std::erase_if(m_state->devices, [&](const FakeDevice& device) { return device.device.id == id; });
    for (auto* fallback : {&m_state->default_capture, &m_state->default_playback})
      if (*fallback == id) fallback->reset();
  }
  lose_device(id);
  notify(platform::AudioDeviceNotice::List, "");
}

// The id is not checked here. default_device() returns nothing while the id names no device or one
// of the other direction.
void FakeAudio::set_default(platform::AudioDirection direction, std::string_view id) {
  {
    std::lock_guard held(m_state->lock);
    (direction == platform::AudioDirection::Capture ? m_state->default_capture : m_state->default_playback) = std::string(id);
  }
  notify(direction == platform::AudioDirection::Capture ? platform::AudioDeviceNotice::DefaultInput : platform::AudioDeviceNotice::DefaultOutput, id);
}

// Applies to streams opened afterwards. The file is read at open, so a missing or unsuitable file
// shows up as a failure of open_capture().
void FakeAudio::set_capture_source(std::string_view id, FakeCaptureSource source) {
  std::lock_guard held(m_state->lock);
  m_state->sources[std::string(id)] = std::move(source);
}

void FakeAudio::fail_next_open(std::string_view id, base::ErrorKind kind) {
  std::lock_guard held(m_state->lock);
  m_state->failures[std::string(id)] = kind;
}

// Ends the streams now open on the device but leaves it in the list, so it can be opened again at
// once. Nothing is sent to the watches.
void FakeAudio::lose_device(std::string_view id) {
  std::lock_guard held(m_state->lock);
  ++m_state->losses[std::string(id)];
}

// Collects the ids first and looks each one up again just before its call, so a callback may add
// or destroy watches. One destroyed by an earlier callback is skipped, and one added meanwhile
// does not get this notice.
void FakeAudio::notify(platform::AudioDeviceNotice notice, std::string_view id) {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard held(m_state->lock);
    for (const auto& [watch_id, callback] : m_state->watches) ids.push_back(watch_id);
  }
  for (std::uint64_t watch_id : ids) {
    std::shared_ptr<platform::AudioNoticeCallback> callback;
    {
      std::lock_guard held(m_state->lock);
      auto found = m_state->watches.find(watch_id);
      if (found == m_state->watches.end()) continue;
      callback = found->second;
    }
    (*callback)(notice, id);
  }
}

std::vector<float> FakeAudio::played(std::string_view id) const {
  std::lock_guard held(m_state->lock);
  auto found = m_state->played.find(id);
  return found == m_state->played.end() ? std::vector<float>{} : found->second;
}

// The rate and channel count in the file are those the device was registered with, not those of
// the stream that played. The device must still be present, even though played() works without it.
Result<void> FakeAudio::save_played(std::string_view id, const std::filesystem::path& path) const {
  TestAudio audio;
  {
    std::lock_guard held(m_state->lock);
    const FakeDevice* device = find_device(*m_state, id);
    if (!device) return Error("FakeAudio has no device " + std::string(id) + ".", base::ErrorKind::NotFound);
    audio.rate = device->config.rate;
    audio.channels = device->config.channels;
  }
  // Outside the block above because played() takes the same lock.
  audio.samples = played(id);
  return write_wav_file(path, audio);
}

// Streams read the limit at each period, so a change also reaches those already running.
void FakeAudio::set_fast_playback_frames(std::uint64_t frames) {
  std::lock_guard held(m_state->lock);
  m_state->fast_playback_frames = frames;
}

Result<std::vector<platform::AudioDevice>> FakeAudio::devices(platform::AudioDirection direction) {
  std::lock_guard held(m_state->lock);
  std::vector<platform::AudioDevice> result;
  for (const FakeDevice& device : m_state->devices)
    if (device.device.direction == direction) result.push_back(device.device);
  return result;
}

std::optional<platform::AudioDevice> FakeAudio::default_device(platform::AudioDirection direction) {
  std::lock_guard held(m_state->lock);
  const auto& id = direction == platform::AudioDirection::Capture ? m_state->default_capture : m_state->default_playback;
  const FakeDevice* device = id ? find_device(*m_state, *id) : nullptr;
  if (!device || device->device.direction != direction) return std::nullopt;
  return device->device;
}

Result<platform::StreamConfig> FakeAudio::default_config(const platform::AudioDevice& device) {
  std::lock_guard held(m_state->lock);
  const FakeDevice* found = find_device(*m_state, device.id);
  if (!found) return Error("FakeAudio has no device " + device.id + ".", base::ErrorKind::NotFound);
  return found->config;
}

std::optional<platform::AudioEndpointProps> FakeAudio::endpoint_properties(std::string_view id) {
  std::lock_guard held(m_state->lock);
  const FakeDevice* device = find_device(*m_state, id);
  if (!device) return std::nullopt;
  return device->props;
}

std::optional<float> FakeAudio::endpoint_volume(std::string_view id) {
  std::lock_guard held(m_state->lock);
  const FakeDevice* device = find_device(*m_state, id);
  if (!device) return std::nullopt;
  return device->volume;
}

bool FakeAudio::is_system_echo_canceller(std::string_view id) {
  std::lock_guard held(m_state->lock);
  const FakeDevice* device = find_device(*m_state, id);
  return device && device->system_echo_canceller;
}

// Shared by both kinds of open. A pending failure comes first and is used up, so it is reported
// even for an id that names no device, and the next attempt is judged normally.
Result<void> FakeAudio::check_open(const platform::AudioDevice& device, const platform::StreamConfig& config) {
  std::lock_guard held(m_state->lock);
  if (auto failure = m_state->failures.find(device.id); failure != m_state->failures.end()) {
    base::ErrorKind kind = failure->second;
    m_state->failures.erase(failure);
    return Error("FakeAudio refused the device " + device.id + ".", kind);
  }
  if (!find_device(*m_state, device.id))
    return Error("FakeAudio has no device " + device.id + ".", base::ErrorKind::NotFound);
  if (config.format == platform::SampleFormat::Unknown || config.rate == 0 || config.channels == 0)
    return Error("Can't open a stream on " + device.id + " in the sample format " +
                 std::string(platform::sample_format_word(config.format)) + ": the device does not offer it.");
  return {};
}

Result<std::unique_ptr<platform::AudioStream>> FakeAudio::open_capture(const platform::AudioDevice& device, const platform::StreamConfig& config,
                                                             platform::CaptureCallback data, platform::StreamErrorCallback error) {
  TRY(check_open(device, config));
  // Copied out so that the file is read without the lock, which running streams need at each
  // period.
  std::optional<FakeCaptureSource> source;
  {
    std::lock_guard held(m_state->lock);
    if (auto found = m_state->sources.find(device.id); found != m_state->sources.end()) source = found->second;
  }
  // With no source set, or an empty path, this stays without samples and the stream captures
  // silence.
  TestAudio audio{config.rate, config.channels, {}};
  if (source && !source->wav.empty()) {
    audio = TRY(read_wav_file(source->wav));
    // Frames are copied one for one with no resampling, so a file at another rate would play at
    // the wrong speed. Channels are more lenient: a mono file is repeated on each channel of the
    // stream.
    if (audio.rate != config.rate)
      return Error("The sound file " + source->wav.string() + " is at " + std::to_string(audio.rate) +
                   " Hz; the stream on " + device.id + " at " + std::to_string(config.rate) + " Hz.");
    if (audio.channels != 1 && audio.channels != config.channels)
      return Error("The sound file " + source->wav.string() + " has " + std::to_string(audio.channels) +
                   " channels; the stream on " + device.id + " " + std::to_string(config.channels) + ".");
  }
  platform::StreamConfig opened = config;
  // A period of 0 leaves the choice to the backend, which takes a hundredth of a second: 480
  // frames at 48000 Hz, 441 at 44100 Hz. The stream's config() reports the chosen value.
  if (!opened.period_frames) opened.period_frames = config.rate / 100;
  return std::unique_ptr<platform::AudioStream>(std::make_unique<FakeStream>(
      m_state, m_pace, device.id, opened, std::move(audio), source ? source->lose_after_frames : std::nullopt,
      std::move(data), nullptr, std::move(error), m_log));
}

Result<std::unique_ptr<platform::AudioStream>> FakeAudio::open_playback(const platform::AudioDevice& device, const platform::StreamConfig& config,
                                                              platform::PlaybackCallback data, platform::StreamErrorCallback error) {
  TRY(check_open(device, config));
  platform::StreamConfig opened = config;
  if (!opened.period_frames) opened.period_frames = config.rate / 100;
  return std::unique_ptr<platform::AudioStream>(std::make_unique<FakeStream>(m_state, m_pace, device.id, opened, TestAudio{},
                                                                   std::nullopt, nullptr, std::move(data),
                                                                   std::move(error), m_log));
}

// Ids count upwards and are not reused, so a destroyed watch can't remove a later registration.
// The registration lasts as long as the returned object, which the caller has to keep.
Result<std::unique_ptr<platform::AudioDeviceWatch>> FakeAudio::watch_devices(platform::AudioNoticeCallback notice) {
  std::lock_guard held(m_state->lock);
  std::uint64_t id = m_state->next_watch++;
  m_state->watches.emplace(id, std::make_shared<platform::AudioNoticeCallback>(std::move(notice)));
  return std::unique_ptr<platform::AudioDeviceWatch>(std::make_unique<FakeWatch>(m_state, id));
}

}  // namespace lumo::testing
