#include "records/Account.h"

#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <nlohmann/json.hpp>

namespace lumo::records {

template <>
struct RecordKeys<Account> {
  static constexpr std::string_view name = "Account";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      required("harness", &Account::harness), required("name", &Account::name), key("home", &Account::home),
      key("label", &Account::label), key("detail", &Account::detail), key("badge", &Account::badge),
      key("providers", &Account::providers), key("kind", &Account::kind), key("provider", &Account::provider),
      key("credential", &Account::credential).never_written(), key("base_url", &Account::base_url),
      key("region", &Account::region), key("project", &Account::project), key("models", &Account::models),
      key("state", &Account::state), key("limited_until", &Account::limited_until),
      key("priority", &Account::priority));
};

nlohmann::ordered_json account_to_value(const Account& account) {
  return to_json_value(account);
}

nlohmann::ordered_json account_list_item_value(const Account& account, const std::optional<Usage>& usage) {
  auto value = account_to_value(account);
  if (usage) value["usage"] = usage_to_value(*usage);
  return value;
}

std::string write_accounts_json(const std::vector<Account>& accounts) {
  return to_json_text(accounts, JsonStyle::Pretty);
}

// The reader already leaves out the bytes a syntax error stopped at, but a number of the wrong
// kind is shown as written ("found 12.5"). Inside an account that number may be a secret, so it
// is cut; the key, the reason and the position stay.
static Error without_value_bytes(const Error& error) {
  const std::string& message = error.message();
  std::size_t position = message.rfind(" at line ");
  std::string where = position == std::string::npos ? std::string() : message.substr(position);
  std::string what = message.substr(0, position);
  if (auto found = what.find(", found "); found != std::string::npos) {
    char first = found + 8 < what.size() ? what[found + 8] : '\0';
    if (first == '-' || (first >= '0' && first <= '9')) what.resize(found);
  }
  return error.with_message(what + where);
}

Result<std::vector<Account>> parse_accounts_json(std::string_view text) {
  auto accounts = read_json<std::vector<Account>>(text);
  if (!accounts) return without_value_bytes(accounts.error());
  return accounts;
}

}  // namespace lumo::records
