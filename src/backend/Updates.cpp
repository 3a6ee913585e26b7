/*
 * Carries one update from question to install. A check runs as a blocking task on the runtime,
 * writes each stage into the shared state and tells the windows, and leaves the verified bytes in
 * the download slot. From there either a restart request stages an installer and asks to quit, or
 * the quit itself installs what was downloaded. The state and the download have separate mutexes,
 * and an atomic flag keeps two checks from overlapping.
 */
#include "backend/Updates.h"

#include "backend/BackendApp.h"
#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "platform/Analytics.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <utility>

namespace lumo::backend {

namespace {

constexpr std::string_view kUpdateEvent = "lumo://update";
constexpr std::string_view kNoUpdateReady = "No update is ready.";

// Unsigned subtraction would wrap when the clock was set back, so that case counts as no time
// passed: now 5000 and then 8000 give 0, not a huge number that would open every interval.
std::uint64_t elapsed_ms(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : 0;
}

// Tells every window the state as it is stored.
void emit_current(Updates& app) {
  // Reads the state again instead of taking the caller's copy, so a change made meanwhile by
  // another thread is sent too.
  app.app().emit(kUpdateEvent, update_state_json(current_update_state(app)));
}

// A failure of the check task, recorded and shown.
void check_failed(Updates& app, std::string_view code, std::string message) {
  app.analytics().track_error("update", code, false, nlohmann::ordered_json::object());
  emit_update_state(app, update_change::Failed{std::move(message)});
}

void run_check(Updates& app) {
  emit_update_state(app, update_change::Checking{});
  // All trailing slashes go, because the path added below brings its own.
  std::string endpoint = app.options().api_base;
  while (endpoint.ends_with('/')) endpoint.pop_back();
  // The double braces are plain text here; Updater::create fills them in.
  endpoint += "/v1/app/update?target={{target}}&arch={{arch}}&current={{current_version}}";
  auto updater = Updater::create(UpdaterOptions{.endpoint = std::move(endpoint),
                                                .public_key = app.options().public_key,
                                                .current_version = app.options().current_version});
  if (!updater) return check_failed(app, "update_config", updater.error().message());
  auto found = updater->check(app.http());
  if (!found) return check_failed(app, "check_failed", fmt::format("Couldn't check for updates ({}).", found.error().message()));
  // Two levels: the Result above tells whether the check worked, the optional inside it whether
  // there is anything newer.
  if (!*found) return emit_update_state(app, update_change::Latest{});
  UpdateFound update = std::move(**found);
  emit_update_state(app, update_change::Downloading{update.version, update.notes});
  auto bytes = updater->download(app.http(), update);
  if (!bytes)
    return check_failed(app, "download_failed", fmt::format("The update didn't download ({}).", bytes.error().message()));
  // Copied out because `update` is moved into the slot before the event at the end needs the
  // version.
  std::string version = update.version;
  {
    // The slot is filled before Ready is announced, so a window that answers Ready with a restart
    // finds the bytes there.
    std::lock_guard guard(app.downloaded_mutex());
    app.downloaded() = Updates::Downloaded{std::move(update), std::move(*bytes)};
  }
  emit_update_state(app, update_change::Ready{});
  app.analytics().track_event("update", {{"state", "downloaded"}, {"to", version}});
}

}  // namespace

Updates::Updates(BackendApp& app, platform::Analytics& analytics, HttpClient& http, base::Runtime& runtime,
                 base::Clock& clock, base::Logger& log, UpdateOptions options)
    : m_app(app),
      m_analytics(analytics),
      m_http(http),
      m_runtime(runtime),
      m_clock(clock),
      m_log(log),
      m_options(std::move(options)) {}

UpdateState Updates::current() const {
  std::lock_guard guard(m_state_mutex);
  if (m_state) return *m_state;
  // Answers the default without storing it; only change() fills m_state.
  return UpdateState{.current = m_options.current_version};
}

UpdateState Updates::change(const std::function<void(UpdateState&)>& edit) {
  std::lock_guard guard(m_state_mutex);
  if (!m_state) m_state = UpdateState{.current = m_options.current_version};
  // `edit` runs with m_state_mutex held, and that mutex is not recursive, so it must not call
  // current() or change() on the same object.
  edit(*m_state);
  return *m_state;
}

Result<UpdateState> Updates::update_status() {
  return current();
}

Result<UpdateState> Updates::update_check(bool manual) {
  check_for_update(*this, manual);
  // The check is only handed to the runtime, so this may still be the state from before Checking.
  return current();
}

Result<void> Updates::update_restart() {
  // The qualifier is needed: inside the class the bare name finds this member, which takes no
  // argument.
  return backend::update_restart(*this);
}

UpdateState current_update_state(const Updates& app) {
  return app.current();
}

void emit_update_state(Updates& app, const UpdateChange& change) {
  app.change([&change](UpdateState& state) { state = apply_update_change(state, change); });
  emit_current(app);
}

void check_for_update(Updates& app, bool manual) {
  {
    // A held download stops manual checks as well.
    std::lock_guard guard(app.downloaded_mutex());
    if (app.downloaded()) return;  // the update waits for its install
  }
  std::uint64_t now = app.clock().now_unix_ms();
  std::uint64_t last = app.last_check_start().load();
  // 0 means that no check has started in this run. With the limit at 21,600,000 ms, an automatic
  // check one hour (3,600,000 ms) after the last start ends here.
  if (!manual && last != 0 && elapsed_ms(now, last) < static_cast<std::uint64_t>(kAutomaticCheckInterval.count()))
    return;
  // exchange tests and claims in one step, so of two threads arriving together only one goes on.
  // It comes after the interval test, since a claim followed by an early return would block later
  // checks.
  if (app.check_running().exchange(true)) return;
  app.last_check_start().store(app.clock().now_unix_ms());
  app.runtime().spawn_blocking([&app] { check_and_download_update(app); },
                               [&app](base::BlockingEnd end) {
                                 // A check that never ran (the application closing) frees the flag too.
                                 if (end.how != base::BlockingEnd::How::Finished) app.check_running().store(false);
                               });
}

void check_and_download_update(Updates& app) {
  run_check(app);
  // Every early return of run_check comes back here, so the flag is freed whichever stage ended
  // the check.
  app.check_running().store(false);
}

void mark_update_required(Updates& app) {
  std::uint64_t now = app.clock().now_unix_ms();
  bool newly = false;
  // exchange hands back the old value, so `newly` is true only for the call that turned the mark
  // on.
  app.change([&newly](UpdateState& state) { newly = !std::exchange(state.required, true); });
  if (!newly) {
    std::uint64_t last = app.last_required_check().load();
    if (last != 0 && elapsed_ms(now, last) < static_cast<std::uint64_t>(kRequiredCheckInterval.count())) return;
  } else {
    emit_current(app);
    app.analytics().track_event("update", {{"state", "required"}});
  }
  app.last_required_check().store(now);
  // Passed as manual to get past the six-hour limit; a held download or a running check still
  // stops it.
  check_for_update(app, true);
}

Result<void> update_restart(Updates& app) {
  {
    std::lock_guard guard(app.downloaded_mutex());
    if (!app.downloaded()) return Error(std::string(kNoUpdateReady));
  }
  if (!app.staged().installer_staged()) {
    // Starts as an error only to have a value; both branches below overwrite it before it is read.
    Result<StagedInstaller> started = Error(std::string(kNoUpdateReady));
    {
      // Held through the writing and the start because the bytes are read in place. The slot is
      // tested again since the lock was free in between.
      std::lock_guard guard(app.downloaded_mutex());
      if (!app.downloaded()) return Error(std::string(kNoUpdateReady));
      auto folder = write_installer_file(app.downloaded()->bytes, app.downloaded()->update.version,
                                         app.options().temp_folder);
      if (folder) {
        started = start_installer_process(*folder, app.options().program_folder, true, true);
        if (!started) remove_unpacked_update(*folder);
      } else {
        started = folder.error();
      }
    }
    // The download stays in its slot after a failure, so the user can ask again.
    if (!started) {
      app.analytics().track_error("update", "install_failed", true, nlohmann::ordered_json::object());
      std::string message = fmt::format("The update didn't install ({}).", started.error().message());
      emit_update_state(app, update_change::Failed{message});
      app.options().desktop.show_hub();
      return Error(std::move(message));
    }
    app.staged().stage_installer(std::move(*started));
  }
  app.options().desktop.request_quit();
  return {};
}

void discard_staged_installer(Updates& app) {
  app.staged().discard_staged_installer();
}

bool install_update_at_quit(Updates& app) {
  if (app.options().desktop.shutting_down()) {
    app.staged().discard_staged_installer();
    return false;
  }
  std::string failure;
  // Read before the release, and returned only when the release succeeds.
  bool restart = app.staged().restart_staged();
  if (app.staged().release_staged_installer(&failure)) {
    std::lock_guard guard(app.downloaded_mutex());
    app.downloaded().reset();
    return restart;
  }
  // No failure text means nothing staged was tried, so the plain download gets its turn. A staged
  // install that failed skips this and is only logged.
  if (failure.empty()) {
    std::optional<Updates::Downloaded> downloaded;
    {
      std::lock_guard guard(app.downloaded_mutex());
      downloaded = std::move(app.downloaded());
      // Moving from an optional leaves it engaged, so the slot must be emptied explicitly.
      app.downloaded().reset();
    }
    if (!downloaded) return false;
    auto folder = write_installer_file(downloaded->bytes, downloaded->update.version, app.options().temp_folder);
    if (!folder) {
      failure = folder.error().message();
    } else if (auto installed = start_installer_process(*folder, app.options().program_folder, false, false);
               !installed) {
      failure = installed.error().message();
      remove_unpacked_update(*folder);
    } else {
      return false;
    }
  }
  app.log().line(fmt::format("[update] install at quit: {}", failure));
  app.analytics().track_error("update", "install_at_quit_failed", false, nlohmann::ordered_json::object());
  return false;
}

void start_first_update_check(Updates& app) {
  // Counts as automatic: if the user already started a check during the delay, the six-hour limit
  // ends this one.
  app.runtime().post_after(kFirstCheckDelay, [&app] { check_for_update(app, false); });
}

}  // namespace lumo::backend
