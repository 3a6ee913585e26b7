// What the build knows of the voice activity model and its runtime: the model's bytes built into
// the program (from the file scripts/setup fetches; none when the build found none), and the folder
// the runtime library was fetched into for this build tree.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace lumo::voice::audio::detail {

std::span<const std::byte> built_in_silero_model();
std::string_view fetched_onnxruntime_folder();

}  // namespace lumo::voice::audio::detail
