// The agent accounts as a turn's usage-limit recovery sees them: marking the chat's account
// limited or expired, the next account to go on with, the reset times known for an account, and
// carrying a Claude Code session over to the account the chat moves to.
#pragma once

#include "platform/Forward.h"
#include "records/HarnessId.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::harness {
class AccountStore;
}

namespace lumo::turn {

struct NextAccount {
  std::string name;
  std::string label;  // the account's label, else its name
  bool api = false;   // an API-key account
};

class TurnAccounts {
 public:
  virtual ~TurnAccounts() = default;
  virtual void mark_limited(records::HarnessId agent, std::string_view account, std::uint64_t until_ms) = 0;
  virtual void mark_expired(records::HarnessId agent, std::string_view account) = 0;
  virtual std::size_t account_count(records::HarnessId agent) = 0;
  virtual bool is_api_account(records::HarnessId agent, std::string_view account) = 0;
  virtual std::optional<NextAccount> next_ok_account(records::HarnessId agent, std::string_view current) = 0;
  virtual std::optional<std::uint64_t> earliest_limit_reset(records::HarnessId agent) = 0;
  // When the account's recorded plan usage says its limit ends; none when it says the account is
  // not at its limit, or nothing is recorded.
  virtual std::optional<std::uint64_t> recorded_limit_reset(records::HarnessId agent, std::string_view account,
                                                            std::uint64_t now_ms) = 0;
  // Copies Claude Code's session file of the chat (which Claude Code works on in `work_folder`)
  // from account `from` to account `to`; true when the copy is there.
  virtual bool copy_claude_session(std::string_view work_folder, std::string_view session_id, std::string_view from,
                                   std::string_view to) = 0;
  // The local time of day of a reset ("3:05pm").
  virtual std::string clock_text(std::uint64_t unix_ms) = 0;
};

// The accounts of the account store ("accounts.json") and the plan usage recorded in the data
// folder ("usage.json"). Both must outlive this.
class StoreTurnAccounts final : public TurnAccounts {
 public:
  StoreTurnAccounts(harness::AccountStore& store, const platform::DataFolder& data) : m_store(store), m_data(data) {}
  void mark_limited(records::HarnessId agent, std::string_view account, std::uint64_t until_ms) override;
  void mark_expired(records::HarnessId agent, std::string_view account) override;
  std::size_t account_count(records::HarnessId agent) override;
  bool is_api_account(records::HarnessId agent, std::string_view account) override;
  std::optional<NextAccount> next_ok_account(records::HarnessId agent, std::string_view current) override;
  std::optional<std::uint64_t> earliest_limit_reset(records::HarnessId agent) override;
  std::optional<std::uint64_t> recorded_limit_reset(records::HarnessId agent, std::string_view account,
                                                    std::uint64_t now_ms) override;
  bool copy_claude_session(std::string_view work_folder, std::string_view session_id, std::string_view from,
                           std::string_view to) override;
  std::string clock_text(std::uint64_t unix_ms) override;

 private:
  harness::AccountStore& m_store;
  const platform::DataFolder& m_data;
};

}  // namespace lumo::turn
