// The one sample-rate converter of the voice: a polyphase windowed-sinc filter that turns a stream
// of mono float samples at a device rate into a stream at 16,000 Hz (the microphone's blocks, and
// the speaker's output for the echo reference). A resampler is owned by one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumo::voice::audio {

struct Resampler {
  // phases x taps coefficients, one row per phase; row i filters for a fractional offset of
  // i / phases input samples, and each row sums to 1 (unit gain at 0 Hz).
  std::vector<float> coefficients;
  // Input not yet consumed. It starts with taps / 2 zeros, so the first output sample is centred
  // on the first input sample (the filter's delay is compensated).
  std::vector<float> history;
  std::uint64_t taps = 0;    // odd, at least 3
  std::uint64_t phases = 1;  // 1 to 1024
  // Index into history of the first input sample under the filter for the next output.
  std::uint64_t position = 0;
  // Fractional part of the read position, in units of 1 / phases; always below phases.
  std::uint64_t phase = 0;
  // The advance per output sample: whole input samples, and a fraction in units of 1 / phases.
  std::uint64_t step = 0;
  std::uint64_t step_fraction = 0;
};

// A resampler from `input_rate` to `output_rate` (every caller passes 16000.0). Never fails; a
// rate that is not a positive number is taken as 1 Hz, and the read position always advances.
// The filter: 0.4625 x the lower rate as its cutoff, 88 x input / lower rate taps (odd), a
// Blackman window; at most 1024 phases, so a rate pair with more drifts very slightly.
Resampler new_resampler(double input_rate, double output_rate);

// Appends `input` to the history and appends to `output` every sample the buffered input now
// allows (zero or more). Feeding one sample at a time gives the same output as feeding all at once.
// Allocates only when a call brings more input than any call before it (and when `output` grows).
void resample_push(Resampler& resampler, std::span<const float> input, std::vector<float>& output);

// Puts the resampler back to its starting state (the history of taps / 2 zeros, position and
// phase 0), keeping its filter: the microphone worker does this when the capture resumes.
void reset_resampler(Resampler& resampler);

// The taps from `first_tap` up to (not including) `end_tap` of one phase of the resampler's
// filter: for tap k, e = k - centre - phase_offset, the ideal low-pass response at cutoff (in
// cycles per input sample) times a Blackman window of half-width `half_width` centred on the tap
// centre. Before the row is normalised: new_resampler divides each row by its sum.
std::vector<double> sinc_phase_taps(double centre, double phase_offset, double cutoff, double pi, double half_width,
                                    std::uint64_t first_tap, std::uint64_t end_tap);

}  // namespace lumo::voice::audio
