/*
 * Reads Claude's five-hour and seven-day usage from two sources and reconciles them. The cached
 * block of the config file holds percentages and date texts, while the lines of a running turn
 * hold fractions and seconds; both end up as the same usage record, with reset times in
 * milliseconds. Readings from a turn go straight to the usage store, and
 * merge_claude_usage_cache() refines a fresh reading with a cached one when the two agree.
 */
#include "harness/ClaudeUsage.h"

#include "base/DateTime.h"
#include "base/JsonTree.h"
#include "harness/UsageStore.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/Home.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumo::harness {

namespace {

// In milliseconds, so ten minutes: how far before the start a cached reading may lie and still be
// merged.
constexpr std::uint64_t kCacheAgreesWithin = 600'000;

std::optional<std::uint64_t> seconds_to_ms(std::optional<std::uint64_t> seconds) {
  // The bound keeps the multiplication below from wrapping: too large a value gives no reset time
  // instead of a wrong one.
  if (!seconds || *seconds > std::numeric_limits<std::uint64_t>::max() / 1000) return std::nullopt;
  return *seconds * 1000;
}

}  // namespace

std::optional<records::Window> claude_cache_window(const nlohmann::ordered_json& cached, std::string_view name) {
  const auto* window = base::find_member_at(cached, {"utilization", name});
  if (!window) return std::nullopt;
  const auto* utilization = base::find_member(*window, "utilization");
  // Without a numeric utilization the window is dropped whole, even if it has a reset time.
  if (!utilization || !utilization->is_number()) return std::nullopt;
  records::Window result{utilization->get<double>(), std::nullopt};
  if (const auto* resets = base::find_member(*window, "resets_at"); resets && resets->is_string()) {
    // The zero offset is cut off before parsing: a text ending in "05:00:00+00:00" is parsed as
    // ending in "05:00:00".
    std::string_view text = resets->get_ref<const std::string&>();
    while (text.ends_with("+00:00")) text.remove_suffix(6);
    result.resets_at = base::parse_iso_datetime_ms(text);
  }
  return result;
}

// Unlike the cached form, the share is scaled here: 0.1234 becomes 123.4, rounds to 123 and ends
// as 12.3.
std::optional<records::Window> claude_stream_window(const nlohmann::ordered_json& info, std::string_view name) {
  const auto* window = base::find_member_at(info, {"unifiedWindows", name});
  if (!window) return std::nullopt;
  const auto* utilization = base::find_member(*window, "utilization");
  if (!utilization || !utilization->is_number()) return std::nullopt;
  // A fraction; shown as a percentage with one decimal (std::round rounds half away from zero).
  const double pct = std::round(utilization->get<double>() * 100 * 10) / 10;
  return records::Window{pct, seconds_to_ms(base::unsigned_member(*window, "resetsAt"))};
}

std::optional<nlohmann::ordered_json> read_claude_config_json(const platform::DataFolder& data,
                                                              const records::Account& account) {
  std::filesystem::path folder;
  // The account's own home wins over the data folder's.
  if (account.home) folder = *account.home;
  else if (data.home()) folder = *data.home();
  else return std::nullopt;
  auto text = platform::read_file_retry(folder / ".claude.json", data.clock());
  if (!text) return std::nullopt;
  auto parsed = base::parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<records::Usage> read_claude_cached_usage(const nlohmann::ordered_json& config) {
  const auto* cached = base::find_member(config, "cachedUsageUtilization");
  if (!cached) return std::nullopt;
  records::Usage usage;
  // A missing fetch time counts as 0, which the merge takes for too old unless the start itself
  // lies within the first ten minutes of the clock.
  usage.at = base::unsigned_member(*cached, "fetchedAtMs").value_or(0);
  usage.five_hour = claude_cache_window(*cached, "five_hour");
  usage.seven_day = claude_cache_window(*cached, "seven_day");
  if (!usage.five_hour && !usage.seven_day) return std::nullopt;
  usage.source = "cache";
  return usage;
}

void note_claude_rate_limit(const platform::DataFolder& data, std::optional<std::string_view> account,
                            std::string_view line) {
  const std::uint64_t now = data.clock().now_unix_ms();
  // Every line of every turn passes here: look before parsing.
  if (line.find("rate_limit_event") == std::string_view::npos) return;
  auto parsed = base::parse_json(line);
  if (!parsed || !parsed->is_object()) return;
  // The text search also hits lines that merely mention the name, such as a quoted message, so the
  // parsed type decides.
  const std::string* type = base::string_member(*parsed, "type");
  if (!type || *type != "rate_limit_event") return;
  const auto* info = base::find_member(*parsed, "rate_limit_info");
  if (!info) return;
  records::Usage usage;
  usage.five_hour = claude_stream_window(*info, "five_hour");
  usage.seven_day = claude_stream_window(*info, "seven_day");
  if (!usage.five_hour && !usage.seven_day) return;
  if (const std::string* status = base::string_member(*info, "status")) usage.status = *status;
  usage.at = now;
  usage.source = "turn";
  store_usage(data, records::HarnessId::Claude, account, usage);
}

records::Usage merge_claude_usage_cache(const records::Usage& fresh, const std::optional<records::Usage>& cached,
                                        std::uint64_t started_ms) {
  // The first comparison guards the unsigned subtraction from wrapping. With a start of 1,000,000
  // a cached reading at 400,000 is still used and one at 399,999 is not.
  if (!cached || (started_ms > kCacheAgreesWithin && cached->at < started_ms - kCacheAgreesWithin)) return fresh;
  // A window the fresh reading lacks agrees with anything; one it has needs a cached partner with
  // the same whole percent. 11.6 and 12.4 agree, both rounding to 12, but 12.4 and 12.6 do not.
  auto agree = [](const std::optional<records::Window>& mine, const std::optional<records::Window>& theirs) {
    return !mine || (theirs && std::round(mine->pct) == std::round(theirs->pct));
  };
  if (!agree(fresh.five_hour, cached->five_hour) || !agree(fresh.seven_day, cached->seven_day)) return fresh;
  records::Usage merged = fresh;
  // Reads `theirs` unchecked: agree() has already made sure it is there whenever `mine` is. A
  // window missing from the fresh reading stays missing.
  auto take = [](std::optional<records::Window>& mine, const std::optional<records::Window>& theirs) {
    if (!mine) return;
    mine->pct = theirs->pct;
    if (theirs->resets_at) mine->resets_at = theirs->resets_at;
  };
  take(merged.five_hour, cached->five_hour);
  take(merged.seven_day, cached->seven_day);
  // The older of the two times, as the merged record now holds values from both readings.
  merged.at = std::min(fresh.at, cached->at);
  return merged;
}

}  // namespace lumo::harness
