// The application's set-up once the event loop is ready and the main window exists: its steps, in
// their fixed order, each handed in by the application that owns what the step reaches. Every
// step's failure is logged and the sequence goes on; the slow work is started, never awaited.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {
class Runtime;
}
namespace lumo::platform {
class DataFolder;
}

namespace lumo::app {

// The steps, grouped by what they reach. The set-up calls each in its fixed place; the jobs (marked
// "job") run on the runtime's blocking pool, concurrently with each other and with the rest of the
// sequence, so what implements them outlives the pool's work.

// The windows and the tray.
class SetupWindows {
 public:
  virtual ~SetupWindows() = default;
  // The tray's menu and icon.
  virtual Result<void> tray() = 0;
  // The main window made the notch bar (nothing without a main window).
  virtual void main_window_style() = 0;
  virtual Result<void> bubble() = 0;
  virtual Result<void> open_onboarding() = 0;
};

// The work over files and folders that the set-up starts and never awaits.
class SetupJobs {
 public:
  virtual ~SetupJobs() = default;
  // The agents' skill and helper files (job).
  virtual void refresh_agent_skill_files() = 0;
  // API keys still in the settings file, moved into the vault (job).
  virtual void move_config_keys_to_vault() = 0;
  // The git check: a warning line when no git program is there (job).
  virtual void git_check() = 0;
  // The recent chats' titles (job).
  virtual void title_recent_chats() = 0;
  // Per recent project: the spoken lines saved from turns that never ended, and the chats whose
  // turn the last quit cut off, marked; each returns its count. Then the chain steps the last quit
  // left running with no turn, made waiting for the user (their count), and the chats of those
  // projects that wait for the user, looked for. One job for all, in that order: they read every
  // chat of the projects.
  virtual std::size_t flush_pending_said(const std::string& folder) = 0;
  virtual std::size_t resume_after_restart(const std::string& folder) = 0;
  virtual std::size_t settle_chain_steps() = 0;
  virtual void scan_attention(const std::vector<std::string>& folders) = 0;
};

// The services that start running once the loop is ready.
class SetupServices {
 public:
  virtual ~SetupServices() = default;
  virtual void spawn_auto_resume() = 0;
  // The driver's hooks for a kept Claude Code process: a turn it began by itself, its end.
  virtual void install_claude_hooks() = 0;
  virtual void spawn_loop_scheduler() = 0;
  // Offered once: open at login.
  virtual void offer_login_item() = 0;
  virtual void start_analytics(bool at_login) = 0;
  virtual void register_hotkeys() = 0;
  // Starts its own thread and returns.
  virtual void start_watchers() = 0;
  virtual void watch_network() = 0;
  virtual void agent_auto_update() = 0;
  virtual void audio_device_notices() = 0;
  // The update check 20 seconds after set-up.
  virtual void delayed_update_check() = 0;
  virtual void apply_talk_key() = 0;
};

struct SetupSteps {
  SetupWindows& windows;
  SetupJobs& jobs;
  SetupServices& services;
};

struct SetupParts {
  const platform::DataFolder& data;
  base::Runtime& runtime;
  base::Logger& log;
  // Started by the system at login ("--login").
  bool at_login = false;
  // Runs a task on the event loop once the start has printed its address. The set-up's passes over
  // every chat of the recent projects (the projects' pass, the watchers' first scan, the titles)
  // start from there, so that they don't compete with the start the user waits for. Unset: at once.
  std::function<void(std::function<void()>)> after_start;
};

// Runs on the event-loop thread when it is ready; never fails (each step logs its own failure).
// The children's search path and the attachment previews (the first two steps) are taken before
// the shell is made (run).
void setup_app(const SetupParts& parts, const SetupSteps& steps);

// Turns off the voice modes that are no longer offered ("voice_router", "voice_super",
// "voice_super_plus" stored as true) and logs which; "voice_mega" stays.
void retire_voice_modes(const platform::DataFolder& data, base::Logger& log);

// Under LUMO_SETUP_TRACE=1 (a build with the tests): "[lumo] setup: <step>" as the step begins.
void trace_setup_step(std::string_view step);

}  // namespace lumo::app
