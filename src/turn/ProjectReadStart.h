// Starting a project's first read in a chat: at once, as a task of its own that waits for the read
// turn on the blocking pool, or, while the chat's workspace set-up holds the chat back, marked as
// pending until the chat goes on.
#pragma once

#include "base/JobGate.h"
#include "platform/Forward.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace lumo::base {
class Logger;
class Runtime;
}  // namespace lumo::base

namespace lumo::turn {

class ProjectReads;
class VoiceRelay;

class ProjectReadStarter {
 public:
  // All must outlive the starter.
  ProjectReadStarter(const platform::DataFolder& data, VoiceRelay& voice, ProjectReads& reads, base::Runtime& runtime,
                     base::Logger& log)
      : m_data(data), m_voice(voice), m_reads(reads), m_runtime(runtime), m_log(log) {}
  // Waits for the reads that run.
  ~ProjectReadStarter() { join(); }

  // Runs the read without waiting for it; a failure is logged "[lumo] project read: <error>".
  void start(std::string folder, std::string sid);

  void add_pending(std::string_view folder, std::string_view sid);
  bool pending(std::string_view folder, std::string_view sid) const;
  // True, and the mark gone, when the chat waited for the read.
  bool take_pending(std::string_view folder, std::string_view sid);

  // Waits for the reads that run; reads that have not begun by then never run.
  void join();

 private:
  const platform::DataFolder& m_data;
  VoiceRelay& m_voice;
  ProjectReads& m_reads;
  base::Runtime& m_runtime;
  base::Logger& m_log;
  // The reads under way, shared with the jobs so that one that begins after join() touches
  // nothing of the starter.
  std::shared_ptr<base::JobGate> m_gate = std::make_shared<base::JobGate>();
  mutable std::mutex m_mutex;
  std::set<std::pair<std::string, std::string>, std::less<>> m_pending;
};

}  // namespace lumo::turn
