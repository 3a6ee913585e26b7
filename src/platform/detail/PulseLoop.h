// The connection to the sound server behind the Linux audio device layer: libpulse's threaded
// main loop and its context, the lock every libpulse call is made under, bounded waits for the
// server's answers, the device queries, and the change subscription the device watches share.
#pragma once

#include "base/Result.h"
#include "platform/AudioDevices.h"
#include "platform/detail/PulseLibrary.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::platform::detail {

// What the layer reads of one source or sink, copied out of the server's answer.
struct PulseDevice {
  std::string name;
  std::string description;
  std::string product;
  AudioDirection direction = AudioDirection::Capture;
  bool monitor = false;  // a sink's monitor source
  std::uint32_t owner_module = PA_INVALID_INDEX;
  pa_sample_spec spec{};
  float volume = 0;  // the mean of the channels, 1.0 = 100 %
  std::string bus;
  std::string form_factor;
  std::string device_class;
};

// The base::ErrorKind of a libpulse error code.
base::ErrorKind pulse_error_kind(int pulse_error);
// A layer error: `sentence` followed by ": " and libpulse's text for the code.
Error pulse_error(std::string sentence, int pulse_error);

class PulseLoop {
 public:
  // Connects to the server the environment names, waiting at most `limit` for it to answer.
  [[nodiscard]] static Result<std::shared_ptr<PulseLoop>> connect(std::chrono::milliseconds limit);
  ~PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  // Holds the main loop's lock; on the loop's own thread (inside a callback, where the lock is
  // already held) it does nothing.
  class Lock {
   public:
    explicit Lock(const PulseLoop& loop);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* m_mainloop;
    bool m_locked;
  };

  pa_context* context() const { return m_context; }
  pa_mainloop_api* api() const { return pulse().threaded_mainloop_get_api(m_mainloop); }
  bool in_loop_thread() const;
  // False once the context has failed or ended (the server went away); it never comes back.
  bool connected() const;
  // Wakes every thread waiting in wait_until. Called from callbacks.
  void signal() const;
  // Under the lock and off the loop thread: waits until `done` holds, at most `limit`. Fails
  // with `what` when the time runs out or when called on the loop's own thread.
  [[nodiscard]] Result<void> wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                                        std::string_view what) const;
  // Under the lock: waits for an operation to finish (and releases it); a null operation fails
  // with the context's error.
  [[nodiscard]] Result<void> finish(pa_operation* operation, std::string_view what) const;
  // The context's last error as a layer error.
  Error last_error(std::string sentence) const;

  // The queries, each taking the lock itself.
  [[nodiscard]] Result<std::vector<PulseDevice>> list(AudioDirection direction);
  // The device of that direction with that name; none when there is none.
  [[nodiscard]] Result<std::optional<PulseDevice>> find(AudioDirection direction, const std::string& name);
  struct Defaults {
    std::string sink;
    std::string source;
  };
  [[nodiscard]] Result<Defaults> defaults();
  // The name of a module ("module-echo-cancel"); empty when it can't be read.
  std::string module_name(std::uint32_t index);

  // Device notices. The first watch subscribes to the server's changes. Callbacks run on the
  // loop's thread; after remove_watch returns, that watch's callback is not called again.
  [[nodiscard]] Result<std::uint64_t> add_watch(AudioNoticeCallback notice);
  void remove_watch(std::uint64_t id);

  // The period the layer asks for when a stream leaves it open: 10 ms.
  static constexpr std::uint32_t k_default_period_ms = 10;
  // What a playback stream keeps queued at the server, whatever its period: the loop's thread and
  // the server's own may both run late on a busy machine, and a queue of two 10 ms periods ran
  // dry mid-reply there, which the server fills with silence until the queue refills.
  static constexpr std::uint32_t k_playback_queue_ms = 80;
  static constexpr std::chrono::milliseconds k_answer_limit{5000};

 private:
  PulseLoop() = default;
  void dispatch(AudioDeviceNotice notice, std::string_view id);
  void on_event(pa_subscription_event_type_t type, std::uint32_t index);
  void on_server_changed(const pa_server_info* info);

  pa_threaded_mainloop* m_mainloop = nullptr;
  pa_context* m_context = nullptr;
  // Guarded by the main loop's lock.
  bool m_subscribed = false;
  Defaults m_defaults;
  std::uint64_t m_next_watch = 1;
  std::map<std::uint64_t, std::shared_ptr<AudioNoticeCallback>> m_watches;
};

// Opens a stream on the device (Linux body of open_capture / open_playback): paused, in the given
// format, with the period's buffer sizes.
[[nodiscard]] Result<std::unique_ptr<AudioStream>> open_pulse_stream(std::shared_ptr<PulseLoop> loop,
                                                                     const AudioDevice& device,
                                                                     const StreamConfig& config,
                                                                     CaptureCallback capture,
                                                                     PlaybackCallback playback,
                                                                     StreamErrorCallback error);

// The layer's sample format of a libpulse format (Unknown for any other), and back (none for
// Unknown and for unsigned 16-bit, which libpulse has not).
SampleFormat sample_format_of(pa_sample_format_t format);
std::optional<pa_sample_format_t> pulse_format_of(SampleFormat format);

}  // namespace lumo::platform::detail
