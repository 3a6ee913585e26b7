/*
 * Keeps sums of money in one JSON object, where each cost key maps to an object holding day and
 * month totals side by side. add_api_cost raises both totals in a single locked update, and
 * read_api_costs turns the entries into rows through api_cost_row. Both get the month key from
 * month_of, so a total written for a date is found again under that date. Without a home folder
 * neither does anything.
 */
#include "harness/accounts/ApiCosts.h"

#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/JsonFile.h"

#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {

namespace {

constexpr std::size_t kMonthKeyLength = 7;

// Gives an empty view for a date under seven bytes; "2025-03-04" gives "2025-03". The view points
// into `date` and must not outlive that text.
std::string_view month_of(std::string_view date) {
  if (date.size() < kMonthKeyLength) return {};
  // Seven bytes that end inside a character are not a month key.
  if (date.size() > kMonthKeyLength && (static_cast<unsigned char>(date[kMonthKeyLength]) & 0xC0) == 0x80) return {};
  return date.substr(0, kMonthKeyLength);
}

}  // namespace

std::optional<std::filesystem::path> api_costs_path(const platform::DataFolder& data) {
  auto root = data.root();
  if (!root) return std::nullopt;
  return *root / "api-costs.json";
}

std::optional<nlohmann::ordered_json> api_cost_row(std::string_view month_key, std::string_view day_key,
                                                   std::string_view key, const nlohmann::ordered_json& value) {
  const std::size_t colon = key.find(':');
  if (colon == std::string_view::npos || !value.is_object()) return std::nullopt;
  auto month = value.find(month_key);
  // A connection that spent nothing in this month gets no row, even when earlier months have
  // totals.
  if (month == value.end() || !month->is_number() || !(month->get<double>() > 0)) return std::nullopt;
  nlohmann::ordered_json row = nlohmann::ordered_json::object();
  row["harness"] = std::string(key.substr(0, colon));
  row["name"] = std::string(key.substr(colon + 1));
  row["month"] = month->get<double>();
  row["today"] = base::number_or(value, day_key, 0.0);
  return row;
}

std::vector<nlohmann::ordered_json> read_api_costs(const platform::DataFolder& data, std::string_view date) {
  std::vector<nlohmann::ordered_json> rows;
  auto path = api_costs_path(data);
  if (!path) return rows;
  auto text = platform::read_bytes_retry(*path, data.clock());
  if (!text) return rows;
  auto costs = base::parse_json(*text);
  if (!costs || !costs->is_object()) return rows;
  const std::string_view month = month_of(date);
  for (const auto& [key, value] : costs->items()) {
    if (auto row = api_cost_row(month, date, key, value)) rows.push_back(std::move(*row));
  }
  return rows;
}

void add_api_cost(const platform::DataFolder& data, std::string_view cost_key, std::string_view date, double cost) {
  auto path = api_costs_path(data);
  if (!path) return;
  if (auto made = platform::create_dirs(path->parent_path(), platform::DirAccess::Private); !made) return;
  const std::string day(date);
  const std::string month(month_of(date));
  auto changed = platform::update_json_file(
      *path, platform::JsonShape::Object,
      [&](nlohmann::ordered_json& costs) -> Result<void> {
        // Indexing with a new key inserts null, so null here means a first cost, and it must
        // become an object before anything is added to it.
        nlohmann::ordered_json& entry = costs[std::string(cost_key)];
        if (entry.is_null()) entry = nlohmann::ordered_json::object();
        if (!entry.is_object()) return {};
        for (const std::string& key : {day, month})
          entry[key] = base::number_or(entry, key, 0.0) + cost;
        nlohmann::ordered_json kept = nlohmann::ordered_json::object();
        // Month keys are told from day keys by their length of seven. For the date "2025-03-04",
        // "2025-02" and "2025-03-01" stay while "2025-02-28" goes.
        for (auto& [key, value] : entry.items()) {
          if (key.size() == kMonthKeyLength || key.starts_with(month)) kept[key] = std::move(value);
        }
        entry = std::move(kept);
        return {};
      },
      data.clock(), data.log());
  if (!changed) data.log().line(fmt::format("[lumo] API costs not recorded: {}", changed.error().message()));
}

std::string local_date_text(std::uint64_t unix_ms, std::int64_t offset) {
  // The offset is added before rounding down to days, which gives the local calendar day:
  // 1700000000000 ms is 22:13:20 UTC on 2023-11-14, and an offset of 7200 makes it "2023-11-15".
  const auto local = date::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(unix_ms / 1000) + offset));
  const date::year_month_day ymd(date::floor<date::days>(local));
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

}  // namespace lumo::harness
