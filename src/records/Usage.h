// How much of an agent account's plan limits is used, per time window, and "usage.json", which
// keeps the figures of every account between runs.
#pragma once

#include "base/Result.h"
#include "records/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::base {
class JsonReader;
class JsonWriter;
}  // namespace lumo::base

namespace lumo::records {

struct Window {
  // Percent of the window's limit used, as the agent reports it. A value that is not finite is
  // written as null, and null reads back as NaN (see Usage.cpp).
  double pct = 0;
  std::optional<std::uint64_t> resets_at;  // Unix ms

  bool operator==(const Window&) const = default;
};

struct Usage {
  std::optional<Window> five_hour;  // at most 1440 minutes
  std::optional<Window> seven_day;  // up to 11520 minutes
  std::optional<Window> month;      // longer
  std::uint64_t at = 0;             // when the figures were read, Unix ms
  std::optional<std::string> status;
  std::string source;  // how the figures were obtained, e.g. "refresh"

  bool operator==(const Usage&) const = default;
};

// usage.json: usage key ("<harness>:<account>") to record.
using UsageMap = std::map<std::string, Usage>;

// "<harness>:<account>", an account without a name keyed as "default".
std::string usage_key(std::string_view harness, std::string_view account);

nlohmann::ordered_json usage_to_value(const Usage& usage);

// usage.json: one compact object of records.
std::string write_usage_map_json(const UsageMap& map);
// A key given twice: the later member wins. One bad record fails the whole file.
Result<UsageMap> parse_usage_json(std::string_view text);

template <class T>
struct ValueWriter;

// Usage is read and written inside other records (the Codex session summary).
template <>
struct ValueReader<Usage> {
  static Result<Usage> read(base::JsonReader& r);
};
template <>
struct ValueWriter<Usage> {
  static void write(base::JsonWriter& w, const Usage& usage);
};

}  // namespace lumo::records
