#include "turn/ProjectReadStart.h"

#include "base/Log.h"
#include "base/Runtime.h"
#include "turn/ChatRelay.h"

namespace lumo::turn {

void ProjectReadStarter::start(std::string folder, std::string sid) {
  m_runtime.spawn_blocking([this, gate = m_gate, folder = std::move(folder), sid = std::move(sid)] {
    {
      std::lock_guard guard(gate->mutex);
      if (gate->closed) return;
      ++gate->running;
    }
    // Counted out however the read ends.
    struct Leave {
      Gate& gate;
      ~Leave() {
        std::lock_guard guard(gate.mutex);
        --gate.running;
        gate.idle.notify_all();
      }
    } leave{*gate};
    if (auto read = run_project_read(m_data, m_voice, m_reads, folder, sid); !read)
      m_log.line("[lumo] project read: " + read.error().message());
  });
}

void ProjectReadStarter::join() {
  std::unique_lock lock(m_gate->mutex);
  m_gate->closed = true;
  m_gate->idle.wait(lock, [&] { return m_gate->running == 0; });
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
  return m_pending.erase(std::pair<std::string, std::string>(folder, sid)) > 0;
}

}  // namespace lumo::turn
