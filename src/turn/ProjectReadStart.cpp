/*
 * Runs project reads on the runtime's blocking pool and keeps, under a mutex, the set of chats
 * whose read has to wait. The two are separate: add_pending starts nothing, and start neither
 * looks at the marks nor clears them.
 */
#include "turn/ProjectReadStart.h"

#include "base/JobGate.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "turn/ChatRelay.h"

namespace lumo::turn {

void ProjectReadStarter::start(std::string folder, std::string sid) {
  m_runtime.spawn_blocking([this, gate = m_gate, folder = std::move(folder), sid = std::move(sid)] {
    gate->run([&] {
      if (auto read = run_project_read(m_data, m_voice, m_reads, folder, sid); !read)
        m_log.line("[lumo] project read: " + read.error().message());
    });
  });
}

void ProjectReadStarter::join() {
  m_gate->close();
}

void ProjectReadStarter::add_pending(std::string_view folder, std::string_view sid) {
  std::lock_guard guard(m_mutex);
  m_pending.emplace(std::string(folder), std::string(sid));
}

bool ProjectReadStarter::pending(std::string_view folder, std::string_view sid) const {
  std::lock_guard guard(m_mutex);
  return m_pending.contains(std::pair<std::string, std::string>(folder, sid));
}

bool ProjectReadStarter::take_pending(std::string_view folder, std::string_view sid) {
  std::lock_guard guard(m_mutex);
  // The erase both tests and removes under one lock, so of several callers only one gets true for
  // a mark.
  return m_pending.erase(std::pair<std::string, std::string>(folder, sid)) > 0;
}

}  // namespace lumo::turn
