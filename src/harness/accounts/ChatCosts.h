// What a chat's turns cost. While a turn runs, the amounts its agent reports are collected in
// memory (Claude Code's result messages; a protocol agent's running total for its session); at
// the turn's end the turn is settled: when the chat's agent is paid per use (an API connection,
// Claude Code signed in with an API key, OpenCode on models other than its own plans), the cost
// goes into the chat's transcript, its `cost_usd`, and the day's and month's totals of
// api-costs.json. Through a subscription sign-in nothing is recorded.
#pragma once

#include "harness/accounts/AccountEnv.h"
#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

struct ChatBilling {
  std::string model;  // possibly empty
  double cost_usd = 0;
  std::uint64_t tokens_in = 0;
  std::uint64_t tokens_out = 0;
  bool operator==(const ChatBilling&) const = default;
};

// The amounts of the turns now running, per chat. The application owns one and hands it to the
// turn runner and the drivers; turns of different chats call in from their own threads.
class ChatCosts {
 public:
  // At the start of a turn: drops what an earlier turn of the chat left.
  void forget_chat_costs(std::string_view chat);
  // A protocol agent's running total for its session; ignored when not finite or negative.
  void note_reported_cost(std::string_view chat, double cost);
  // Claude Code's result messages of a turn: "total_cost_usd", the tokens of "usage", and the
  // model that cost most in "modelUsage" (its key before any "[").
  void claude_result_billing(std::string_view chat, const std::vector<nlohmann::ordered_json>& results);

  // Takes both of the chat's entries out (used by settle_turn_cost).
  std::optional<ChatBilling> take_billing(std::string_view chat);
  std::optional<double> take_reported(std::string_view chat);

 private:
  std::mutex m_billing_lock;
  std::map<std::string, ChatBilling, std::less<>> m_billing;
  std::mutex m_reported_lock;
  std::map<std::string, double, std::less<>> m_reported;
};

struct CostSettling {
  const platform::DataFolder& data;
  const AccountLookup& accounts;
  ChatCosts& costs;
};

// At the end of a turn: the amounts billed for it, or none when nothing was billed. Both of the
// chat's entries are gone afterwards. `new_agent_session` says the turn began a new agent session
// (there was no record, or it had no agent session id), so a first running total counts whole.
std::optional<ChatBilling> settle_turn_cost(const CostSettling& settling, std::string_view project_folder,
                                            std::string_view chat, bool new_agent_session);

}  // namespace lumo::harness
