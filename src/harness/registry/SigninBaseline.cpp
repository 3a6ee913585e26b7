/*
 * Detects whether an agent's program or sign-in really moved, by keeping the last fingerprint of
 * both for each agent and account. The start-up job builds a fresh table and swaps it in whole. A
 * watcher report takes a new fingerprint, compares it with the stored one while replacing it, and
 * goes on to the status cache only if a part differs. The mutex covers the table alone;
 * fingerprints are taken before it is locked.
 */
#include "harness/registry/SigninBaseline.h"

#include "base/Text.h"
#include "harness/registry/HarnessPrograms.h"

#include <fmt/format.h>

namespace lumo::harness {

using records::HarnessId;

// The path is part of the text, so a program found in another folder counts as changed even with
// equal size and time. A path that is not a regular file gives "<path>:0:0".
std::string program_fingerprint(const std::optional<std::filesystem::path>& program) {
  if (!program) return "none";
  std::uint64_t size = 0;
  std::uint64_t ms = 0;
  std::error_code error;
  auto status = std::filesystem::status(*program, error);
  if (!error && std::filesystem::is_regular_file(status)) {
    size = std::filesystem::file_size(*program, error);
    if (error) size = 0;
    auto written = std::filesystem::last_write_time(*program, error);
    if (!error) {
      auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::file_clock::to_sys(written).time_since_epoch());
      ms = since.count() > 0 ? static_cast<std::uint64_t>(since.count()) : 0;
    }
  }
  return fmt::format("{}:{}:{}", base::to_valid_utf8(program->string()), size, ms);
}

FingerprintChange store_signin_fingerprint(SigninTable& baseline, HarnessId id, const std::string& account,
                                           SigninFingerprint fingerprint) {
  FingerprintChange change{true, true};
  auto key = std::make_pair(id, account);
  if (auto it = baseline.find(key); it != baseline.end()) {
    change.program_changed = it->second.program != fingerprint.program;
    change.signin_changed = it->second.signin != fingerprint.signin;
  }
  // The comparison must come first: this line overwrites the old entry and moves the new
  // fingerprint away.
  baseline[key] = std::move(fingerprint);
  return change;
}

SigninBaseline::SigninBaseline(Services services) : m_services(std::move(services)) {}

SigninFingerprint SigninBaseline::signin_fingerprint(HarnessId id, const std::string& account) const {
  platform::ProgramContext context = m_services.context.program_context();
  SigninFingerprint fingerprint;
  std::optional<std::filesystem::path> folder;
  // The program is tracked under "default" alone, so for other accounts the folder goes to the
  // sign-in detail and the program text stays empty.
  if (account == "default") {
    fingerprint.program = program_fingerprint(find_harness_program_in_search_folders(id, context));
  } else {
    folder = m_services.accounts.harness_home_dir(id, account);
  }
  fingerprint.signin = m_services.signin_detail(id, folder);
  return fingerprint;
}

void SigninBaseline::record_signin_baseline() {
  SigninTable table;
  for (HarnessId id : records::kHarnessIds) {
    store_signin_fingerprint(table, id, "default", signin_fingerprint(id, "default"));
    for (const auto& account : m_services.accounts.harness_accounts(id)) {
      // "default" was stored just above.
      if (account.kind == "api" || account.name == "default") continue;
      store_signin_fingerprint(table, id, account.name, signin_fingerprint(id, account.name));
    }
  }
  std::lock_guard guard(m_mutex);
  m_table = std::move(table);
}

void SigninBaseline::on_agent_files_changed(HarnessId id, const std::optional<std::string>& given) {
  std::string account = given.value_or("default");
  SigninFingerprint fingerprint = signin_fingerprint(id, account);
  FingerprintChange change;
  {
    std::lock_guard guard(m_mutex);
    // A report may come before the start-up job has stored its table; the entry is then new and
    // counts as changed in both parts.
    if (!m_table) m_table.emplace();
    change = store_signin_fingerprint(*m_table, id, account, std::move(fingerprint));
  }
  if (!change.program_changed && !change.signin_changed) return;
  m_services.log.line(fmt::format("[lumo] agent {} ({}): {} moved → re-check", records::harness_id_text(id), account,
                                  change.signin_changed ? "sign-in" : "command"));
  AgentStatusCache& cache = m_services.cache;
  if (account != "default") {
    if (!change.signin_changed) return;
    cache.announce_agent_changes(id, account, true);
    cache.refresh_models_in_background(id, account);
    return;
  }
  std::optional<AgentChange> recheck = cache.recheck_agent_status(id);
  // A changed sign-in is announced even if the recheck returns nothing. If only the command moved
  // and the recheck's login is false, the change is announced with false and the models are not
  // refreshed.
  bool flag = change.signin_changed || (recheck && recheck->login);
  if (change.signin_changed || recheck) cache.announce_agent_changes(id, "default", flag);
  if (flag) cache.refresh_models_in_background(id, "default");
}

}  // namespace lumo::harness
