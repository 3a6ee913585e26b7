#include "platform/SystemInfo.h"

#include "base/Text.h"
#include "base/Thread.h"

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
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

// The own account's lookup, made once per process on a thread of its own: the user database may
// sit behind a network directory that answers late or never, and a lookup can't be cut short.
// Every caller waits for it a bounded time; the process's exit waits for it as long, then leaves a
// lookup still hanging to end with the process.
class AccountLookup {
 public:
  static AccountLookup& get() {
    static AccountLookup lookup;
    return lookup;
  }

  AccountLookup() = default;
  AccountLookup(const AccountLookup&) = delete;
  AccountLookup& operator=(const AccountLookup&) = delete;

  ~AccountLookup() {
    std::lock_guard start_guard(m_start_mutex);
    if (!m_thread.joinable()) return;
    if (wait(base::Clock::system(), base::Clock::system().mono_now() + kNameWait))
      m_thread.join();
    else
      m_thread.detach();  // it only writes to the answer it shares; the process ends it
  }

  // The account once the lookup has answered, waiting until `deadline`; none past it.
  std::optional<Account> wait(base::Clock& clock, base::MonoTime deadline) {
    std::unique_lock lock(m_answer->lock);
    while (!m_answer->account && clock.mono_now() < deadline) clock.wait_until(m_answer->ready, lock, deadline);
    return m_answer->account;
  }

  // Starts the lookup unless it has started; false when no thread could start (tried again next time).
  bool start(base::Logger& log) {
    std::lock_guard start_guard(m_start_mutex);
    if (m_thread.joinable()) return true;
    try {
      m_thread = base::spawn_named(
          "lumo-display-name",
          [answer = m_answer] {
            Account account = own_account();
            std::lock_guard guard(answer->lock);
            answer->account = std::move(account);
            answer->ready.notify_all();
          },
          log);
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

 private:
  struct Answer {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<Account> account;
  };
  std::shared_ptr<Answer> m_answer = std::make_shared<Answer>();
  std::mutex m_start_mutex;
  std::thread m_thread;
};

}  // namespace

std::string user_display_name(base::Clock& clock, base::Logger& log) {
  AccountLookup& lookup = AccountLookup::get();
  std::optional<Account> account;
  // No thread: the login name below.
  if (lookup.start(log)) account = lookup.wait(clock, clock.mono_now() + kNameWait);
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
