#include "platform/QuitJobs.h"

#include <vector>

namespace lumo::platform {

namespace {

void end_group(GroupLeader leader, base::Clock& clock) {
  // The job checks each process's start time before it signals it: a pid used again by another
  // process is left alone.
  JobObject job(leader);
  terminate_job(job, clock);
}

}  // namespace

std::uint64_t QuitJobs::add(GroupLeader leader) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_ending) {
      const std::uint64_t key = m_next++;
      m_groups.emplace(key, leader);
      return key;
    }
  }
  end_group(leader, m_clock);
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
  // Outside the lock: each end waits a moment for its processes.
  for (const GroupLeader& leader : groups)
    end_group(leader, m_clock);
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
