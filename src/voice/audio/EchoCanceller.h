// The in-process echo canceller of the microphone worker: the audio module's canceller for one
// microphone and one speaker, 16 kHz mono in 10 ms frames, with the working state the worker keeps
// beside it (near and far buffers, warm-up, far-end activity and level, the leveller).
#pragma once

#include "base/Result.h"
#include "voice/audio/Leveller.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lumo::voice::audio {

inline constexpr std::size_t kCancellerFrame = 160;  // 10 ms at 16 kHz
// A far-end sample louder than this counts as far-end activity.
inline constexpr float kFarActivityThreshold = 0.002f;

// What the canceller reports of itself; a figure it does not give is none.
struct EchoStatistics {
  std::optional<double> delay_ms;  // its estimate of the echo's delay
  std::optional<double> erl_db;    // echo return loss
  std::optional<double> erle_db;   // echo return loss enhancement
  std::optional<double> residual_echo_likelihood;
};

class EchoCanceller {
 public:
  // A canceller for a 16 kHz mono capture stream and a 16 kHz mono render stream, with the
  // module's clock-drift compensation on exactly when `clock_drift` (the two devices are on
  // different hardware). Fails when the module can't be built.
  [[nodiscard]] static Result<EchoCanceller> create(bool clock_drift, std::uint64_t id);

  EchoCanceller(EchoCanceller&&) noexcept;
  EchoCanceller& operator=(EchoCanceller&&) noexcept;
  ~EchoCanceller();

  // One far-end (speaker) frame: counts far-end activity (160 samples when any sample is above
  // kFarActivityThreshold, saturating), follows the far level (the frame's rms, or the last level
  // falling by 0.9 a frame) and gives the frame to the module as the render stream.
  void feed_far_frame(std::span<const float, kCancellerFrame> frame);

  // One near-end (microphone) frame, after the far frames it belongs with. With the discard flag
  // set, the flag is cleared and the frame only primes the module: nothing is appended. Otherwise
  // the frame is appended to `raw`, the warm-up is counted down by 160, and the cancelled frame is
  // appended to `output`: the raw frame when the module fails, and during the warm-up a cancelled
  // frame never louder than the raw one. Returns whether the module processed the frame.
  bool cancel_near_frame(std::span<const float, kCancellerFrame> frame, std::vector<float>& raw,
                         std::vector<float>& output);

  // The module's estimate of the echo's delay in ms; none until it has one.
  std::optional<double> delay_estimate_ms() const;
  // The echo return loss enhancement: how far the module last measured it took the echo down,
  // in dB (it measures anew about once a second while the far end is active); none until it has.
  std::optional<double> echo_reduction_db() const;
  // The estimate and the echo return loss and enhancement; the module gives no residual-echo
  // likelihood, which stays none.
  EchoStatistics statistics() const;

  // The working state of the microphone worker's canceller stage.
  std::vector<float> near;  // 16 kHz microphone samples not yet cancelled
  std::vector<float> far;   // 16 kHz echo reference samples not yet fed
  std::array<float, kCancellerFrame> output_frame{};
  std::uint64_t delay = 0;         // far samples held back (the speaker's lag beyond 100 ms)
  std::uint64_t warm_up = 0;       // samples still to be output no louder than their input
  std::uint64_t far_activity = 0;  // far samples with activity, saturating
  float level = 0.0f;              // the far level
  std::optional<Leveller> leveller;
  std::uint64_t id = 0;  // one higher for every canceller built in the process
  bool discard = false;  // the next near frame only primes the module
  bool reused = false;   // taken back from the store (also the one-shot flag to trim the far buffer)
  bool transparent = true;
  bool clock_drift = false;

 private:
  struct Module;
  explicit EchoCanceller(std::unique_ptr<Module> module);
  std::unique_ptr<Module> m_module;
};

}  // namespace lumo::voice::audio
