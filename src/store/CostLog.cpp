/*
 * Builds one JSON cost record from counters that other threads keep adding to. The sample counts
 * are taken and reset, then turned into seconds at each direction's own rate, so building a record
 * changes the counters and must happen once per report.
 */
#include "store/CostLog.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace lumo::store {

namespace {

constexpr double kSentRate = 16000.0;
constexpr double kReceivedRate = 24000.0;

// Seconds rounded to two decimals, halves away from zero.
double seconds(std::uint64_t samples, double rate) {
  return std::round(static_cast<double>(samples) / rate * 100.0) / 100.0;
}

}  // namespace

nlohmann::ordered_json build_cost_record(AudioCounters& counters, std::string_view connection,
                                         std::optional<std::string_view> sid, std::string_view model,
                                         bool compression, const nlohmann::ordered_json& usage,
                                         bool turn_complete) {
  // Read and reset in one atomic step; a separate load and store would lose samples added in
  // between.
  const std::uint64_t sent = counters.samples_sent.exchange(0);
  const std::uint64_t received = counters.samples_received.exchange(0);
  // Only read, so the turn number carries on across records.
  const std::uint64_t turn = counters.turns.load();

  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["kind"] = "live";
  record["conn"] = std::string(connection);
  record["sid"] = sid ? nlohmann::ordered_json(std::string(*sid)) : nlohmann::ordered_json(nullptr);
  record["model"] = std::string(model);
  record["compression"] = compression;
  record["turn"] = turn;
  record["turn_complete"] = turn_complete;
  record["up_s"] = seconds(sent, kSentRate);
  // For example, 20000 received samples are 0.8333 seconds, recorded as 0.83.
  record["down_s"] = seconds(received, kReceivedRate);
  record["usage"] = usage;
  return record;
}

}  // namespace lumo::store
