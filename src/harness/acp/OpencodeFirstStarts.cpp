/*
 * Works out where an OpenCode start keeps its database and lets one start at a time go ahead on a
 * folder that has none. hold_agent_start finds the path and hands it to hold_first_start, which
 * waits while the path is in the shared set, then looks on disk and either enters it or returns
 * null. The hold it returns calls let_go when its last copy goes, which takes the path out and
 * wakes the waiters, so this object must outlive its holds.
 */
#include "harness/acp/OpencodeFirstStarts.h"

#include "base/QuitFlag.h"
#include "base/Text.h"

#include <algorithm>

namespace lumo::harness::acp {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> variable(const platform::EnvPairs& env, const platform::EnvVars& inherited,
                                    std::string_view name) {
  // Read from the back, so the last pair of a name decides; a blank one ends the search there and
  // does not fall back to the inherited value.
  for (auto it = env.rbegin(); it != env.rend(); ++it)
    if (it->first == name) return base::is_blank(it->second) ? std::nullopt : std::optional(it->second);
  return inherited.get_non_blank(name);
}

}  // namespace

std::optional<fs::path> opencode_database(const platform::EnvPairs& env, const platform::EnvVars& inherited) {
  if (std::optional<std::string> data = variable(env, inherited, "XDG_DATA_HOME"))
    return fs::path(*data) / "opencode" / "opencode.db";
  if (std::optional<std::string> home = variable(env, inherited, "HOME"))
    return fs::path(*home) / ".local" / "share" / "opencode" / "opencode.db";
  return std::nullopt;
}

OpencodeFirstStarts::Hold OpencodeFirstStarts::hold_first_start(const fs::path& database,
                                                                const std::function<bool()>& give_up) {
  // "data/./opencode.db" and "data/opencode.db" become one key; links are not followed.
  const fs::path key = database.lexically_normal();
  const base::MonoTime until = m_clock.mono_now() + kFirstStartWait;
  std::unique_lock lock(m_mutex);
  while (m_held.contains(key)) {
    const base::MonoTime now = m_clock.mono_now();
    if (now >= until || (give_up && give_up())) return nullptr;
    // Looked at again at least as often as the quit is.
    (void)m_clock.wait_until(m_cv, lock, std::min(until, now + base::kQuitLook));
  }
  std::error_code error;
  // Looked at after the wait, since the start waited for may just have made the database. A failed
  // look counts as not there.
  if (fs::exists(key, error)) return nullptr;
  m_held.insert(key);
  // The one copy that lets the folder go, made in place.
  class Release {
   public:
    Release(OpencodeFirstStarts& gate, fs::path key) : m_gate(gate), m_key(std::move(key)) {}
    ~Release() { m_gate.let_go(m_key); }
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;

   private:
    OpencodeFirstStarts& m_gate;
    fs::path m_key;
  };
  return std::make_shared<const Release>(*this, key);
}

OpencodeFirstStarts::Hold hold_agent_start(OpencodeFirstStarts& starts, records::HarnessId harness,
                                           const platform::EnvPairs& env,
                                           const std::function<bool()>& give_up) {
  if (harness != records::HarnessId::OpenCode) return nullptr;
  const std::optional<fs::path> database = opencode_database(env, platform::EnvVars::process());
  return database ? starts.hold_first_start(*database, give_up) : nullptr;
}

void OpencodeFirstStarts::let_go(const fs::path& database) {
  {
    std::lock_guard lock(m_mutex);
    m_held.erase(database);
  }
  // Waiters for different folders share this condition, so waking just one could wake the wrong
  // one.
  m_cv.notify_all();
}

}  // namespace lumo::harness::acp
