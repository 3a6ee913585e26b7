#include "platform/SystemInfo.h"

#include "base/Text.h"
#include "platform/ProcessCommand.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace lumo::platform {

namespace {

constexpr auto kNameWait = std::chrono::seconds(2);

// A value of /etc/os-release: the text after "KEY=", without its quotes.
std::optional<std::string> os_release_value(std::string_view key) {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
      std::string_view value = std::string_view(line).substr(key.size() + 1);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return std::string(base::trim(value));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> present(std::string_view text) {
  std::string_view trimmed = base::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return base::to_valid_utf8(trimmed);
}

// The login name the environment gives (LOGNAME, else USER), for when the user database has none.
std::optional<std::string> login_from_environment() {
  for (const char* variable : {"LOGNAME", "USER"})
    if (const char* value = std::getenv(variable))
      if (auto text = present(value)) return text;
  return std::nullopt;
}

struct Account {
  std::optional<std::string> full_name;
  std::optional<std::string> login;
};

// The account of this process's user from the system's user database (which may ask a directory
// service and take long).
Account own_account() {
  Account account;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return account;
  if (found->pw_gecos) {
    std::string_view gecos = found->pw_gecos;
    account.full_name = present(gecos.substr(0, gecos.find(',')));
  }
  if (found->pw_name) account.login = present(found->pw_name);
  return account;
}

}  // namespace

std::string system_version_label() {
  std::string name = os_release_value("PRETTY_NAME").value_or("");
  if (name.empty()) name = os_release_value("NAME").value_or("Linux");
  struct utsname uts {};
  if (::uname(&uts) != 0) return name;
  std::string release = base::to_valid_utf8(base::trim(uts.release));
  return release.empty() ? name : name + " (" + release + ")";
}

std::optional<std::string> user_name() {
  return own_account().full_name;
}

std::optional<std::string> login_name() {
  if (auto login = own_account().login) return login;
  return login_from_environment();
}

namespace {

// The own account as the user database gives it, asked of a helper process that is ended at
// `limit`: the database may sit behind a network directory that answers late or never, and a
// lookup made in this process could neither be cut short nor waited for at quit. None when no
// entry came in time.
std::optional<Account> own_account_within(std::chrono::nanoseconds limit, base::Clock& clock) {
  const std::string uid = std::to_string(::getuid());
  ProcCommand command("getent");
  command.arg("passwd").arg(uid);
  auto output = command_output_limited(command, limit, clock);
  if (!output) return std::nullopt;
  // One line "login:password:uid:gid:gecos:home:shell"; one cut short by the limit counts for none.
  std::string_view text = output->out;
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> fields = base::split(text.substr(0, line_end), ':');
  if (fields.size() < 7 || fields[2] != uid) return std::nullopt;
  Account account;
  account.login = present(fields[0]);
  account.full_name = present(fields[4].substr(0, fields[4].find(',')));
  return account;
}

}  // namespace

std::string user_display_name(base::Clock& clock) {
  // An answer is kept for the process; a lookup that gave none is made again next time.
  static std::mutex found_mutex;
  static std::optional<Account> found;
  std::optional<Account> account;
  {
    std::lock_guard guard(found_mutex);
    account = found;
  }
  if (!account) {
    account = own_account_within(kNameWait, clock);
    std::lock_guard guard(found_mutex);
    if (account) found = account;
  }
  if (account && account->full_name) return *account->full_name;
  if (account && account->login) return *account->login;
  return login_from_environment().value_or("");
}

std::optional<std::int64_t> local_utc_offset_at(std::int64_t unix_seconds) {
  std::time_t time = static_cast<std::time_t>(unix_seconds);
  if (static_cast<std::int64_t>(time) != unix_seconds) return std::nullopt;
  struct tm local {};
  if (!::localtime_r(&time, &local)) return std::nullopt;
  return static_cast<std::int64_t>(local.tm_gmtoff);
}

}  // namespace lumo::platform
