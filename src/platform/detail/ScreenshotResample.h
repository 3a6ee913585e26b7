// The screenshot's scaling for the voice's JPEG: an RGB image averaged down to a smaller size by
// area, with AVX2 code of its own where the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace lumo::platform::detail {

// For each of `outputs` target indices, the span [start, end) of source indices that its area
// average reads, at `ratio` source samples per target sample.
std::vector<std::pair<std::size_t, std::size_t>> area_resample_spans(double ratio, std::size_t source_length,
                                                                     std::size_t outputs);

// An RGB image (3 bytes a pixel, rows top down) at the target size by area averaging: each output
// the mean of the source area it covers, each source pixel weighted by how much of it lies inside,
// rounded to the nearest byte. The sums are single precision, so an output may be one level off
// the exact mean's rounding where that mean is within a rounding error of a half.
std::vector<std::uint8_t> area_resample(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t target_width,
                                        std::uint32_t target_height);

}  // namespace lumo::platform::detail
