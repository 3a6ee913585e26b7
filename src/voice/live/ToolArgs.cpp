/*
 * Brings tool call arguments into a form that can be compared, and reads numbers from them without
 * failing on odd input.
 */
#include "voice/live/ToolArgs.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

Json canonical_json(const Json& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    keys.reserve(value.size());
    for (auto item = value.begin(); item != value.end(); ++item)
      keys.push_back(item.key());
    std::sort(keys.begin(), keys.end());
    // Insertion order is kept by this JSON type, so adding the keys sorted is what fixes their
    // order: {"b":1,"a":2} becomes {"a":2,"b":1}.
    Json sorted = Json::object();
    for (const std::string& key : keys)
      sorted[key] = canonical_json(value.at(key));
    return sorted;
  }
  if (value.is_array()) {
    Json items = Json::array();
    for (const Json& item : value)
      items.push_back(canonical_json(item));
    return items;
  }
  return value;
}

std::string voice_call_key(std::string_view name, const Json& args) {
  return fmt::format("{} {}", name, canonical_json(args).dump());
}

std::uint64_t number_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return 0;
  const auto found = args.find(key);
  if (found == args.end() || !found->is_number()) return 0;
  // Unsigned values are read first, since one above the signed maximum would not fit the signed
  // read below.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer()) return std::max<std::int64_t>(found->get<std::int64_t>(), 0);
  // Casting NaN or an out-of-range double to an integer is undefined, hence the checks before the
  // cast; 2.9 gives 2.
  const double number = found->get<double>();
  if (std::isnan(number) || number <= 0) return 0;
  // 2^64 as a double: anything from there up saturates.
  if (number >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(number);
}

}  // namespace lumo::voice::live
