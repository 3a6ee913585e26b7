// Claude Code's detailed context report (what its "/context" command prints) read into figures
// and categories, and the JSON body that the context commands answer with: the report, the
// plan limits of the chat's agent account and whether the chat's agent can compact.
#pragma once

#include "records/Account.h"
#include "records/HarnessId.h"
#include "records/JsonValue.h"
#include "records/Session.h"
#include "records/Usage.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {

struct ContextCategory {
  std::string name;
  std::uint64_t tokens = 0;

  bool operator==(const ContextCategory&) const = default;
};

struct ContextReport {
  std::vector<ContextCategory> categories;  // in the report's order
  std::uint64_t used = 0;
  std::uint64_t size = 0;

  bool operator==(const ContextReport&) const = default;
};

// A token count as Claude Code writes it: "~12.3k", "1,204", "1.5M". Leading "~" and every ","
// are ignored; a last "k"/"K" or "m"/"M" multiplies by a thousand or a million. Rounded to the
// nearest integer (halves away from zero); negative or not-a-number counts give 0, counts past
// the 64-bit range its largest value. Nothing for text that is not such a number.
std::optional<std::uint64_t> parse_token_count(std::string_view text);

// The report in the JSON that `claude -p /context --output-format json` prints: its string
// member "result" must hold a "**Tokens:**" line ("<used> / <size> ..."); the categories come
// from the table rows under a "### " heading that mentions "by category". Nothing when the
// bytes are no such JSON or the figures don't read.
std::optional<ContextReport> parse_claude_context_output(std::string_view bytes);

// The plan limits of a chat's agent account, as the context report shows them.
struct AccountLimits {
  std::optional<records::JsonValue> limits;  // usage_to_value of the account's `Usage`
  std::optional<std::string> account;       // the account's label
};

// What the context report needs of the agent accounts. The accounts' owner implements it.
class AgentAccounts {
 public:
  virtual ~AgentAccounts() = default;
  // The plan usage known for that agent account, or none.
  virtual std::optional<records::Usage> account_usage(records::HarnessId agent, std::string_view account) = 0;
  // That agent's account of that name, or none.
  virtual std::optional<records::Account> find_account(records::HarnessId agent, std::string_view account) = 0;
};

// Knows no accounts: every chat's limits and label are none.
class NoAgentAccounts final : public AgentAccounts {
 public:
  std::optional<records::Usage> account_usage(records::HarnessId, std::string_view) override { return {}; }
  std::optional<records::Account> find_account(records::HarnessId, std::string_view) override { return {}; }
};

// The account named by the chat (or "default"); both parts none for a chat whose agent is not
// one of the six.
AccountLimits chat_account_limits(AgentAccounts& accounts, const records::Session& session);

// {"categories", "autocompact_at", "limits", "account", "can_compact", "compacted"}, in that
// order. Without a report "categories" and "autocompact_at" are null.
nlohmann::ordered_json context_report_json(const records::Session& session,
                                           const std::optional<ContextReport>& report,
                                           const AccountLimits& limits);

}  // namespace lumo::store
