#include "voice/audio/EchoCanceller.h"

#include "voice/audio/SpeechGate.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumo::voice::audio {

static constexpr int kRate = 16000;
// The module's level figures read this (or lower) while it has nothing to report.
static constexpr int kNoFigure = -100;

// The module: webrtc's legacy echo canceller with its extended filter and delay-agnostic mode, so
// it finds the echo's delay itself and no device delay has to be reported. Its other stages (gain,
// noise suppression, high-pass filter) stay off.
struct EchoCanceller::Module {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  webrtc::StreamConfig stream{kRate, 1};
  std::array<float, kCancellerFrame> render_scratch{};
  bool clock_drift = false;

  Result<void> render(std::span<const float, kCancellerFrame> frame) {
    const float* src[1] = {frame.data()};
    float* dest[1] = {render_scratch.data()};
    const int rc = apm->ProcessReverseStream(src, stream, stream, dest);
    if (rc != webrtc::AudioProcessing::kNoError) return Error(fmt_error("the speaker frame", rc));
    return {};
  }

  Result<void> capture(std::span<const float, kCancellerFrame> frame, std::span<float, kCancellerFrame> out) {
    // Delay-agnostic: the module estimates the delay itself, but wants one set for every frame.
    (void)apm->set_stream_delay_ms(0);  // 0 is always in range
    // The drift between two devices' clocks is not measured here; the module's drift
    // compensation runs on its own estimate.
    if (clock_drift) apm->echo_cancellation()->set_stream_drift_samples(0);
    const float* src[1] = {frame.data()};
    float* dest[1] = {out.data()};
    const int rc = apm->ProcessStream(src, stream, stream, dest);
    if (rc != webrtc::AudioProcessing::kNoError) return Error(fmt_error("the microphone frame", rc));
    return {};
  }

  static std::string fmt_error(std::string_view what, int rc) {
    return "The echo canceller could not process " + std::string(what) + " (error " + std::to_string(rc) + ").";
  }
};

Result<EchoCanceller> EchoCanceller::create(bool clock_drift, std::uint64_t id) {
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  auto module = std::make_unique<Module>();
  module->apm.reset(webrtc::AudioProcessing::Create(config));
  if (!module->apm) return Error("The echo canceller could not be created.");
  const webrtc::ProcessingConfig streams{{module->stream, module->stream, module->stream, module->stream}};
  webrtc::EchoCancellation& aec = *module->apm->echo_cancellation();
  const int rcs[] = {
      module->apm->Initialize(streams),   aec.Enable(true), aec.enable_drift_compensation(clock_drift),
      aec.enable_metrics(true),           aec.enable_delay_logging(true),
  };
  for (int rc : rcs) {
    if (rc != webrtc::AudioProcessing::kNoError) {
      return Error("The echo canceller could not be set up (error " + std::to_string(rc) + ").");
    }
  }
  module->clock_drift = clock_drift;
  EchoCanceller canceller(std::move(module));
  canceller.id = id;
  canceller.clock_drift = clock_drift;
  return canceller;
}

EchoCanceller::EchoCanceller(std::unique_ptr<Module> module) : m_module(std::move(module)) {}
EchoCanceller::EchoCanceller(EchoCanceller&&) noexcept = default;
EchoCanceller& EchoCanceller::operator=(EchoCanceller&&) noexcept = default;
EchoCanceller::~EchoCanceller() = default;

static double energy_of(std::span<const float> frame) {
  double energy = 0;
  for (float s : frame) energy += double(s) * s;
  return energy;
}

void EchoCanceller::feed_far_frame(std::span<const float, kCancellerFrame> frame) {
  const bool active = std::any_of(frame.begin(), frame.end(), [](float s) { return std::abs(s) > kFarActivityThreshold; });
  if (active) {
    far_activity = far_activity > std::numeric_limits<std::uint64_t>::max() - kCancellerFrame
                       ? std::numeric_limits<std::uint64_t>::max()
                       : far_activity + kCancellerFrame;
  }
  level = std::max(frame_rms(frame), level * 0.9f);
  // A speaker frame the module refuses only leaves a gap in its reference; the near frames it
  // is compared with still come out (cancelled less, or raw when the module refuses those too).
  (void)m_module->render(frame);
}

bool EchoCanceller::cancel_near_frame(std::span<const float, kCancellerFrame> frame, std::vector<float>& raw,
                                      std::vector<float>& output) {
  if (discard) {
    discard = false;
    // Priming only: the first frame after a restart has no output.
    return m_module->capture(frame, output_frame).has_value();
  }
  const std::uint64_t was_warming = warm_up;
  warm_up = warm_up > kCancellerFrame ? warm_up - kCancellerFrame : 0;
  raw.insert(raw.end(), frame.begin(), frame.end());
  if (!m_module->capture(frame, output_frame)) {
    output.insert(output.end(), frame.begin(), frame.end());
    return false;
  }
  float scale = 1.0f;
  if (was_warming > 0) {
    const double raw_energy = energy_of(frame);
    const double processed_energy = energy_of(output_frame);
    if (processed_energy > raw_energy) scale = static_cast<float>(std::sqrt(raw_energy / processed_energy));
  }
  for (float s : output_frame) output.push_back(s * scale);
  return true;
}

std::optional<double> EchoCanceller::delay_estimate_ms() const {
  int median = -1;
  int deviation = -1;
  float poor = 0;
  if (m_module->apm->echo_cancellation()->GetDelayMetrics(&median, &deviation, &poor) !=
          webrtc::AudioProcessing::kNoError ||
      median < 0) {
    return std::nullopt;
  }
  return static_cast<double>(median);
}

static std::optional<double> level_figure(int value) {
  if (value <= kNoFigure) return std::nullopt;
  return static_cast<double>(value);
}

std::optional<double> EchoCanceller::echo_reduction_db() const {
  webrtc::EchoCancellation::Metrics metrics{};
  if (m_module->apm->echo_cancellation()->GetMetrics(&metrics) != webrtc::AudioProcessing::kNoError)
    return std::nullopt;
  return level_figure(metrics.echo_return_loss_enhancement.instant);
}

EchoStatistics EchoCanceller::statistics() const {
  EchoStatistics stats;
  stats.delay_ms = delay_estimate_ms();
  webrtc::EchoCancellation::Metrics metrics{};
  if (m_module->apm->echo_cancellation()->GetMetrics(&metrics) == webrtc::AudioProcessing::kNoError) {
    stats.erl_db = level_figure(metrics.echo_return_loss.instant);
    stats.erle_db = level_figure(metrics.echo_return_loss_enhancement.instant);
  }
  return stats;
}

}  // namespace lumo::voice::audio
