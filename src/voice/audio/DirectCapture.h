// The direct microphone capture: a thread of its own ("lumo-mic-direct") that owns one capture
// stream on the sound server's echo-cancelling source, reached through a handle and a request
// channel, with the open policy that decides whether the system's echo canceller can be relied on
// and the report that describes the open. When the system canceller is not there the open is
// refused and the pipeline captures through the audio device layer's plain stream instead.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "platform/AudioDevices.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::voice::audio {

class MicWake;

// What the direct open found and chose, for the pipeline's log line and the "mic_open" record.
// Facts this sound server can't give (capture effects it doesn't list, RAW processing, ducking)
// read as not known or false.
struct DirectOpenReport {
  std::vector<std::string> effects_on;
  std::optional<std::string> note;
  std::uint16_t channels = 0;
  double period_ms = 0;
  std::uint32_t sample_rate = 0;
  bool effects_listed = false;
  bool aec_on = false;
  bool aec_present = false;
  bool speaker_is_comm_default = false;
  bool raw_supported = false;
  bool system_aec = false;  // the stream relies on the system's echo canceller
  bool ducking_opt_out = false;
  bool decided_earlier = false;
  std::uint8_t category = 2;   // 0 communications, 1 RAW, 2 none yet
  std::uint8_t reference = 2;  // 0 couldn't be set, 1 set, 2 not tried
};

// The open decisions of earlier opens, by device combination: 0 the system canceller was taken,
// 1 the RAW stream, 2 neither. Shared by every capture thread and the pipeline; emptied when the
// devices change and when the system canceller goes away.
class DirectDecisions {
 public:
  std::optional<std::uint8_t> find(const std::string& key) const;
  void remember(const std::string& key, std::uint8_t decision);
  void forget();

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::uint8_t> m_decisions;
};

// The facts the open policy decides on.
struct DirectOpenFacts {
  std::string capture_id;
  std::optional<std::string> render_id;
  std::optional<std::string> comm_default;
  std::optional<std::uint32_t> os_build;  // none: unknown
  bool raw_supported = false;
  bool system_canceller = false;  // the capture device is the system's echo-cancelling source
};

// Which stream to open, or why none: the policy without the device calls. `report` holds the
// facts; on success its category says which path was taken.
struct DirectChoice {
  DirectOpenReport report;
  std::optional<std::string> refusal;  // the open fails with this text
  bool raw = false;
};
DirectChoice choose_direct_open(const DirectOpenFacts& facts, DirectDecisions& decisions);

// One captured packet: mono floats at the stream's rate, with its capture time in ns of the
// monotonic clock (kUnknownTime when not known).
inline constexpr std::uint64_t kUnknownTime = ~std::uint64_t{0};
struct MicPacket {
  std::vector<float> samples;
  bool timed = false;
  std::uint64_t time_ns = kUnknownTime;
};
using PacketConsumer = std::function<void(MicPacket&&)>;

namespace detail {
struct DirectThread;
}

// The handle of one direct capture thread, owned by the pipeline. Closing it (or destroying it)
// shuts the thread down and joins it.
class DirectMic {
 public:
  DirectMic(std::shared_ptr<detail::DirectThread> thread, DirectOpenReport report);
  ~DirectMic();
  DirectMic(const DirectMic&) = delete;
  DirectMic& operator=(const DirectMic&) = delete;

  const DirectOpenReport& report() const { return m_report; }
  // Set by the thread when the system's echo canceller went away under the stream.
  bool aec_off() const;

  // Installs the consumer of captured packets. Fails with "closed" or "the mic thread is gone".
  [[nodiscard]] Result<void> set_sink(PacketConsumer consumer);
  // Start and Stop, answered within 2 s.
  [[nodiscard]] Result<void> start();
  [[nodiscard]] Result<void> stop();
  // Tells the thread which speaker the application plays to; true when the system canceller
  // hears it. Fails when the thread can't be asked or doesn't answer within 2 s.
  [[nodiscard]] Result<bool> set_speaker(const std::string& render_id);
  void close();

 private:
  std::shared_ptr<detail::DirectThread> m_thread;
  DirectOpenReport m_report;
  bool m_closed = false;
};

struct DirectOpenNeeds {
  platform::AudioSystem& audio;
  base::Clock& clock;
  base::Logger& log;
  MicWake& wake;
  DirectDecisions& decisions;
  // Takes the thread of an open that didn't answer in time, for its owner to join once it ends;
  // none: the open waits for that thread before it answers.
  std::vector<std::thread>* late_opens = nullptr;
};

// Starts the capture thread on the device and waits at most 5 s for its answer: the handle with
// its report, or the open's error text.
[[nodiscard]] Result<std::unique_ptr<DirectMic>> direct_open(DirectOpenNeeds needs, const platform::AudioDevice& device,
                                                             std::optional<std::string> render_id,
                                                             std::shared_ptr<std::atomic<bool>> stream_lost);

}  // namespace lumo::voice::audio
