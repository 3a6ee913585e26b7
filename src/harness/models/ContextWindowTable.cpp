/*
 * Keeps a file of context windows reported by agents and lays them over a catalogue.
 * record_context_window reads the whole table, changes one entry and writes it all back, while
 * apply_context_windows reads it afresh on each call, so a recorded window shows up without any
 * cache to refresh. Read failures count as an empty table.
 */
#include "harness/models/ContextWindowTable.h"

#include "base/JsonTree.h"
#include "base/Log.h"
#include "harness/accounts/AccountEnv.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"

#include <nlohmann/json.hpp>

namespace lumo::harness {

std::optional<std::filesystem::path> ContextWindowTable::context_windows_path() const {
  auto root = m_data.root();
  if (!root) return std::nullopt;
  return *root / "cache" / "windows.json";
}

// Takes no lock, and must not: record_context_window calls it while holding `m_write`.
records::ContextWindows ContextWindowTable::read_context_windows() const {
  auto path = context_windows_path();
  if (!path) return {};
  auto text = platform::read_file_retry(*path, m_data.clock());
  if (!text) return {};
  auto table = records::parse_context_windows_json(*text);
  return table ? std::move(*table) : records::ContextWindows{};
}

bool ContextWindowTable::record_context_window(records::HarnessId agent, std::string_view account,
                                               std::optional<std::string_view> model, std::uint64_t window) {
  if (window == 0) return false;
  // Covers reading, changing and writing as one step.
  std::lock_guard lock(m_write);
  auto path = context_windows_path();
  if (!path) return false;
  records::ContextWindows table = read_context_windows();
  // False here means the table needs no change, which spares rewriting the file for a repeated
  // report.
  if (!records::record_context_window(table, records::context_window_key(agent, account, model), window))
    return false;
  // Called before the write, which needs the "cache" folder to put the file in.
  if (!m_data.subfolder("cache")) return false;
  auto written = platform::write_file_atomic(*path, records::write_context_windows_json(table),
                                             platform::WriteAccess::Private, platform::Durability::Buffered,
                                             m_data.clock(), m_data.log());
  if (!written) m_data.log().line("[lumo] context windows: " + written.error().message());
  return written.has_value();
}

// Codex's list of models comes either inside an object or bare. A bare one is wrapped as the
// "models" member, so that one parser serves both. No folder or no readable file gives an empty
// map.
static std::map<std::string, std::uint64_t> codex_windows(const platform::DataFolder& data,
                                                          const AccountLookup& accounts, std::string_view account) {
  auto folder = accounts.harness_home_dir(records::HarnessId::Codex, account);
  if (!folder) return {};
  auto text = platform::read_file_retry(*folder / "models_cache.json", data.clock());
  if (!text) return {};
  // The cache may also be the bare list of models.
  if (auto start = text->find_first_not_of(" \t\r\n"); start != std::string::npos && (*text)[start] == '[')
    return records::parse_codex_models_cache("{\"models\":" + *text + "}");
  return records::parse_codex_models_cache(*text);
}

records::ModelCatalog ContextWindowTable::apply_context_windows(records::ModelCatalog catalog,
                                                                records::HarnessId agent,
                                                                std::string_view account) const {
  const auto own = read_context_windows();
  // Other agents get an empty map, so Codex's cache is not even read for them.
  const auto codex = agent == records::HarnessId::Codex ? codex_windows(m_data, m_accounts, account)
                                                        : std::map<std::string, std::uint64_t>{};
  records::apply_context_windows(catalog.models, own, agent, account, codex);
  return catalog;
}

}  // namespace lumo::harness
