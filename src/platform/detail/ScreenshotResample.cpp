#include "platform/detail/ScreenshotResample.h"

#include "base/CpuFeatures.h"
#include "platform/detail/VectorLanes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumo::platform::detail {

std::vector<std::pair<std::size_t, std::size_t>> area_resample_spans(double ratio, std::size_t source_length,
                                                                     std::size_t outputs) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  spans.reserve(outputs);
  for (std::size_t j = 0; j < outputs; ++j) {
    const auto start = static_cast<std::size_t>(std::floor(static_cast<double>(j) * ratio));
    const auto end =
        std::min(source_length, static_cast<std::size_t>(std::ceil(static_cast<double>(j + 1) * ratio)));
    spans.emplace_back(std::min(start, end), end);
  }
  return spans;
}

namespace {

// The weights of one axis of the area average, each already divided by the ratio so that an
// output's weights add up to one, flattened: output j reads count[j] source samples from
// start[j], with its weights at weights[j * most ...] and zeros after them up to `most`.
struct AreaTaps {
  std::vector<std::size_t> start;
  std::vector<std::size_t> count;
  std::vector<float> weights;
  std::size_t most = 0;
};

// The taps of one axis, at least `least` of them an output (the rest zero weights).
AreaTaps area_taps(double ratio, std::size_t source, std::size_t outputs, std::size_t least) {
  const auto spans = area_resample_spans(ratio, source, outputs);
  AreaTaps taps;
  taps.most = least;
  for (const auto& [start, end] : spans)
    taps.most = std::max(taps.most, end - start);
  taps.start.resize(outputs);
  taps.count.resize(outputs);
  taps.weights.assign(outputs * taps.most, 0.0f);
  for (std::size_t j = 0; j < outputs; ++j) {
    const double low = static_cast<double>(j) * ratio;
    const double high = static_cast<double>(j + 1) * ratio;
    taps.start[j] = spans[j].first;
    taps.count[j] = spans[j].second - spans[j].first;
    float* weights = &taps.weights[j * taps.most];
    for (std::size_t k = spans[j].first; k < spans[j].second; ++k) {
      const double overlap =
          std::max(0.0, std::min(high, static_cast<double>(k + 1)) - std::max(low, static_cast<double>(k)));
      weights[k - spans[j].first] = static_cast<float>(overlap / ratio);
    }
  }
  return taps;
}

// Eight 16-bit samples.
using WordLanes = std::uint16_t __attribute__((vector_size(16)));

// Sixteen bytes as four vectors of four floats, in order. Widened by interleaving with zeros
// (bytes to 16 bits, then 16 to 32 bits), which compiles to a few unpacks where a conversion of
// the bytes straight to floats would go one byte at a time.
[[gnu::always_inline]] inline void widen(const std::uint8_t* at, FloatLanes* out) {
  ByteLanes bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  const ByteLanes zero{};
  const auto low = reinterpret_cast<WordLanes>(
      __builtin_shuffle(bytes, zero, ByteLanes{0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23}));
  const auto high = reinterpret_cast<WordLanes>(__builtin_shuffle(
      bytes, zero, ByteLanes{8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31}));
  const WordLanes none{};
  const WordLanes first{0, 8, 1, 9, 2, 10, 3, 11}, second{4, 12, 5, 13, 6, 14, 7, 15};
  out[0] =
      __builtin_convertvector(reinterpret_cast<IntLanes>(__builtin_shuffle(low, none, first)), FloatLanes);
  out[1] =
      __builtin_convertvector(reinterpret_cast<IntLanes>(__builtin_shuffle(low, none, second)), FloatLanes);
  out[2] =
      __builtin_convertvector(reinterpret_cast<IntLanes>(__builtin_shuffle(high, none, first)), FloatLanes);
  out[3] =
      __builtin_convertvector(reinterpret_cast<IntLanes>(__builtin_shuffle(high, none, second)), FloatLanes);
}

// The samples from `x` to `length` of average_down, one at a time.
[[gnu::always_inline]] inline void average_down_rest(const std::uint8_t* source, std::size_t stride,
                                                     const float* weights, std::size_t count, std::size_t x,
                                                     std::size_t length, float* out) {
  for (; x < length; ++x) {
    float sum = 0.0f;
    for (std::size_t n = 0; n < count; ++n)
      sum += weights[n] * static_cast<float>(source[n * stride + x]);
    out[x] = sum;
  }
}

// One output row averaged down: `length` samples, each the weighted sum of the bytes at its place
// in `count` source rows `stride` bytes apart from `source`, sixteen samples at a time.
[[gnu::always_inline]] inline void average_down(const std::uint8_t* source, std::size_t stride,
                                                const float* weights, std::size_t count, std::size_t length,
                                                float* out) {
  std::size_t x = 0;
  for (; x + 16 <= length; x += 16) {
    FloatLanes sums[4] = {};
    for (std::size_t n = 0; n < count; ++n) {
      FloatLanes samples[4];
      widen(source + n * stride + x, samples);
      for (std::size_t k = 0; k < 4; ++k)
        sums[k] += weights[n] * samples[k];
    }
    std::memcpy(out + x, sums, sizeof sums);
  }
  average_down_rest(source, stride, weights, count, x, length, out);
}

// That row averaged across into bytes, an output pixel's three channels in the first three lanes
// of one vector (the fourth reads the next pixel's red, which nothing keeps), each rounded to the
// nearest byte (halves up) and limited to 0..255, from output `from` on. `Taps` is the tap count
// every output is read with (its weights past its own span are zero), or 0 for each output's own
// count. `line` holds zeros for `columns.most` pixels and one float past its samples, which those
// reads may reach.
template <std::size_t Taps>
[[gnu::always_inline]] inline void average_across(const float* line, const AreaTaps& columns,
                                                  std::size_t from, std::uint8_t* out) {
  const std::size_t outputs = columns.start.size();
  for (std::size_t j = from; j < outputs; ++j) {
    const float* weights = &columns.weights[j * columns.most];
    const float* at = line + columns.start[j] * 3;
    const std::size_t taps = Taps != 0 ? Taps : columns.count[j];
    FloatLanes sum{};
    for (std::size_t n = 0; n < taps; ++n) {
      FloatLanes pixel;
      std::memcpy(&pixel, at + n * 3, sizeof pixel);
      sum += weights[n] * pixel;
    }
    IntLanes rounded = __builtin_convertvector(sum + 0.5f, IntLanes);
    rounded = rounded < 0 ? 0 : rounded;
    rounded = rounded > 255 ? 255 : rounded;
    out[j * 3] = static_cast<std::uint8_t>(rounded[0]);
    out[j * 3 + 1] = static_cast<std::uint8_t>(rounded[1]);
    out[j * 3 + 2] = static_cast<std::uint8_t>(rounded[2]);
  }
}

#if defined(__x86_64__)
// The scaling with AVX2, where the processor has it: the same sums in the same order (no fused
// multiply-add), so the same bytes, in about half the time of the vector extension's code built
// for AVX2, whose widening of bytes and narrowing to bytes take several shuffles each.

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 eight_floats(const std::uint8_t* at) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))));
}

// average_down, eight bytes widened by one instruction.
[[gnu::target("avx2")]] void average_down_avx2(const std::uint8_t* source, std::size_t stride,
                                               const float* weights, std::size_t count, std::size_t length,
                                               float* out) {
  std::size_t x = 0;
  for (; x + 16 <= length; x += 16) {
    __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();
    for (std::size_t n = 0; n < count; ++n) {
      const std::uint8_t* at = source + n * stride + x;
      const __m256 weight = _mm256_set1_ps(weights[n]);
      low = _mm256_add_ps(low, _mm256_mul_ps(weight, eight_floats(at)));
      high = _mm256_add_ps(high, _mm256_mul_ps(weight, eight_floats(at + 8)));
    }
    _mm256_storeu_ps(out + x, low);
    _mm256_storeu_ps(out + x + 8, high);
  }
  average_down_rest(source, stride, weights, count, x, length, out);
}

// average_across where every output reads `Taps` taps (its weights past its own span are zero),
// two outputs at a time in one vector of eight: the first output's pixel in the low four lanes,
// the second's in the high four, each tap's weight repeated across its four lanes (`pair_weights`:
// eight floats a tap, `Taps` taps a pair). Rounded the same way; the saturating packs limit to
// 0..255. Each output's fourth byte is written too, and the next output's first byte then
// overwrites it: after the last output one byte of slack takes it. An odd last output goes the
// single way.
template <std::size_t Taps>
[[gnu::target("avx2")]] void average_across_pairs_avx2(const float* line, const AreaTaps& columns,
                                                       const float* pair_weights, std::uint8_t* out) {
  const std::size_t outputs = columns.start.size();
  const __m256 half = _mm256_set1_ps(0.5f);
  std::size_t j = 0;
  for (; j + 2 <= outputs; j += 2) {
    const float* first = line + columns.start[j] * 3;
    const float* second = line + columns.start[j + 1] * 3;
    const float* weights = pair_weights + j / 2 * Taps * 8;
    __m256 sum = _mm256_setzero_ps();
    for (std::size_t n = 0; n < Taps; ++n) {
      const __m256 pixels = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(first + n * 3)),
                                                 _mm_loadu_ps(second + n * 3), 1);
      sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(weights + n * 8), pixels));
    }
    const __m256i rounded = _mm256_cvttps_epi32(_mm256_add_ps(sum, half));
    const __m256i words = _mm256_packus_epi32(rounded, rounded);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
    const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
    std::memcpy(out + j * 3, &low, 4);
    std::memcpy(out + j * 3 + 3, &high, 4);
  }
  average_across<0>(line, columns, j, out);
}

// The fixed taps' weights by pair of outputs, as average_across_pairs_avx2 reads them.
std::vector<float> pair_weights(const AreaTaps& columns, std::size_t taps) {
  const std::size_t pairs = columns.start.size() / 2;
  std::vector<float> weights(pairs * taps * 8);
  for (std::size_t pair = 0; pair < pairs; ++pair)
    for (std::size_t n = 0; n < taps; ++n)
      for (std::size_t lane = 0; lane < 8; ++lane)
        weights[(pair * taps + n) * 8 + lane] = columns.weights[(pair * 2 + lane / 4) * columns.most + n];
  return weights;
}
#endif

}  // namespace

// Down first, straight from the bytes and a whole row at a time, then across the one row of
// floats that makes, so that the irregular reads across run on the output's rows only. Weights
// and sums are single precision: a sample is off the exact mean by far less than a thousandth of
// a level, so that it rounds to the other byte only at a near tie.
std::vector<std::uint8_t> area_resample(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t target_width,
                                        std::uint32_t target_height) {
  // Spans of up to four across read four samples each, with zero weights past their end.
  constexpr std::size_t kFixedTaps = 4;
  const AreaTaps columns =
      area_taps(static_cast<double>(width) / target_width, width, target_width, kFixedTaps);
  const AreaTaps rows = area_taps(static_cast<double>(height) / target_height, height, target_height, 1);
  const bool fixed = columns.most == kFixedTaps;
#if defined(__x86_64__)
  const bool avx2 = base::has_avx2();
  const std::vector<float> paired = avx2 && fixed ? pair_weights(columns, kFixedTaps) : std::vector<float>{};
#endif

  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  const std::size_t across = static_cast<std::size_t>(target_width) * 3;
  std::vector<float> line(stride + columns.most * 3 + 1, 0.0f);
  const std::size_t size = static_cast<std::size_t>(target_height) * across;
  std::vector<std::uint8_t> scaled(size + 1);  // the pairs' byte of slack
  for (std::size_t i = 0; i < target_height; ++i) {
    const std::uint8_t* source = rgb.data() + rows.start[i] * stride;
    const float* weights = &rows.weights[i * rows.most];
    std::uint8_t* out = scaled.data() + i * across;
#if defined(__x86_64__)
    if (avx2) {
      average_down_avx2(source, stride, weights, rows.count[i], stride, line.data());
      if (fixed) {
        average_across_pairs_avx2<kFixedTaps>(line.data(), columns, paired.data(), out);
      } else {
        average_across<0>(line.data(), columns, 0, out);
      }
      continue;
    }
#endif
    average_down(source, stride, weights, rows.count[i], stride, line.data());
    if (fixed) {
      average_across<kFixedTaps>(line.data(), columns, 0, out);
    } else {
      average_across<0>(line.data(), columns, 0, out);
    }
  }
  scaled.resize(size);
  return scaled;
}

}  // namespace lumo::platform::detail
