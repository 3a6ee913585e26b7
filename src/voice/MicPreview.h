// The microphone's level watched before any voice runs: the level meter's cells, and the preview
// thread that opens the chosen microphone with a callback that only measures its level and keeps
// it open while the meter runs.
#pragma once

#include "base/Forward.h"
#include "platform/AudioDevices.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumo::voice {

// The level meter. Each cell is shared: the preview thread (and the voice's capture, which writes
// the level while a voice runs) keep their own handles.
struct MicMeter {
  // 0 to 1000.
  std::shared_ptr<std::atomic<std::uint32_t>> level = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  struct ErrorSlot {
    std::mutex mutex;
    std::optional<std::string> text;
  };
  // Why the last preview failed to open.
  std::shared_ptr<ErrorSlot> error = std::make_shared<ErrorSlot>();
  // The number of the preview that may run: a preview stopped and started again at once ends the
  // old thread even though it never saw the running flag clear.
  std::shared_ptr<std::atomic<std::uint64_t>> preview = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Told each time `running` or `preview` changes, so the preview thread ends at once.
  struct Wake {
    std::mutex mutex;
    std::condition_variable changed;
  };
  std::shared_ptr<Wake> wake = std::make_shared<Wake>();
  // Tells the preview thread that `running` or `preview` changed.
  void notify() const;
};

// The level of one buffer: the root mean square of its samples (the channels taken as one list),
// at most full scale, in thousandths; 0 for an empty buffer or one that is not a number.
std::uint32_t preview_level(const platform::AudioBuffer& buffer);

// The preview thread's body: opens the microphone named `device` (the default one when none or no
// match) and measures it until `running` is cleared or another preview than `preview` is due (as
// the meter's wake tells); an ended preview leaves the level at 0. A failure to find, configure,
// open or start it is logged, left in the error slot, and clears `running`.
void mic_preview_thread(platform::AudioSystem& audio, const std::optional<std::string>& device, MicMeter meter,
                        std::uint64_t preview, base::Logger& log);

// The meter's commands over the application's one meter.
class MicPreview {
 public:
  MicPreview(platform::AudioSystem& audio, base::Clock& clock, base::Logger& log)
      : m_audio(audio), m_clock(clock), m_log(log) {}
  // Stops the preview and waits for its thread.
  ~MicPreview();
  MicPreview(const MicPreview&) = delete;
  MicPreview& operator=(const MicPreview&) = delete;

  // Starts the preview on `device`; false (and nothing changes) when it was running already.
  bool mic_meter_start(const std::optional<std::string>& device);
  // Stops the preview and sets the level to 0.
  void mic_meter_stop();
  // The level as a fraction of full scale.
  float mic_level() const;

  const MicMeter& meter() const { return m_meter; }

 private:
  platform::AudioSystem& m_audio;
  base::Clock& m_clock;
  base::Logger& m_log;
  MicMeter m_meter;
  std::mutex m_thread_mutex;
  std::thread m_thread;
};

}  // namespace lumo::voice
