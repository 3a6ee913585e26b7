// The diff of a turn's files begun as soon as the agent's final result is read, beside the rest
// of the agent's ending (its exit, the chat record's saves). The turn keeps it only when the work
// trees' watch shows nothing changed in the work tree from the diff's start to the turn's end;
// otherwise, or where that can't be told, the turn diffs again.
#pragma once

#include "base/Forward.h"
#include "turn/TurnSides.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumo::turn {

class EarlyTurnDiff {
 public:
  // The workspace and the log must outlive this.
  EarlyTurnDiff(TurnWorkspace& workspace, base::Logger& log, std::string work_folder);
  // Waits for a diff still running.
  ~EarlyTurnDiff();
  EarlyTurnDiff(const EarlyTurnDiff&) = delete;
  EarlyTurnDiff& operator=(const EarlyTurnDiff&) = delete;

  // Begins the diff against the checkpoint's `commit` on a thread of its own; one begun before
  // (an earlier attempt's) is waited for and dropped.
  void begin(std::string commit);
  // The files changed since `commit`: the early diff's when it was taken against that commit and
  // still holds, else a diff taken now.
  std::vector<workspace::ChangedFile> take(const std::string& commit);

 private:
  void wait();

  TurnWorkspace& m_workspace;
  base::Logger& m_log;
  std::string m_work_folder;
  std::thread m_thread;
  std::string m_commit;
  // Written by the thread, read once it is joined.
  std::optional<HeldTurnDiff> m_held;
};

}  // namespace lumo::turn
