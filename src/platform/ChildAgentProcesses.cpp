/*
 * Passes group lookups and stop requests on to the registry of children.
 */
#include "platform/ChildAgentProcesses.h"

#include "platform/ChildRegistry.h"

namespace lumo::platform {

std::shared_ptr<ProcessGroup> ChildAgentProcesses::find_child_group(Pid pid) {
  return m_children.find_child_group(pid);
}

bool ChildAgentProcesses::child_alive(Pid pid) {
  return m_children.child_alive(pid);
}

bool ChildAgentProcesses::process_runs(Pid pid) {
  // Asks by pid instead of through the registry; a process that can't be opened counts as not
  // running.
  auto process = ProcessHandle::open(pid);
  return process && process->running();
}

void ChildAgentProcesses::send_ctrl_c_to_group(Pid pid) {
  m_children.send_ctrl_c_to_group(pid);
}

void ChildAgentProcesses::stop_child_group(Pid pid) {
  m_children.stop_child_group(pid);
}

}  // namespace lumo::platform
