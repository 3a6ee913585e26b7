// The loop scheduler: a thread that wakes every 15 seconds for the life of the application,
// ends the loops whose seven days are up, drops those whose chat is gone or archived (or in an
// archived workspace), and starts a run (an ordinary turn of the chat) for each loop that is due
// and whose chat is free. It keeps nothing of its own: everything it knows is in "loops.json", so
// loops live on across restarts.
#pragma once

#include "base/Clock.h"
#include "base/PeriodicThread.h"
#include "base/Thread.h"
#include "chains/LoopControl.h"
#include "chains/LoopTurns.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::chains {

inline constexpr std::chrono::seconds kLoopTick{15};

enum class LoopDue : std::uint8_t { Expired, Due };

struct LoopToHandle {
  records::Loop loop;
  LoopDue how = LoopDue::Due;
  bool operator==(const LoopToHandle&) const = default;
};

// The loops a pass handles, in list order: past their end (first: a loop both due and past its
// end only expires), or due with their chat free (`busy` false).
std::vector<LoopToHandle> select_loops_to_handle(const std::vector<records::Loop>& loops, std::uint64_t now,
                                                 const std::function<bool(std::string_view sid)>& busy);

// The request of run `n`: the header that tells the agent it is a loop run, then the prompt.
std::string loop_run_text(const records::Loop& loop, std::uint32_t n);

class LoopScheduler {
 public:
  // Both must outlive the scheduler.
  LoopScheduler(LoopServices services, LoopTurns& turns)
      : m_services(services), m_turns(turns), m_passes(services.clock, services.log) {}
  LoopScheduler(const LoopScheduler&) = delete;
  LoopScheduler& operator=(const LoopScheduler&) = delete;
  ~LoopScheduler() { stop(); }

  // Starts the thread; the first pass comes one tick after the start, each next sleep begins
  // when a pass ends.
  void start();
  // Ends the thread at its next wake-up and waits for the runs and expiries it started.
  void stop();

  // One pass.
  void run_due_loops();
  // A turn runs in the chat, or its workspace set-up holds it.
  bool loop_chat_busy(std::string_view sid);

 private:
  // Each loop whose record is out of range brought back, stored and logged.
  void keep_loops_in_range(std::vector<records::Loop>& loops, std::uint64_t now);
  void handle_expired(const records::Loop& loop);
  void handle_due(const records::Loop& loop, std::uint64_t now);
  void loop_run_thread(records::Loop loop, std::uint32_t n, bool last);
  void loop_expiry_thread(records::Loop loop);

  LoopServices m_services;
  LoopTurns& m_turns;
  base::PeriodicThread m_passes;
  base::WorkerThreads m_workers;
};

}  // namespace lumo::chains
