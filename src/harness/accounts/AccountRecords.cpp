/*
 * Plain functions on account records that keep no state, lock or file of their own: callers pass
 * in the list and, where time matters, the moment and its offset from UTC. An account belongs to
 * an agent when its harness text equals that agent's id text, and is_account_of adds the name to
 * that test. The clock and day texts come from whole-number arithmetic on Unix time plus the
 * offset, with local_reset_text putting a day in front of what local_clock_text gives.
 */
#include "harness/accounts/AccountRecords.h"

#include "harness/detail/ClockMath.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace lumo::harness {

using records::Account;
using records::HarnessId;

Account new_account(HarnessId agent, std::string name, std::optional<std::string> home, std::uint32_t priority) {
  Account account;
  account.harness = std::string(records::harness_id_text(agent));
  account.name = std::move(name);
  account.home = std::move(home);
  account.priority = priority;
  return account;
}

std::vector<Account> accounts_of(const std::vector<Account>& accounts, HarnessId agent) {
  std::vector<Account> found;
  for (const auto& account : accounts)
    if (account.harness == records::harness_id_text(agent)) found.push_back(account);
  return found;
}

void sort_by_priority(std::vector<Account>& accounts) {
  std::stable_sort(accounts.begin(), accounts.end(),
                   [](const Account& a, const Account& b) { return a.priority < b.priority; });
}

void remove_agent_accounts(std::vector<Account>& accounts, HarnessId agent) {
  std::erase_if(accounts, [&](const Account& a) { return a.harness == records::harness_id_text(agent); });
}

std::size_t drop_named_account(std::vector<Account>& accounts, HarnessId agent, std::string_view name) {
  return std::erase_if(accounts, [&](const Account& a) { return is_account_of(a, agent, name); });
}

bool is_account_of(const Account& account, HarnessId agent, std::string_view name) {
  return account.harness == records::harness_id_text(agent) && account.name == name;
}

bool is_connection(const Account& account) {
  return account.kind == "api";
}

std::string account_vault_key(std::string_view harness, std::string_view name) {
  return "account:" + std::string(harness) + ":" + std::string(name);
}

std::optional<Account> next_ok_in(const std::vector<Account>& accounts, std::string_view current) {
  std::size_t n = accounts.size();
  if (n == 0) return std::nullopt;
  auto at = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.name == current; });
  // With accounts a, b, c and current "b", start is 2 and the loop tries c, a, b. When the current
  // one is last, start equals n, and the remainder below brings it back to 0.
  std::size_t start = at == accounts.end() ? 0 : static_cast<std::size_t>(at - accounts.begin()) + 1;
  for (std::size_t i = 0; i < n; ++i) {
    const Account& candidate = accounts[(start + i) % n];
    // The loop goes the whole way round and so meets the current account again; the name test
    // keeps it from being chosen even if its state is still "ok".
    if (candidate.name != current && candidate.state == "ok") return candidate;
  }
  return std::nullopt;
}

std::string local_clock_text(std::uint64_t unix_ms, std::int64_t utc_offset_seconds) {
  std::int64_t seconds = static_cast<std::int64_t>(unix_ms / 1000) + utc_offset_seconds;
  // The remainder of a negative number is negative in C++, which happens when the offset takes the
  // time before 1970. Adding a day and taking the remainder again gives 0 to 86399: -3600 becomes
  // 82800, which is 11:00pm.
  std::int64_t s = ((seconds % 86400) + 86400) % 86400;
  std::int64_t hour = s / 3600;
  std::int64_t minute = (s % 3600) / 60;
  // Hours 0 and 12 both read as 12. For s = 54300, hour is 15 and minute 5, which gives "3:05pm".
  std::int64_t shown = hour % 12 == 0 ? 12 : hour % 12;
  std::string text = std::to_string(shown) + ":";
  if (minute < 10) text += "0";
  text += std::to_string(minute);
  text += s < 43200 ? "am" : "pm";
  return text;
}

std::string local_reset_text(std::uint64_t unix_ms, std::int64_t utc_offset_seconds, std::uint64_t now_ms,
                             std::int64_t now_utc_offset_seconds) {
  constexpr std::int64_t kDay = 86'400;
  constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string clock = local_clock_text(unix_ms, utc_offset_seconds);
  // Local calendar days are compared, not spans of 24 hours: a reset at 1am seen at 11pm the
  // evening before is one day on and gets its weekday.
  const std::int64_t day =
      detail::floor_div(static_cast<std::int64_t>(unix_ms / 1000) + utc_offset_seconds, kDay);
  const std::int64_t today =
      detail::floor_div(static_cast<std::int64_t>(now_ms / 1000) + now_utc_offset_seconds, kDay);
  if (day <= today) return clock;
  // Seven days on, the weekday would be today's own name again, so the date takes over there.
  if (day - today < 7)
    // 1970-01-01 was a Thursday.
    return fmt::format("{} {}", kWeekdays[static_cast<std::size_t>(detail::floor_mod(day + 4, 7))], clock);
  const date::year_month_day civil{date::sys_days(date::days(day))};
  return fmt::format("{} {} {}", kMonths[static_cast<unsigned>(civil.month()) - 1],
                     static_cast<unsigned>(civil.day()), clock);
}

}  // namespace lumo::harness
