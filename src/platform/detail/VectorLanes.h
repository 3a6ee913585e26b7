// The vector types (GCC's vector extension) the screenshot's JPEG encoder and its scaling share:
// each lane's arithmetic is the scalar arithmetic of its element, in the same order.
#pragma once

#include <cstdint>

namespace lumo::platform::detail {

// Four floats, or four 32-bit integers, in one vector.
using FloatLanes = float __attribute__((vector_size(16)));
using IntLanes = std::int32_t __attribute__((vector_size(16)));

// Sixteen bytes of a row.
using ByteLanes = std::uint8_t __attribute__((vector_size(16)));

}  // namespace lumo::platform::detail
