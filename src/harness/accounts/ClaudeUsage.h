// Claude Code's plan usage as it gives it without being asked: the figures it caches in its
// configuration file ".claude.json" ("cachedUsageUtilization"), and the "rate_limit_event" lines
// of a turn's stream. Both become Usage readings (their windows read by workspace/UsageWindows.h);
// the stream's are stored in usage.json.
#pragma once

#include "platform/Forward.h"
#include "records/Account.h"
#include "records/Usage.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo::harness {

// The account's ".claude.json" (in its own folder, else in the user's home), parsed; none when it
// is missing, unreadable or not JSON.
std::optional<nlohmann::ordered_json> read_claude_config_json(const platform::DataFolder& data,
                                                              const records::Account& account);

// The reading Claude Code cached in its configuration (source "cache"), at its "fetchedAtMs".
std::optional<records::Usage> read_claude_cached_usage(const nlohmann::ordered_json& config);

// Called with every line of a Claude Code turn's stream: a "rate_limit_event" with at least one
// window is stored as the account's reading (source "turn", now). Other lines cost one search.
void note_claude_rate_limit(const platform::DataFolder& data, std::optional<std::string_view> account,
                            std::string_view line);

// A fresh report corrected by Claude Code's own cache when both say the same: when the cache was
// fetched no more than ten minutes before `started_ms` and each window of the report has the
// cache's whole percentage, the cache's figures and resets stand in, and `at` is the earlier one.
records::Usage merge_claude_usage_cache(const records::Usage& fresh, const std::optional<records::Usage>& cached,
                                        std::uint64_t started_ms);

}  // namespace lumo::harness
