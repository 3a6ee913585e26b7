// The agent accounts as a turn's usage-limit recovery sees them: marking the chat's account
// limited or expired, the next account to go on with, and the reset times.
#pragma once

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
  // The local time of day of a reset ("3:05pm").
  virtual std::string clock_text(std::uint64_t unix_ms) = 0;
};

// The accounts of the account store ("accounts.json"). The store must outlive this.
class StoreTurnAccounts final : public TurnAccounts {
 public:
  explicit StoreTurnAccounts(harness::AccountStore& store) : m_store(store) {}
  void mark_limited(records::HarnessId agent, std::string_view account, std::uint64_t until_ms) override;
  void mark_expired(records::HarnessId agent, std::string_view account) override;
  std::size_t account_count(records::HarnessId agent) override;
  bool is_api_account(records::HarnessId agent, std::string_view account) override;
  std::optional<NextAccount> next_ok_account(records::HarnessId agent, std::string_view current) override;
  std::optional<std::uint64_t> earliest_limit_reset(records::HarnessId agent) override;
  std::string clock_text(std::uint64_t unix_ms) override;

 private:
  harness::AccountStore& m_store;
};

}  // namespace lumo::turn
