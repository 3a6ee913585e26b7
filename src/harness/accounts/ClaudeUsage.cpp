/*
 * Builds Usage readings from two kinds of JSON: the configuration, which read_claude_config_json
 * loads and read_claude_cached_usage interprets, and stream lines, which note_claude_rate_limit
 * stores at once. Either way a reading needs at least one window, or there is none.
 * merge_claude_usage_cache touches no file; it decides whether a cached reading may refine a fresh
 * one.
 */
#include "harness/accounts/ClaudeUsage.h"

#include "base/JsonTree.h"
#include "harness/accounts/UsageStore.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/Home.h"
#include "workspace/UsageWindows.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace lumo::harness {

namespace {

constexpr std::uint64_t kCacheAgreesWithin = 600'000;

}  // namespace

std::optional<nlohmann::ordered_json> read_claude_config_json(const platform::DataFolder& data,
                                                              const records::Account& account) {
  std::filesystem::path folder;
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
  // A missing time becomes 0, which merge_claude_usage_cache takes as too old for any start time
  // later than its ten-minute limit.
  usage.at = base::unsigned_member(*cached, "fetchedAtMs").value_or(0);
  usage.five_hour = workspace::cached_usage_window(*cached, "five_hour");
  usage.seven_day = workspace::cached_usage_window(*cached, "seven_day");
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
  // The search above also matches a line that merely quotes the words, so the parsed type decides.
  const std::string* type = base::string_member(*parsed, "type");
  if (!type || *type != "rate_limit_event") return;
  const auto* info = base::find_member(*parsed, "rate_limit_info");
  if (!info) return;
  records::Usage usage;
  usage.five_hour = workspace::rate_limit_window(*info, "five_hour");
  usage.seven_day = workspace::rate_limit_window(*info, "seven_day");
  if (!usage.five_hour && !usage.seven_day) return;
  if (const std::string* status = base::string_member(*info, "status")) usage.status = *status;
  usage.at = now;
  usage.source = "turn";
  store_usage(data, records::HarnessId::Claude, account, usage);
}

records::Usage merge_claude_usage_cache(const records::Usage& fresh, const std::optional<records::Usage>& cached,
                                        std::uint64_t started_ms) {
  // The first comparison keeps the unsigned subtraction from wrapping. With `started_ms` at
  // 1000000, a cache from 400000 is accepted and one from 399999 is not.
  if (!cached || (started_ms > kCacheAgreesWithin && cached->at < started_ms - kCacheAgreesWithin)) return fresh;
  auto agree = [](const std::optional<records::Window>& mine, const std::optional<records::Window>& theirs) {
    // A window the report lacks agrees with anything, but one that only the report has does not.
    // 41.6 and 42.3 both round to 42 and agree; 41.4 and 41.6 do not.
    return !mine || (theirs && std::round(mine->pct) == std::round(theirs->pct));
  };
  if (!agree(fresh.five_hour, cached->five_hour) || !agree(fresh.seven_day, cached->seven_day)) return fresh;
  records::Usage merged = fresh;
  auto take = [](std::optional<records::Window>& mine, const std::optional<records::Window>& theirs) {
    if (!mine) return;
    // `theirs` holds a value here because `agree` required it for each window the report has;
    // without that check this would read an empty optional. A cached window without a reset time
    // leaves the report's in place.
    mine->pct = theirs->pct;
    if (theirs->resets_at) mine->resets_at = theirs->resets_at;
  };
  take(merged.five_hour, cached->five_hour);
  take(merged.seven_day, cached->seven_day);
  merged.at = std::min(fresh.at, cached->at);
  return merged;
}

}  // namespace lumo::harness
