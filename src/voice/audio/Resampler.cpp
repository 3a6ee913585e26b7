#include "voice/audio/Resampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

namespace lumo::voice::audio {

// A non-negative double to an unsigned 64-bit integer, saturating at the top (NaN gives 0).
static std::uint64_t saturating_u64(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// To the nearest integer, halves away from zero.
static std::uint64_t rounded_u64(double value) {
  return saturating_u64(std::round(value));
}

std::vector<double> sinc_phase_taps(double centre, double phase_offset, double cutoff, double pi, double half_width,
                                    std::uint64_t first_tap, std::uint64_t end_tap) {
  std::vector<double> taps;
  if (end_tap <= first_tap) return taps;
  taps.reserve(end_tap - first_tap);
  for (std::uint64_t k = first_tap; k < end_tap; ++k) {
    const double e = static_cast<double>(k) - centre - phase_offset;
    const double h = e == 0.0 ? 2.0 * cutoff : std::sin(2.0 * pi * cutoff * e) / (pi * e);
    const double w = 0.42 + 0.5 * std::cos(pi * e / half_width) + 0.08 * std::cos(2.0 * pi * e / half_width);
    taps.push_back(w * h);
  }
  return taps;
}

// A rate that is not a positive number (a device reporting none) is taken as 1 Hz, so the filter
// stays finite.
static double usable_rate(double rate) {
  return std::isfinite(rate) && rate > 0.0 ? rate : 1.0;
}

Resampler new_resampler(double input_rate, double output_rate) {
  input_rate = usable_rate(input_rate);
  output_rate = usable_rate(output_rate);
  Resampler r;
  const std::uint64_t in = std::max<std::uint64_t>(rounded_u64(input_rate), 1);
  const std::uint64_t out = std::max<std::uint64_t>(rounded_u64(output_rate), 1);
  r.phases = std::min<std::uint64_t>(out / std::gcd(in, out), 1024);

  const double lower = std::min(input_rate, output_rate);
  const double cutoff = 0.4625 * lower / input_rate;
  std::uint64_t taps = saturating_u64(std::ceil(88.0 * input_rate / lower)) | 1;
  if (taps < 4) taps = 3;
  r.taps = taps;

  const double centre = static_cast<double>((taps - 1) / 2);
  r.coefficients.reserve(r.phases * taps);
  for (std::uint64_t i = 0; i < r.phases; ++i) {
    const double offset = static_cast<double>(i) / static_cast<double>(r.phases);
    const std::vector<double> row = sinc_phase_taps(centre, offset, cutoff, std::numbers::pi, centre + 1.0, 0, taps);
    const double sum = std::accumulate(row.begin(), row.end(), 0.0);
    for (double c : row) r.coefficients.push_back(static_cast<float>(c / sum));
  }

  r.history.assign(taps / 2, 0.0f);
  // At least one phase per output: below about 8 Hz in the advance would round to nothing, and
  // the conversion would never consume its input.
  const std::uint64_t advance =
      std::max<std::uint64_t>(rounded_u64(input_rate * static_cast<double>(r.phases) / output_rate), 1);
  r.step = advance / r.phases;
  r.step_fraction = advance % r.phases;
  return r;
}

// Eight lanes in two groups of four partial sums, then a scalar tail; the compiler keeps the
// lanes in vector registers.
static float dot(const float* x, const float* c, std::size_t n) {
  float lanes[8] = {};
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    for (std::size_t j = 0; j < 8; ++j) lanes[j] += x[k + j] * c[k + j];
  }
  float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  for (; k < n; ++k) sum += x[k] * c[k];
  return sum;
}

void resample_push(Resampler& r, std::span<const float> input, std::vector<float>& output) {
  r.history.insert(r.history.end(), input.begin(), input.end());
  const std::size_t taps = r.taps;
  const float* history = r.history.data();
  const std::size_t length = r.history.size();
  std::size_t position = r.position;
  std::uint64_t phase = r.phase;
  while (position + taps <= length) {
    output.push_back(dot(history + position, r.coefficients.data() + phase * taps, taps));
    position += r.step;
    phase += r.step_fraction;
    if (phase >= r.phases) {
      phase -= r.phases;
      position += 1;
    }
  }
  // Compacted once per call: the consumed samples leave the front together.
  const std::size_t consumed = std::min(position, length);
  r.history.erase(r.history.begin(), r.history.begin() + static_cast<std::ptrdiff_t>(consumed));
  r.position = position - consumed;
  r.phase = phase;
}

void reset_resampler(Resampler& r) {
  r.history.assign(r.taps / 2, 0.0f);
  r.position = 0;
  r.phase = 0;
}

}  // namespace lumo::voice::audio
