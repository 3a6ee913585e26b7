// Fakes for the running-turn tests: agent processes whose life and signals are scripted on the
// fake clock, the analytics' stall events and the question code's record of stopped turns.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "platform/RequestQueue.h"
#include "platform/TurnClaims.h"
#include "platform/TurnNeighbours.h"
#include "platform/TurnRegistry.h"
#include "platform/TurnStop.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumo::testing {

// Processes that run until told otherwise, or until a time on the fake clock. Every signal is
// written down with the fake time since the fake was made, as "ctrl-c 42 at 10000".
class FakeAgentProcesses final : public platform::AgentProcesses {
 public:
  explicit FakeAgentProcesses(base::Clock& clock) : m_clock(clock), m_start(clock.mono_now()) {}

  // `openable` false: the process can no longer be opened as itself, though its group runs.
  void run(platform::Pid pid, std::optional<std::chrono::milliseconds> ends_at = std::nullopt,
           bool openable = true) {
    std::lock_guard guard(m_mutex);
    m_processes[pid] = Process{true, ends_at, openable};
  }
  // The process ends at the given Ctrl-C (1 = the first).
  void end_on_ctrl_c(platform::Pid pid, int count) {
    std::lock_guard guard(m_mutex);
    m_processes[pid].ends_on_ctrl_c = count;
  }
  std::vector<std::string> signals() const {
    std::lock_guard guard(m_mutex);
    return m_signals;
  }

  std::shared_ptr<platform::ProcessGroup> find_child_group(platform::Pid) override { return nullptr; }
  bool child_alive(platform::Pid pid) override { return runs(pid, false); }
  bool process_runs(platform::Pid pid) override { return runs(pid, true); }
  void send_ctrl_c_to_group(platform::Pid pid) override {
    std::lock_guard guard(m_mutex);
    note("ctrl-c", pid);
    auto it = m_processes.find(pid);
    if (it != m_processes.end() && ++it->second.ctrl_cs == it->second.ends_on_ctrl_c) it->second.alive = false;
  }
  void stop_child_group(platform::Pid pid) override {
    std::lock_guard guard(m_mutex);
    note("stop-group", pid);
    auto it = m_processes.find(pid);
    if (it != m_processes.end()) it->second.alive = false;
  }

 private:
  struct Process {
    bool alive = true;
    std::optional<std::chrono::milliseconds> ends_at;
    bool openable = true;
    int ctrl_cs = 0;
    int ends_on_ctrl_c = 0;
  };

  bool runs(platform::Pid pid, bool plain) {
    std::lock_guard guard(m_mutex);
    auto it = m_processes.find(pid);
    if (it == m_processes.end() || !it->second.alive) return false;
    if (plain && !it->second.openable) return false;
    return !it->second.ends_at || since_start() < *it->second.ends_at;
  }
  std::chrono::milliseconds since_start() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.mono_now() - m_start);
  }
  void note(std::string_view what, platform::Pid pid) {
    m_signals.push_back(fmt::format("{} {} at {}", what, pid, since_start().count()));
  }

  base::Clock& m_clock;
  base::MonoTime m_start;
  mutable std::mutex m_mutex;
  std::map<platform::Pid, Process> m_processes;
  std::vector<std::string> m_signals;
};

class RecordingStalls final : public platform::Analytics {
 public:
  void track_stall(std::string_view area, std::string_view what, std::uint64_t after_ms,
                   const nlohmann::ordered_json& extra) override {
    std::lock_guard guard(m_mutex);
    m_events.push_back(fmt::format("{} {} {} {}", area, what, after_ms, extra.dump()));
  }
  std::vector<std::string> events() const {
    std::lock_guard guard(m_mutex);
    return m_events;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_events;
};

class KeptPids final : public platform::KeptClaudeProcesses {
 public:
  bool is_kept_claude_pid(platform::Pid pid) override {
    std::lock_guard guard(m_mutex);
    return m_pids.contains(pid);
  }
  void keep(platform::Pid pid) {
    std::lock_guard guard(m_mutex);
    m_pids.insert(pid);
  }

 private:
  std::mutex m_mutex;
  std::set<platform::Pid> m_pids;
};

// The question code's records, as "<chat> <turn id> stopped=<0|1> handed=<texts>".
class RecordingFinishedTurns final : public platform::FinishedTurnRecorder {
 public:
  void record_finished_turn(std::string_view chat, const platform::RunningTurn& turn, bool stopped,
                            const std::vector<platform::QueuedRequest>& handed_back) override {
    std::string texts;
    for (const auto& request : handed_back)
      texts += (texts.empty() ? "" : ",") + request.text;
    std::lock_guard guard(m_mutex);
    m_records.push_back(fmt::format("{} {} stopped={} handed={}", chat, turn.turn_id, stopped ? 1 : 0, texts));
  }
  std::vector<std::string> records() const {
    std::lock_guard guard(m_mutex);
    return m_records;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_records;
};

// The whole running-turn state over fakes, as the application puts it together.
struct TurnWorld {
  explicit TurnWorld(base::Clock& clock) : clock(clock), processes(clock) {}

  base::Clock& clock;
  CaptureLogger log;
  FakeAgentProcesses processes;
  KeptPids kept;
  RecordingStalls stalls;
  RecordingFinishedTurns finished;
  platform::TurnRegistry turns{clock, log, processes, kept};
  platform::RequestQueue queue{turns, clock};
  platform::TurnClaims claims{turns, queue, clock, stalls, finished};
};

inline std::vector<std::string> texts_of(const std::vector<platform::QueuedRequest>& requests) {
  std::vector<std::string> texts;
  for (const auto& request : requests)
    texts.push_back(request.text);
  return texts;
}

}  // namespace lumo::testing
