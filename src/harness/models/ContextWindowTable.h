// The context windows Lumo has seen the agents report, per agent, account and model, kept in
// "cache/windows.json", and how they (and Codex's own model cache) override a catalogue's
// context sizes.
#pragma once

#include "records/AgentCaches.h"
#include "records/HarnessId.h"
#include "records/ModelCatalog.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::harness {

class AccountLookup;

class ContextWindowTable {
 public:
  ContextWindowTable(const platform::DataFolder& data, const AccountLookup& accounts)
      : m_data(data), m_accounts(accounts) {}

  // "<home>/.lumo/cache/windows.json"; none without a home folder.
  std::optional<std::filesystem::path> context_windows_path() const;
  // Empty when the file is missing, unreadable or not an object of unsigned integers.
  records::ContextWindows read_context_windows() const;
  // Keeps `window` for the agent, account and model (none: the agent's default model). True when
  // the file was rewritten: never for a window of 0 or one already kept.
  bool record_context_window(records::HarnessId agent, std::string_view account,
                             std::optional<std::string_view> model, std::uint64_t window);
  // The catalogue with each model's context replaced by the window kept for its id, the default
  // model's by the window kept without a model, and for Codex by Codex's own models_cache.json.
  records::ModelCatalog apply_context_windows(records::ModelCatalog catalog, records::HarnessId agent,
                                              std::string_view account) const;

 private:
  const platform::DataFolder& m_data;
  const AccountLookup& m_accounts;
  // Two reports at once must not both read the old table and lose one of the windows.
  std::mutex m_write;
};

}  // namespace lumo::harness
