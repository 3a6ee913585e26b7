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

// One function per step; a step left empty is skipped. Steps named "job" run on the runtime's
// blocking pool, concurrently with each other and with the rest of the sequence.
struct SetupSteps {
  // The tray's menu and icon.
  std::function<Result<void>()> tray;
  // The main window made the notch bar (nothing without a main window).
  std::function<void()> main_window_style;
  std::function<Result<void>()> bubble;
  // The agents' skill and helper files (job).
  std::function<void()> refresh_agent_skill_files;
  // API keys still in the settings file, moved into the vault (job).
  std::function<void()> move_config_keys_to_vault;
  // Snapshot restores an earlier run left half done (job).
  std::function<void()> recover_interrupted_restores;
  // The git check: a warning line when no git program is there (job).
  std::function<void()> git_check;
  std::function<Result<void>()> open_onboarding;
  // Per recent project: the spoken lines saved from turns that never ended, and the chats whose
  // turn the last quit cut off, marked; each returns its count. Then the chats of those projects
  // that wait for the user, looked for. One job for all three, in that order: they read every
  // chat of the projects.
  std::function<std::size_t(const std::string& folder)> flush_pending_said;
  std::function<std::size_t(const std::string& folder)> resume_after_restart;
  std::function<void(const std::vector<std::string>& folders)> scan_attention;
  std::function<void()> spawn_auto_resume;
  // The driver's hooks for a kept Claude Code process: a turn it began by itself, its end.
  std::function<void()> install_claude_hooks;
  std::function<void()> spawn_loop_scheduler;
  // Offered once: open at login.
  std::function<void()> offer_login_item;
  std::function<void(bool at_login)> start_analytics;
  std::function<void()> register_hotkeys;
  // Starts its own thread and returns.
  std::function<void()> start_watchers;
  std::function<void()> watch_network;
  std::function<void()> agent_auto_update;
  std::function<void()> audio_device_notices;
  // The recent chats' titles (job).
  std::function<void()> title_recent_chats;
  // The update check 20 seconds after set-up.
  std::function<void()> delayed_update_check;
  std::function<void()> apply_talk_key;
};

struct SetupParts {
  const platform::DataFolder& data;
  base::Runtime& runtime;
  base::Logger& log;
  // Started by the system at login ("--login").
  bool at_login = false;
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
