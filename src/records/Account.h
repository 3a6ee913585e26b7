// One way of running a coding agent, and "accounts.json" with the accounts of all agents. Secrets live
// in the credential vault: the file never gets a "credential", though older files may carry one.
#pragma once

#include "base/Result.h"
#include "records/Usage.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

// A default-constructed Account has the values a missing key reads as.
struct Account {
  std::string harness;  // agent text id, not narrowed to HarnessId
  std::string name;     // unique within its agent; "default" is the built-in account
  std::optional<std::string> home;
  std::optional<std::string> label;
  std::optional<std::string> detail;
  std::optional<std::string> badge;
  std::vector<std::string> providers;
  std::string kind = "subscription";  // or "api"
  std::string provider;               // empty for the agent's own sign-in
  // Read from older files so the account store can move it into the vault; never written.
  std::optional<std::string> credential;
  std::optional<std::string> base_url;
  std::optional<std::string> region;
  std::optional<std::string> project;
  std::vector<std::string> models;
  std::string state = "ok";                    // "ok", "limited" or "expired"
  std::optional<std::uint64_t> limited_until;  // Unix ms
  std::uint32_t priority = 0;

  bool operator==(const Account&) const = default;
};

// The 16 written keys, without "credential".
nlohmann::ordered_json account_to_value(const Account& account);
// What the accounts list sends the front end: the same object with "usage" appended when the
// usage store has figures for the account, and no "usage" member otherwise.
nlohmann::ordered_json account_list_item_value(const Account& account, const std::optional<Usage>& usage);

// accounts.json: an indented array, "[]" when empty.
std::string write_accounts_json(const std::vector<Account>& accounts);
// All or nothing: one refused account fails the whole file. Error texts never carry the bytes
// of a value, so a broken credential cannot leak through them.
Result<std::vector<Account>> parse_accounts_json(std::string_view text);

}  // namespace lumo::records
