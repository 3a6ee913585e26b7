// Adding accounts and connections, and changing a connection: a new sign-in account gets a folder
// of its own and the command that signs the agent in there; a new or changed connection gets its
// provider files written first and is saved, with its key in the vault, only when they were.
#pragma once

#include "base/Result.h"
#include "harness/accounts/AccountSignIn.h"
#include "harness/accounts/AccountStore.h"
#include "records/Account.h"
#include "records/HarnessId.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

// The account name rule: trimmed, lower-cased, and every character that is not an ASCII letter,
// digit, "-" or "_" made one "-".
std::string account_name_from(std::string_view text);
// The providers a connection of the agent may use; none for Cursor.
std::vector<std::string_view> agent_providers(records::HarnessId agent);

struct AddedAccount {
  std::string name;
  std::string login_command;
};

// A new sign-in account: "pick another name" for an empty name or "default", "<Agent> supports a
// single account" for Cursor, "account "<name>" already exists".
Result<AddedAccount> add_account(AccountStore& store, const AccountSignIn& signin, records::HarnessId agent,
                                 std::string_view name_text);

struct ConnectionFields {
  std::optional<std::string> credential;
  std::optional<std::string> base_url;
  std::optional<std::string> region;
  std::optional<std::string> project;
  std::vector<std::string> models;
};

// A new connection to `provider`: "Cursor's CLI only supports its own account", "pick another
// name", "<Agent> can't use provider <provider>", "connection "<name>" already exists", "Lumo
// couldn't save the API key (<why>), so nothing was saved" when the vault can't keep its key, or
// the provider files' error (nothing saved then).
Result<records::Account> create_connection(AccountStore& store, records::HarnessId agent, std::string_view name_text,
                                        std::string_view provider_text, const ConnectionFields& fields,
                                        base::Logger& log);

struct ConnectionChange {
  std::optional<std::string> credential;  // blank: the key is cleared
  std::optional<std::string> base_url;    // blank: the address is cleared
  std::optional<std::string> region;
  std::optional<std::string> project;
  std::optional<std::vector<std::string>> models;
};

// Changes what is given and leaves the rest; the connection is usable again ("ok", no limit).
// "no API connection "<name>"" when the agent has no such connection; a new key the vault can't
// keep refuses the whole change, as for create_connection.
Result<records::Account> update_connection(AccountStore& store, records::HarnessId agent, std::string_view name,
                                           const ConnectionChange& change, base::Logger& log);

}  // namespace lumo::harness
