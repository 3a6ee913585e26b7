/*
 * Keeps the latest usage reading of each account in one JSON map on disk and answers limit
 * questions from it. A store reads the whole map, changes one entry and replaces the file, all
 * under a lock, while the queries read without taking that lock. store_usage and usage_limit_until
 * both build their key with key_of, so a reading is looked up under the name it was stored under.
 * usage_has_room judges a reading handed to it and touches no file.
 */
#include "harness/accounts/UsageStore.h"

#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "platform/JsonFile.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumo::harness {

namespace {

constexpr double kNearlyUsedUp = 95;

// Missing and Broken both come with an empty map; the state tells store_usage whether there is a
// file to set aside.
enum class FileState { Missing, Read, Broken };

// The stored map, and whether the file was there and whole.
std::pair<records::UsageMap, FileState> read_usage(const std::filesystem::path& path, base::Clock& clock) {
  std::error_code error;
  // This overload doesn't throw: a check that fails gives false, so it counts as Missing.
  if (!std::filesystem::exists(path, error)) return {{}, FileState::Missing};
  auto bytes = platform::read_bytes_retry(path, clock);
  if (!bytes) return {{}, FileState::Broken};
  auto map = records::parse_usage_json(*bytes);
  if (!map) return {{}, FileState::Broken};
  return {std::move(*map), FileState::Read};
}

// No account and an account named "default" share one key.
std::string key_of(records::HarnessId agent, std::optional<std::string_view> account) {
  return records::usage_key(records::harness_id_text(agent), account.value_or("default"));
}

}  // namespace

std::optional<std::filesystem::path> usage_file_path(const platform::DataFolder& data) {
  auto root = data.root();
  if (!root) return std::nullopt;
  return *root / "usage.json";
}

records::UsageMap load_usage_file(const platform::DataFolder& data) {
  auto path = usage_file_path(data);
  if (!path) return {};
  return read_usage(*path, data.clock()).first;
}

void store_usage(const platform::DataFolder& data, records::HarnessId agent, std::optional<std::string_view> account,
                 const records::Usage& usage) {
  auto path = usage_file_path(data);
  if (!path) return;
  if (!platform::create_dirs(path->parent_path(), platform::DirAccess::Private)) return;
  // Stores come from the turns of several chats and from refreshes at once; each reads, changes
  // and replaces the whole file, so they take turns.
  auto lock = platform::FileLock::acquire(*path, data.clock());
  if (!lock) {
    data.log().line(fmt::format("[lumo] usage reading not stored: {}", lock.error().message()));
    return;
  }
  auto [map, state] = read_usage(*path, data.clock());
  const std::string key = key_of(agent, account);
  // With 2000 stored, a reading at 1500 is dropped and nothing is written. A broken file gives an
  // empty map, so this never returns before the file is set aside.
  if (auto found = map.find(key); found != map.end() && found->second.at > usage.at) return;
  if (state == FileState::Broken)
    platform::set_file_aside(*path, "it is not a usage map", data.clock(), data.log());
  map[key] = usage;
  // A cache: the usage is asked again when it is missing.
  (void)platform::write_file_atomic(*path, records::write_usage_map_json(map), platform::WriteAccess::Private,
                                    platform::Durability::Buffered, data.clock(), data.log());
}

UsageLimit usage_limit_until(const platform::DataFolder& data, records::HarnessId agent,
                             std::optional<std::string_view> account, std::uint64_t now_ms) {
  const records::UsageMap map = load_usage_file(data);
  auto found = map.find(key_of(agent, account));
  if (found == map.end()) return {};
  const records::Usage& usage = found->second;
  const bool rejected = usage.status == "rejected";
  UsageLimit limit;
  for (const auto* window : {&usage.five_hour, &usage.seven_day, &usage.month}) {
    // A window without a reset time can't count, not even for a rejected reading, and a reset
    // exactly at now_ms has passed.
    if (!*window || !(*window)->resets_at || *(*window)->resets_at <= now_ms) continue;
    if (!rejected && !((*window)->pct >= kNearlyUsedUp)) continue;
    limit.limited = true;
    // At now 1000, windows of 97 % until 5000, 96 % until 9000 and 40 % until 20000 give 9000; a
    // rejected reading gives 20000.
    limit.until = std::max(limit.until, *(*window)->resets_at);
  }
  return limit;
}

bool usage_has_room(const records::Usage& usage) {
  bool any = false;
  for (const auto* window : {&usage.five_hour, &usage.seven_day, &usage.month}) {
    if (!*window) continue;
    any = true;
    // The bar is 100, not kNearlyUsedUp: at 96 % this window still has room although
    // usage_limit_until may report the limit.
    if (!((*window)->pct < 100)) return false;
  }
  return any;
}

}  // namespace lumo::harness
