// What the running-turn state calls of its neighbours: the Claude Code driver's kept processes
// and the record of a stopped turn that the stop code reads.
// Each comes with a realisation that does nothing, for a program that has no such neighbour.
#pragma once

#include "platform/ProcessHandle.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

struct QueuedRequest;
struct RunningTurn;

// The Claude Code processes that the chats keep between turns: one of them is never signalled
// by the stop of a turn that once used it.
class KeptClaudeProcesses {
 public:
  virtual ~KeptClaudeProcesses() = default;
  virtual bool is_kept_claude_pid(Pid pid) = 0;
};

class NoKeptClaudeProcesses final : public KeptClaudeProcesses {
 public:
  bool is_kept_claude_pid(Pid) override { return false; }
};

// The record of how a chat's last turn ended, which the stop code reads once the turn is over:
// written when a turn's registry entry is closed, while the queue and registry locks are held, so
// it takes only its own lock.
class FinishedTurnRecorder {
 public:
  virtual ~FinishedTurnRecorder() = default;
  // Records nothing unless `keep` is set (the registry keeps a record of a turn whose stop was
  // requested); then the turn's id and flags and what it keeps of the queued requests that the
  // turn's end put back into the message box.
  virtual void record_finished_turn(std::string_view chat, const RunningTurn& turn, bool keep,
                                    const std::vector<QueuedRequest>& handed_back) = 0;
};

class NoFinishedTurnRecords final : public FinishedTurnRecorder {
 public:
  void record_finished_turn(std::string_view, const RunningTurn&, bool, const std::vector<QueuedRequest>&) override {}
};

}  // namespace lumo::platform
