// The agent processes of the stepwise stop, as the registry of started children holds them.
#pragma once

#include "platform/TurnStop.h"

namespace lumo::platform {

class ChildRegistry;

class ChildAgentProcesses final : public AgentProcesses {
 public:
  // The registry must outlive this.
  explicit ChildAgentProcesses(ChildRegistry& children) : m_children(children) {}
  std::shared_ptr<ProcessGroup> find_child_group(Pid pid) override;
  bool child_alive(Pid pid) override;
  bool process_runs(Pid pid) override;
  void send_ctrl_c_to_group(Pid pid) override;
  void stop_child_group(Pid pid) override;

 private:
  ChildRegistry& m_children;
};

}  // namespace lumo::platform
