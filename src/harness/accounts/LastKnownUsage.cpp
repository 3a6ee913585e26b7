/*
 * Picks an account's last known usage from what is on disk. read_account_usage first checks that
 * the agent is supported and the account is known and not an API connection, then gets one
 * candidate from the agent's own files and one from the usage store, and newer chooses between
 * them by `at`. For Codex the first candidate is itself the newest of the readings in the session
 * files, which are read through the index passed in by the caller.
 */
#include "harness/accounts/LastKnownUsage.h"

#include "harness/accounts/ClaudeUsage.h"
#include "harness/accounts/UsageStore.h"
#include "store/AgentIndexCache.h"
#include "store/IncrementalReaders.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace lumo::harness {

namespace {

// Also ends the recursion if linked folders form a circle.
constexpr int kDeepestSessionFolder = 5;

// The newer of a reading found in the agent's own files and the stored one; the stored one on a tie.
std::optional<records::Usage> newer(std::optional<records::Usage> found, std::optional<records::Usage> stored) {
  if (found && (!stored || found->at > stored->at)) return found;
  return stored;
}

std::optional<records::Usage> stored_reading(const platform::DataFolder& data, records::HarnessId agent,
                                             std::string_view account) {
  records::UsageMap map = load_usage_file(data);
  auto found = map.find(records::usage_key(records::harness_id_text(agent), account));
  if (found == map.end()) return std::nullopt;
  return std::move(found->second);
}

// Nothing when the account has no home folder or no session file carries limits; the stored
// reading then stands alone.
std::optional<records::Usage> newest_codex_session_reading(const UsageFiles& files, std::string_view account) {
  auto home = files.accounts.harness_home_dir(records::HarnessId::Codex, account);
  if (!home) return std::nullopt;
  std::vector<std::filesystem::path> sessions;
  collect_jsonl_files(*home / "sessions", 0, sessions);
  std::optional<records::Usage> newest;
  for (const auto& path : sessions) {
    auto meta = store::read_codex_meta_incremental(files.index, path, [](const records::CodexMeta&) { return true; });
    // `at` decides, not the order of the files, since a directory listing comes in no particular
    // order.
    if (meta && meta->limits && (!newest || meta->limits->at > newest->at)) newest = meta->limits;
  }
  files.index.update_agent_index();
  return newest;
}

}  // namespace

std::optional<records::Usage> read_account_usage(const UsageFiles& files, records::HarnessId agent,
                                                 std::string_view account) {
  if (agent != records::HarnessId::Claude && agent != records::HarnessId::Codex) return std::nullopt;
  std::optional<records::Account> found;
  for (auto& candidate : files.accounts.harness_accounts(agent)) {
    if (candidate.name == account) {
      found = std::move(candidate);
      break;
    }
  }
  if (!found || found->kind == "api") return std::nullopt;

  if (agent == records::HarnessId::Claude) {
    std::optional<records::Usage> cached;
    // An unreadable config leaves `cached` empty, and newer then falls back to the stored reading.
    if (auto config = read_claude_config_json(files.data, *found)) cached = read_claude_cached_usage(*config);
    return newer(std::move(cached), stored_reading(files.data, agent, account));
  }
  auto from_sessions = newest_codex_session_reading(files, account);
  return newer(std::move(from_sessions), stored_reading(files.data, agent, account));
}

void collect_jsonl_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out) {
  if (depth > kDeepestSessionFolder) return;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    // If the listing breaks off, the files appended so far stay in `out`.
    if (error) return;
    // A separate error code, so that an entry whose type can't be told doesn't end the listing;
    // is_directory is then false and the extension decides.
    std::error_code kind_error;
    if (it->is_directory(kind_error)) {
      collect_jsonl_files(it->path(), depth + 1, out);
    } else if (it->path().extension() == ".jsonl") {
      out.push_back(it->path());
    }
  }
}

}  // namespace lumo::harness
