// What the tests' headless shells are given beside their options: every application command allowed
// from every page, and the page address, awaited as the sign that the loop has made its windows.
#pragma once

#include "Eventually.h"
#include "shell/Shell.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace lumo::testing {

// For the parts driven from one page whatever window their commands belong to; the lists of each
// window's commands have tests of their own.
class AnyCommandAllowed final : public shell::CommandRule {
 public:
  bool command_allowed(std::string_view, std::string_view) const override { return true; }
};

// Keeps the announced line; the pages' storage is not kept.
class AnnouncedAddress final : public shell::ShellNotices {
 public:
  void announce(std::string_view line) override {
    std::lock_guard lock(m_mutex);
    m_line = std::string(line);
    m_seen.notify_all();
  }
  void page_storage_changed(std::string_view) override {}

  // The announced line once there is one; empty when none came within kEventuallyLimit.
  std::string wait() {
    std::unique_lock lock(m_mutex);
    m_seen.wait_for(lock, kEventuallyLimit, [this] { return !m_line.empty(); });
    return m_line;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_seen;
  std::string m_line;
};

}  // namespace lumo::testing
