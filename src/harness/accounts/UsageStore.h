// "usage.json" in the data folder: the last plan-usage reading of every agent account, under the
// usage key "<harness>:<account>", and the two questions asked of a reading: whether the account
// is at its limit (and until when), and whether its plan has room again.
#pragma once

#include "platform/Forward.h"
#include "records/HarnessId.h"
#include "records/Usage.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace lumo::harness {

// "<home>/.lumo/usage.json"; none without a home folder.
std::optional<std::filesystem::path> usage_file_path(const platform::DataFolder& data);

// Every stored reading; empty when there is no home folder or the file is missing, unreadable or
// not a usage map. Nothing is reported.
records::UsageMap load_usage_file(const platform::DataFolder& data);

// Puts the reading under the account's key ("default" when none is named) unless the stored one
// is newer (a greater `at`; an equal `at` is replaced). Stores run under the file's lock, so two
// threads or processes storing at once keep both entries. A file that exists but is not a usage
// map is set aside (logged) before the new file is written. Failures are otherwise silent.
void store_usage(const platform::DataFolder& data, records::HarnessId agent, std::optional<std::string_view> account,
                 const records::Usage& usage);

struct UsageLimit {
  bool limited = false;
  std::uint64_t until = 0;  // Unix ms; meaningless when not limited
  bool operator==(const UsageLimit&) const = default;
};

// Whether the stored reading says the account is at its limit at `now_ms`: a window counts while
// its reset lies ahead and it is 95 % used or more, or whatever its figure when the reading's
// status is "rejected"; `until` is the latest reset among the windows that count.
UsageLimit usage_limit_until(const platform::DataFolder& data, records::HarnessId agent,
                             std::optional<std::string_view> account, std::uint64_t now_ms);

// False without any window or with a window at 100 % or more.
bool usage_has_room(const records::Usage& usage);

}  // namespace lumo::harness
