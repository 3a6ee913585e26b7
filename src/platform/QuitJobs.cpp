#include "platform/QuitJobs.h"

#include "platform/detail/GroupEnding.h"

#include <span>
#include <vector>

namespace lumo::platform {

namespace {

// How long an ended group has to clean up and go after it was asked to end.
constexpr std::chrono::seconds kCleanUpWait{1};

void end_leaders(std::span<const GroupLeader> leaders, base::Clock& clock) {
  // The jobs check each process's start time before they signal it: a pid used again by another
  // process is left alone.
  if (!leaders.empty()) detail::end_groups_letting_them_clean_up(leaders, kCleanUpWait, clock);
}

}  // namespace

Result<void> QuitJobs::admit_start() const {
  std::lock_guard lock(m_mutex);
  if (m_ending) return Error("Lumo is quitting, so the command wasn't started");
  return {};
}

std::uint64_t QuitJobs::add(GroupLeader leader) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_ending) {
      const std::uint64_t key = m_next++;
      m_groups.emplace(key, leader);
      return key;
    }
  }
  end_leaders(std::span<const GroupLeader>(&leader, 1), m_clock);
  return 0;
}

void QuitJobs::remove(std::uint64_t key) {
  if (key == 0) return;
  std::lock_guard lock(m_mutex);
  m_groups.erase(key);
}

void QuitJobs::end_all() {
  end_groups(true);
}

void QuitJobs::end_listed() {
  end_groups(false);
}

void QuitJobs::end_groups(bool mark_ending) {
  std::vector<GroupLeader> groups;
  {
    std::lock_guard lock(m_mutex);
    if (mark_ending) m_ending = true;
    for (const auto& [key, leader] : m_groups)
      groups.push_back(leader);
  }
  // Outside the lock: the end waits a moment for the processes.
  end_leaders(groups, m_clock);
}

void QuitJobs::end_all_after(std::chrono::nanoseconds grace) {
  const base::MonoTime deadline = m_clock.mono_now() + grace;
  while (m_clock.mono_now() < deadline) {
    {
      std::lock_guard lock(m_mutex);
      if (m_groups.empty()) break;
    }
    m_clock.sleep_for(std::chrono::milliseconds(20));
  }
  end_all();
}

}  // namespace lumo::platform
