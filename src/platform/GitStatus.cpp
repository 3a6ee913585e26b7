#include "platform/GitStatus.h"

#include "base/Text.h"
#include "base/Thread.h"
#include "platform/ChildSearchPath.h"
#include "platform/GitDiscovery.h"
#include "platform/ProcessCommand.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace lumo::platform {

namespace {

constexpr std::chrono::seconds kGitStatusFresh{3};
// The deferred refresh runs this long after the cached status goes stale.
constexpr std::chrono::milliseconds kDeferredRefreshSlack{50};
constexpr std::chrono::seconds kChosenGitProbeLimit{5};

// Whether the status's "found" is the JSON value false.
bool status_says_not_found(const records::JsonValue& status) {
  const nlohmann::ordered_json& value = status.get();
  if (!value.is_object()) return false;
  auto found = value.find("found");
  return found != value.end() && found->is_boolean() && !found->get<bool>();
}

}  // namespace

GitStatusNotices& no_git_status_notices() {
  // Holds nothing: shared by every status made without notices.
  static NoGitStatusNotices none;
  return none;
}

GitStatus::GitStatus(GitLocator& locator, base::Clock& clock, base::Logger& log, Options options)
    : m_locator(locator), m_clock(clock), m_log(log), m_options(std::move(options)) {
  if (!m_options.search_path) m_options.search_path = &ChildSearchPath::process();
}

ProgramContext GitStatus::program_context() const {
  return m_options.context ? m_options.context->program_context() : ProgramContext::native(&m_locator, m_clock, m_log);
}

GitStatus::~GitStatus() {
  {
    std::lock_guard lock(m_later_mutex);
    m_stopping = true;
  }
  m_later_cv.notify_all();
  if (m_later.joinable()) m_later.join();
}

Result<records::JsonValue> GitStatus::choose_git_exe(std::string_view path) {
  PathStyle style = m_locator.style();
  std::filesystem::path file(path);
  std::string shown(path);
  // Taken before anything runs: the file must be the same one at the end.
  auto before = git_exe_stamp(file, style);
  if (auto refusal = check_git_exe_path(file, style)) return Error(*refusal);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return Error(shown + " isn't a file Lumo can run.");

  ProcCommand probe(shown);
  probe.arg("--version");
  // A real process, timed as the lookups' probes are.
  auto output = command_output_limited(probe, kChosenGitProbeLimit, *program_context().clock);
  if (!output)
    return output.error().with_message(shown + " didn't start (" + output.error().message() + ").");
  std::string_view first(output->out);
  first = first.substr(0, first.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  std::string line = base::to_valid_utf8(base::trim(first));
  if (output->timed_out || !output->status.success() || line.size() < 11 || !line.starts_with("git version"))
    return Error(shown + " isn't git: its --version didn't say \"git version\".");

  auto after = git_exe_stamp(file, style);
  if (!before || !after || *before != *after) return Error(shown + " changed while Lumo checked it: choose it again.");
  m_locator.remember_git_exe(*after);
  m_log.line("[lumo] git: the user chose " + shown + " (" + line + ")");
  return git_status_now();
}

records::JsonValue GitStatus::git_status_now() {
  refresh_child_path(*m_options.search_path, program_context(), m_log);
  m_options.notices.rescan_agents();
  records::JsonValue status = m_options.probe.setup_status();
  record_install_state(status);
  m_options.notices.announce(status);
  return status;
}

records::JsonValue GitStatus::refresh_git_status() {
  return refresh(true);
}

void GitStatus::record_install_state(records::JsonValue status) {
  std::lock_guard lock(m_slot_mutex);
  m_status = std::move(status);
  m_made = m_clock.mono_now();
}

records::JsonValue GitStatus::refresh(bool may_defer) {
  std::optional<records::JsonValue> cached;
  base::MonoTime made;
  {
    std::lock_guard lock(m_slot_mutex);
    cached = m_status;
    made = m_made;
  }
  base::MonoTime now = m_clock.mono_now();
  if (cached && now - made < kGitStatusFresh) {
    // While git is missing, look again as soon as the cache runs out, so an install is
    // announced without another request. The deferred refresh itself starts none.
    if (may_defer && status_says_not_found(*cached) && !m_deferred.exchange(true))
      start_deferred_refresh(std::max<std::chrono::nanoseconds>(kGitStatusFresh - (now - made),
                                                                std::chrono::nanoseconds(0)) +
                             kDeferredRefreshSlack);
    return *cached;
  }
  refresh_child_path(*m_options.search_path, program_context(), m_log);
  m_options.notices.recheck_claude_code();
  records::JsonValue status = m_options.probe.setup_status();
  record_install_state(status);
  if (!cached || !(*cached == status)) m_options.notices.announce(status);
  return status;
}

void GitStatus::start_deferred_refresh(std::chrono::nanoseconds delay) {
  std::lock_guard lock(m_later_mutex);
  if (m_stopping) {
    m_deferred = false;
    return;
  }
  // An earlier deferred refresh has cleared the flag already: it has ended or is finishing its
  // refresh.
  if (m_later.joinable()) m_later.join();
  base::MonoTime due = m_clock.mono_now() + delay;
  try {
    m_later = base::spawn_named("lumo-git-later", [this, due] {
      {
        std::unique_lock wait_lock(m_later_mutex);
        while (!m_stopping && m_clock.mono_now() < due)
          m_clock.wait_until(m_later_cv, wait_lock, due);
        if (m_stopping) {
          m_deferred = false;
          return;
        }
      }
      m_deferred = false;
      (void)refresh(false);  // a failed refresh keeps the last status
    }, m_log);
  } catch (const std::system_error&) {
    m_deferred = false;
  }
}

}  // namespace lumo::platform
