// What the build knows of the voice activity model and its runtime: the model's bytes built into
// the program (from the file scripts/setup fetches; none when the build found none), and the folder
// the runtime library and the models were fetched into for this build tree.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace lumo::voice::audio::detail {

std::span<const std::byte> built_in_silero_model();
// The folder scripts/setup fetches into ("onnxruntime" and "silero" inside); empty when unknown.
std::string_view fetched_folder();

}  // namespace lumo::voice::audio::detail
