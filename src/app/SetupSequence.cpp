#include "app/SetupSequence.h"

#include "app/TestSwitches.h"
#include "base/Log.h"
#include "base/QuitFlag.h"
#include "base/Runtime.h"
#include "platform/DataFolder.h"
#include "platform/LoginItem.h"
#include "platform/Settings.h"
#include "store/ProjectFolders.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::app {

namespace {

// A job of the blocking pool, not awaited; the program's quit may cancel it.
template <typename Job>
void start_setup_job(base::Runtime& runtime, std::string_view step, Job job) {
  trace_setup_step(step);
  runtime.spawn_blocking(std::move(job));
}

// A step that may fail: its failure is one line with the step's prefix.
template <typename Step>
void run_failing_step(base::Logger& log, std::string_view step, std::string_view prefix, Step run) {
  trace_setup_step(step);
  if (auto done = run(); !done) log.line(fmt::format("{}{}", prefix, done.error().message()));
}

template <typename Step>
void run_step(std::string_view step, Step run) {
  trace_setup_step(step);
  run();
}

// A step in its place of the sequence, run once the start has printed its address; none once a
// quit has begun by then.
void run_after_start(const SetupParts& parts, std::string_view step, std::function<void()> run) {
  trace_setup_step(step);
  auto unless_quitting = [run = std::move(run)] {
    if (!base::quitting()) run();
  };
  if (parts.after_start)
    parts.after_start(std::move(unless_quitting));
  else
    unless_quitting();
}

}  // namespace

void trace_setup_step(std::string_view step) {
  if (setup_trace()) base::Logger::standard().line(fmt::format("[lumo] setup: {}", step));
}

void retire_voice_modes(const platform::DataFolder& data, base::Logger& log) {
  const platform::Settings settings = platform::read_settings(data);
  const std::pair<std::string_view, bool> retired[] = {{"voice_router", settings.voice_router},
                                                        {"voice_super", settings.voice_super},
                                                        {"voice_super_plus", settings.voice_super_plus}};
  std::vector<std::string> turned_off;
  for (const auto& [key, on] : retired) {
    if (!on) continue;
    if (auto written = data.write_config_value(key, false); !written) {
      log.line(fmt::format("[lumo] {} couldn't be turned off: {}", key, written.error().message()));
      continue;
    }
    turned_off.emplace_back(key);
  }
  if (!turned_off.empty())
    log.line(fmt::format("[lumo] voice modes no longer offered, turned off: {}", fmt::join(turned_off, ", ")));
}

void setup_app(const SetupParts& parts, const SetupSteps& steps) {
  base::Logger& log = parts.log;
  SetupWindows& windows = steps.windows;
  SetupJobs& jobs = steps.jobs;
  SetupServices& services = steps.services;
  run_failing_step(log, "tray", "[lumo] tray icon: ", [&] { return windows.tray(); });
  run_step("main_window_style", [&] { windows.main_window_style(); });
  run_failing_step(log, "bubble", "[bubble] create: ", [&] { return windows.bubble(); });
  // The notifications' app name: desktop notifications carry their sender's name and icon with
  // each notice, so nothing is registered beforehand.
  trace_setup_step("toast_identity");
  start_setup_job(parts.runtime, "refresh_agent_skill_files", [jobs = &jobs] { jobs->refresh_agent_skill_files(); });
  start_setup_job(parts.runtime, "move_config_keys_to_vault", [jobs = &jobs] { jobs->move_config_keys_to_vault(); });
  start_setup_job(parts.runtime, "git_check", [jobs = &jobs] { jobs->git_check(); });
  // The restores a crash cut short are settled before the application is built (no command or turn
  // may see a half-restored tree): the set-up has none left to recover.
  const platform::Settings settings = platform::read_settings(parts.data);
  // Onboarded only when the setting is the boolean true.
  if (!settings.onboarded)
    run_failing_step(log, "open_onboarding", "[lumo] open onboarding: ", [&] { return windows.open_onboarding(); });
  std::vector<std::string> folders;
  for (const store::RecentProject& project : store::recent_projects(settings)) folders.push_back(project.folder);
  run_after_start(parts, "recent_projects", [runtime = &parts.runtime, log = &log, jobs = &jobs, folders] {
    runtime->spawn_blocking([log, jobs, folders] {
      for (const std::string& folder : folders) {
        if (const std::size_t saved = jobs->flush_pending_said(folder); saved > 0)
          log->line(
              fmt::format("[lumo] {} spoken line(s) from turns that never ended saved in {}", saved, folder));
        if (const std::size_t marked = jobs->resume_after_restart(folder); marked > 0)
          log->line(fmt::format("[lumo] {} turn(s) interrupted by the last quit in {}", marked, folder));
      }
      if (const std::size_t settled = jobs->settle_chain_steps(); settled > 0)
        log->line(
            fmt::format("[lumo] {} chain step(s) left running by the last quit wait for the user", settled));
      jobs->scan_attention(folders);
    });
  });
  trace_setup_step("retire_voice_modes");
  retire_voice_modes(parts.data, log);
  run_step("auto_resume", [&] { services.spawn_auto_resume(); });
  run_step("claude_hooks", [&] { services.install_claude_hooks(); });
  run_step("loop_scheduler", [&] { services.spawn_loop_scheduler(); });
  // Started at login: "--login" on the command line, read once for the process.
  platform::log_started_at_login(parts.at_login, log);
  run_step("offer_login_item", [&] { services.offer_login_item(); });
  run_step("start_analytics", [&] { services.start_analytics(parts.at_login); });
  // The modules that reach the application (workspace set-up, terminals, file operations, run
  // scripts, project icons) are given what they reach when they are made: no handle to hand out.
  run_step("register_hotkeys", [&] { services.register_hotkeys(); });
  run_after_start(parts, "start_watchers", [services = &services] { services->start_watchers(); });
  run_step("watch_network", [&] { services.watch_network(); });
  run_step("agent_auto_update", [&] { services.agent_auto_update(); });
  run_step("audio_device_notices", [&] { services.audio_device_notices(); });
  run_after_start(parts, "title_recent_chats", [runtime = &parts.runtime, jobs = &jobs] {
    runtime->spawn_blocking([jobs] { jobs->title_recent_chats(); });
  });
  run_step("update_check", [&] { services.delayed_update_check(); });
  run_step("apply_talk_key", [&] { services.apply_talk_key(); });
}

}  // namespace lumo::app
