// The application's own updates: the state every window is told about ("lumo://update"), the
// check that asks for a newer build and downloads it, the update marked as required when the
// server refuses this version, and the install, either at once (the user restarts) or when the
// application quits. All of it lives in memory for one run.
#pragma once

#include "backend/UpdateInstall.h"
#include "backend/UpdateState.h"
#include "backend/Updater.h"
#include "base/Result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace lumo::base {
class Clock;
class Logger;
class Runtime;
}  // namespace lumo::base
namespace lumo::platform {
class Analytics;
}  // namespace lumo::platform

namespace lumo::backend {

class BackendApp;
class HttpClient;

// A check the user did not ask for runs at most this often.
inline constexpr std::chrono::milliseconds kAutomaticCheckInterval = std::chrono::hours(6);
// After start, the first check waits this long.
inline constexpr std::chrono::seconds kFirstCheckDelay{20};
// A second refusal of this version within this time starts no further check.
inline constexpr std::chrono::milliseconds kRequiredCheckInterval = std::chrono::minutes(10);

// What an update reaches of the desktop application.
class UpdateDesktop {
 public:
  virtual ~UpdateDesktop() = default;
  // Asks the application to quit (it may first ask in the quit window).
  virtual void request_quit() = 0;
  // Brings the hub window forward.
  virtual void show_hub() = 0;
  // Whether the system is shutting down right now.
  virtual bool shutting_down() = 0;
};

// Where no desktop application is: nothing quits or is shown, and the system runs on.
class NoUpdateDesktop final : public UpdateDesktop {
 public:
  void request_quit() override {}
  void show_hub() override {}
  bool shutting_down() override { return false; }
};

struct UpdateOptions {
  // The server's base URL (api_base_url()).
  std::string api_base;
  std::string current_version;
  // The minisign public key updates are signed with: the built-in configuration's, which no
  // setting replaces.
  std::string public_key;
  // Where the running program's files are, which an install replaces.
  std::filesystem::path program_folder;
  // Where downloads are unpacked.
  std::filesystem::path temp_folder;
  // Must outlive the updates.
  UpdateDesktop& desktop;
};

// The updates as the windows drive them: the state, a check, the install with a restart.
class UpdateControl {
 public:
  virtual ~UpdateControl() = default;
  virtual Result<UpdateState> update_status() = 0;
  // Starts a check (`manual`: the user asked for it) and answers the state it leaves.
  virtual Result<UpdateState> update_check(bool manual) = 0;
  // Blocking.
  virtual Result<void> update_restart() = 0;
};

// A run without updates of its own (no client of Lumo's server): each is refused.
class NoUpdates final : public UpdateControl {
 public:
  Result<UpdateState> update_status() override { return Error(std::string(kNoUpdatesMessage)); }
  Result<UpdateState> update_check(bool) override { return Error(std::string(kNoUpdatesMessage)); }
  Result<void> update_restart() override { return Error(std::string(kNoUpdatesMessage)); }

  static constexpr std::string_view kNoUpdatesMessage = "Updates aren't available in this run.";
};

// The updates of one run. It must outlive the runtime's tasks (the application shuts its runtime
// down before it drops this).
class Updates final : public UpdateControl {
 public:
  // `analytics` records each download, refusal of this version and failure.
  Updates(BackendApp& app, platform::Analytics& analytics, HttpClient& http, base::Runtime& runtime,
          base::Clock& clock, base::Logger& log, UpdateOptions options);
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  BackendApp& app() const { return m_app; }
  platform::Analytics& analytics() const { return m_analytics; }
  HttpClient& http() const { return m_http; }
  base::Runtime& runtime() const { return m_runtime; }
  base::Clock& clock() const { return m_clock; }
  base::Logger& log() const { return m_log; }
  const UpdateOptions& options() const { return m_options; }

  // The current state; the default {"idle", the running version} while none is stored.
  UpdateState current() const;
  // Changes the state in place under its lock (so two changes from two threads never undo each
  // other) and answers the result.
  UpdateState change(const std::function<void(UpdateState&)>& edit);

  Result<UpdateState> update_status() override;
  Result<UpdateState> update_check(bool manual) override;
  Result<void> update_restart() override;

  // The downloaded update: what the server described and the verified bytes.
  struct Downloaded {
    UpdateFound update;
    std::string bytes;
  };
  std::mutex& downloaded_mutex() { return m_downloaded_mutex; }
  std::optional<Downloaded>& downloaded() { return m_downloaded; }

  StagedInstallerSlot& staged() { return m_staged; }
  std::atomic<std::uint64_t>& last_check_start() { return m_last_check_start; }
  std::atomic<bool>& check_running() { return m_check_running; }
  std::atomic<std::uint64_t>& last_required_check() { return m_last_required_check; }

 private:
  BackendApp& m_app;
  platform::Analytics& m_analytics;
  HttpClient& m_http;
  base::Runtime& m_runtime;
  base::Clock& m_clock;
  base::Logger& m_log;
  UpdateOptions m_options;

  mutable std::mutex m_state_mutex;
  std::optional<UpdateState> m_state;
  std::mutex m_downloaded_mutex;
  std::optional<Downloaded> m_downloaded;
  StagedInstallerSlot m_staged;
  std::atomic<std::uint64_t> m_last_check_start{0};
  std::atomic<bool> m_check_running{false};
  std::atomic<std::uint64_t> m_last_required_check{0};
};

UpdateState current_update_state(const Updates& app);
// Applies one change to the current state, stores it, then tells every window.
void emit_update_state(Updates& app, const UpdateChange& change);

// Starts a check on the runtime unless an update is downloaded already, a check runs, or (for a
// check the user did not ask for) one started within six hours.
void check_for_update(Updates& app, bool manual);
// One check: ask, download, verify; every step reported through emit_update_state. Blocking.
void check_and_download_update(Updates& app);
// The server refused this version: the state says so, and a check starts (at most once every
// ten minutes).
void mark_update_required(Updates& app);
// Stages the downloaded update and asks to quit; the exit installs it and starts the program
// again. "No update is ready." when nothing is downloaded.
Result<void> update_restart(Updates& app);
// The last step of the exit: installs a staged or downloaded update, unless the system shuts
// down. True when the program should be started again (the user asked for the restart and the
// new files are in place).
bool install_update_at_quit(Updates& app);
// The quit was called off: the staged install is dropped; the download stays.
void discard_staged_installer(Updates& app);

// The first check, kFirstCheckDelay after this call (on the runtime's clock).
void start_first_update_check(Updates& app);

}  // namespace lumo::backend
