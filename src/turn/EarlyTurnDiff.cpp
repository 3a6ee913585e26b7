#include "turn/EarlyTurnDiff.h"

#include "base/Thread.h"
#include "workspace/ChangedFiles.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace lumo::turn {

EarlyTurnDiff::EarlyTurnDiff(TurnWorkspace& workspace, base::Logger& log, std::string work_folder)
    : m_workspace(workspace), m_log(log), m_work_folder(std::move(work_folder)) {}

EarlyTurnDiff::~EarlyTurnDiff() {
  wait();
}

void EarlyTurnDiff::wait() {
  if (m_thread.joinable()) m_thread.join();
}

void EarlyTurnDiff::begin(std::string commit) {
  wait();
  m_held.reset();
  m_commit = std::move(commit);
  // Taken before the diff begins (the watch's own clock): from then on any change in the work
  // tree means the diff no longer holds.
  const std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  try {
    m_thread = base::spawn_named(
        "turn-diff", [this, since] { m_held = m_workspace.held_turn_diff(m_work_folder, m_commit, since); },
        m_log);
  } catch (const std::system_error&) {
    // No thread: the turn's end takes the diff itself.
  }
}

std::vector<workspace::ChangedFile> EarlyTurnDiff::take(const std::string& commit) {
  wait();
  std::optional<HeldTurnDiff> held = std::exchange(m_held, std::nullopt);
  if (held && m_commit == commit && held->still_holds && held->still_holds()) return std::move(held->files);
  return m_workspace.turn_diff(m_work_folder, commit);
}

}  // namespace lumo::turn
