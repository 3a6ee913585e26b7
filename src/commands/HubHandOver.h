// What the hub is opened for, waiting until the hub's page takes it: a settings page, a chat to
// open, a project for the new-project flow and the report page. Each is one slot under its own
// lock: a take answers what the slot holds and leaves it empty, so each hand-over is answered
// once. The time the hub window was made waits the same way for the page to say it is ready.
// Beside them, whether onboarding has handed over to its practice project, which lets the hub
// and the other windows open while onboarding is not finished.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace lumo::commands {

// A chat the hub should open, and where the request came from ("board", "practice", ...).
struct HubChat {
  std::string folder;
  std::string sid;
  std::string via;

  bool operator==(const HubChat&) const = default;
};

class HubHandOver {
 public:
  void queue_settings_page(std::string page);
  void queue_open_chat(HubChat chat);
  void queue_new_project(std::string folder);
  // The hub is about to open on its report page.
  void queue_report();
  // The hub window was just made at `at` (monotonic time): its page's first readiness is timed.
  void start_open_timing(std::chrono::steady_clock::time_point at);

  std::optional<std::string> take_settings_page();
  std::optional<HubChat> take_open_chat();
  std::optional<std::string> take_new_project();
  bool take_report();
  std::optional<std::chrono::steady_clock::time_point> take_open_timing();

  // Set when the practice chat is opened from the practice card, cleared when onboarding
  // finishes. While it is clear and onboarding is not finished, an open onboarding window comes
  // forward instead of the window asked for.
  void set_onboarding_paused(bool paused) { m_onboarding_paused.store(paused); }
  bool onboarding_paused() const { return m_onboarding_paused.load(); }

 private:
  std::mutex m_settings_lock;
  std::optional<std::string> m_settings_page;
  std::mutex m_chat_lock;
  std::optional<HubChat> m_open_chat;
  std::mutex m_project_lock;
  std::optional<std::string> m_new_project;
  std::atomic<bool> m_report_pending = false;
  std::mutex m_timing_lock;
  std::optional<std::chrono::steady_clock::time_point> m_opened_at;
  std::atomic<bool> m_onboarding_paused = false;
};

}  // namespace lumo::commands
