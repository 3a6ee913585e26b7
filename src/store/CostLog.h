// The cost record of one usage report of the live voice service: which connection and chat it
// belongs to, which model served it, the seconds of audio sent and received since the previous
// record, and the service's usage figures as it sent them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo::store {

// Shared with the live session's audio paths, which add to them from their own threads.
struct AudioCounters {
  std::atomic<std::uint64_t> samples_sent{0};      // microphone samples at 16 kHz
  std::atomic<std::uint64_t> samples_received{0};  // speech samples at 24 kHz
  std::atomic<std::uint64_t> turns{0};
};

// Takes the sample counts since the previous record (each counter swapped with 0, so every
// sample counts in exactly one record) and builds the record: "kind" "live", "conn", "sid" (null
// without a chat), "model", "compression", "turn", "turn_complete", "up_s", "down_s" (seconds,
// rounded to two decimals) and "usage".
nlohmann::ordered_json build_cost_record(AudioCounters& counters, std::string_view connection,
                                         std::optional<std::string_view> sid, std::string_view model,
                                         bool compression, const nlohmann::ordered_json& usage,
                                         bool turn_complete);

}  // namespace lumo::store
