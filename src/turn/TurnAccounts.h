// The agent accounts as a turn sees them: for its usage-limit recovery, marking the chat's account
// limited or expired, the next account to go on with, the reset times known for an account, and
// carrying a Claude Code session over to the account the chat moves to; for its agent, the
// account's variables; and what the turn cost on an account paid for per use.
#pragma once

#include "platform/Forward.h"
#include "platform/ProcessCommand.h"
#include "records/HarnessId.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::harness {
class AccountStore;
class ChatCosts;
}  // namespace lumo::harness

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
  // The variables a protocol agent (`agent` a harness id) gets for the chat's account, or for its
  // default account without one.
  virtual platform::EnvPairs account_agent_env(std::string_view /*agent*/, std::optional<std::string_view> /*account*/) {
    return {};
  }
  // At a turn's start: what an earlier turn of the chat left to settle goes.
  virtual void forget_chat_costs(std::string_view /*sid*/) {}
  // At a turn's end: the chat's cost settled; true when the chat's record changed.
  virtual bool settle_turn_cost(std::string_view /*folder*/, std::string_view /*sid*/, bool /*new_agent_session*/) {
    return false;
  }
};

// Where no accounts are kept: the chat's agent has its one default account, never marked.
class NoTurnAccounts : public TurnAccounts {
 public:
  void mark_limited(records::HarnessId, std::string_view, std::uint64_t) override {}
  void mark_expired(records::HarnessId, std::string_view) override {}
  std::size_t account_count(records::HarnessId) override { return 1; }
  bool is_api_account(records::HarnessId, std::string_view) override { return false; }
  std::optional<NextAccount> next_ok_account(records::HarnessId, std::string_view) override { return std::nullopt; }
  std::optional<std::uint64_t> earliest_limit_reset(records::HarnessId) override { return std::nullopt; }
  std::optional<std::uint64_t> recorded_limit_reset(records::HarnessId, std::string_view, std::uint64_t) override {
    return std::nullopt;
  }
  bool copy_claude_session(std::string_view, std::string_view, std::string_view, std::string_view) override {
    return false;
  }
  std::string clock_text(std::uint64_t) override { return "later"; }
};

// The accounts of the account store ("accounts.json"), the plan usage recorded in the data folder
// ("usage.json") and the chats' costs. All must outlive this.
class StoreTurnAccounts final : public TurnAccounts {
 public:
  StoreTurnAccounts(harness::AccountStore& store, const platform::DataFolder& data, harness::ChatCosts& costs)
      : m_store(store), m_data(data), m_costs(costs) {}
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
  platform::EnvPairs account_agent_env(std::string_view agent, std::optional<std::string_view> account) override;
  void forget_chat_costs(std::string_view sid) override;
  bool settle_turn_cost(std::string_view folder, std::string_view sid, bool new_agent_session) override;

 private:
  harness::AccountStore& m_store;
  const platform::DataFolder& m_data;
  harness::ChatCosts& m_costs;
};

}  // namespace lumo::turn
