#include "commands/HubHandOver.h"

#include <utility>

namespace lumo::commands {

namespace {

template <class T>
std::optional<T> take_slot(std::mutex& lock, std::optional<T>& slot) {
  std::lock_guard guard(lock);
  return std::exchange(slot, std::nullopt);
}

}  // namespace

void HubHandOver::queue_settings_page(std::string page) {
  std::lock_guard guard(m_settings_lock);
  m_settings_page = std::move(page);
}

void HubHandOver::queue_open_chat(HubChat chat) {
  std::lock_guard guard(m_chat_lock);
  m_open_chat = std::move(chat);
}

void HubHandOver::queue_new_project(std::string folder) {
  std::lock_guard guard(m_project_lock);
  m_new_project = std::move(folder);
}

void HubHandOver::queue_report() { m_report_pending.store(true); }

void HubHandOver::start_open_timing(std::chrono::steady_clock::time_point at) {
  std::lock_guard guard(m_timing_lock);
  m_opened_at = at;
}

std::optional<std::string> HubHandOver::take_settings_page() { return take_slot(m_settings_lock, m_settings_page); }
std::optional<HubChat> HubHandOver::take_open_chat() { return take_slot(m_chat_lock, m_open_chat); }
std::optional<std::string> HubHandOver::take_new_project() { return take_slot(m_project_lock, m_new_project); }
bool HubHandOver::take_report() { return m_report_pending.exchange(false); }
std::optional<std::chrono::steady_clock::time_point> HubHandOver::take_open_timing() {
  return take_slot(m_timing_lock, m_opened_at);
}

}  // namespace lumo::commands
