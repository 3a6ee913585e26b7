// The limits of models as the public model catalogue lists them: context window and output size
// in tokens, and whether the model reasons before answering.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace lumo::harness {

struct ModelLimits {
  std::uint64_t context = 0;  // 0 when the catalogue gives none
  std::uint64_t output = 0;   // 0 when the catalogue gives none
  bool reasoning = false;

  bool operator==(const ModelLimits&) const = default;
};

struct PublicModelLimits {
  // Keyed by the catalogue's provider key and model key joined by "/".
  std::map<std::string, ModelLimits, std::less<>> by_path;
  // Keyed by the model key alone; of a key several providers list, the first provider's entry.
  std::map<std::string, ModelLimits, std::less<>> by_id;
};

}  // namespace lumo::harness
