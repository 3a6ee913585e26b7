/*
 * Clears retired API keys from the two places that can hold them, the settings file first and then
 * the vault. Each place is looked at before it is changed, so a start that finds nothing writes
 * nothing. The two halves are independent: a failure in the settings file is logged and the vault
 * is still handled.
 */
#include "platform/OldApiKeys.h"

#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/Vault.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace lumo::platform {

// The match is exact, letter case included.
static bool is_old_key(std::string_view name) {
  return std::find(kOldApiKeyNames.begin(), kOldApiKeyNames.end(), name) != kOldApiKeyNames.end();
}

void remove_old_api_keys(const DataFolder& data, Vault& vault, base::Logger& log) {
  // One rewrite of the settings file for all of them; the cheap read first keeps a start without
  // old keys from taking the file's lock.
  const records::JsonValue settings = read_settings_document(data);
  const nlohmann::ordered_json& config = settings.get();
  std::vector<std::string_view> present;
  for (std::string_view name : kOldApiKeyNames)
    if (config.contains(name)) present.push_back(name);
  if (!present.empty()) {
    // One result covers the whole batch, so the lines logged below report the same outcome for
    // each name.
    auto removed = data.remove_config_keys(present);
    for (std::string_view name : present) {
      if (removed)
        log.line(fmt::format("[secrets] removed the old {} from config.json", name));
      else
        log.line(fmt::format("[secrets] couldn't remove the old {} from config.json: {}", name,
                             removed.error().message()));
    }
  }

  // Counted before the change, because the log line below needs the number once the entries are
  // gone.
  std::size_t count = 0;
  vault.with_cache([&](const VaultMap& cache) {
    count = static_cast<std::size_t>(
        std::count_if(cache.begin(), cache.end(), [](const auto& entry) { return is_old_key(entry.first); }));
  });
  // Leaves before change_vault, so a vault without old keys isn't saved again.
  if (count == 0) return;

  auto pruned = vault.change_vault(
      [](VaultMap& map) { std::erase_if(map, [](const auto& e) { return is_old_key(e.first); }); });
  if (pruned)
    log.line(fmt::format("[secrets] removed {} old key(s) from the vault", count));
  else
    log.line(fmt::format("[secrets] removing old keys: couldn't save to {}: {}", vault.store_name(),
                         pruned.error().message()));
}

}  // namespace lumo::platform
