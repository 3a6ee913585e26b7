// "api-costs.json" in the data folder: what each API connection ("<harness>:<account>") spent,
// per local month ("YYYY-MM", every month kept) and per local day ("YYYY-MM-DD", the current
// month's only), and the rows the front end shows of it.
#pragma once

#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

// "<home>/.lumo/api-costs.json"; none without a home folder.
std::optional<std::filesystem::path> api_costs_path(const platform::DataFolder& data);

// One entry as a spending row {"harness", "name", "month", "today"}: the key split at its first
// ":", the entry's number under `month_key` and under `day_key` (0 when that is no number).
// None when the key has no ":" or the month's figure is not a number above 0.
std::optional<nlohmann::ordered_json> api_cost_row(std::string_view month_key, std::string_view day_key,
                                                   std::string_view key, const nlohmann::ordered_json& value);

// The rows of every entry of the file, in its order, for the local date `date` ("YYYY-MM-DD"):
// the month key is its first seven characters. Empty when the file is missing or not an object.
std::vector<nlohmann::ordered_json> read_api_costs(const platform::DataFolder& data, std::string_view date);

// Adds `cost` to the day `date` and to its month under `cost_key`, and drops the day totals of
// earlier months, under the file's lock. A file that is not a JSON object is set aside (logged)
// and the new file holds the new totals only; an entry that is not an object is left alone.
// Failures are logged and otherwise ignored.
void add_api_cost(const platform::DataFolder& data, std::string_view cost_key, std::string_view date, double cost);

// The local date of a Unix time written "YYYY-MM-DD", `offset` being local time minus UTC in seconds.
std::string local_date_text(std::uint64_t unix_ms, std::int64_t offset);

}  // namespace lumo::harness
