// The daily analytics snapshot of how this installation is set up (its settings, the voice, the
// agents found and how many projects, chats, loops and chains there are), and the watch that
// reports agent turns gone quiet. Both only record events; nothing here writes files.
#pragma once

#include "backend/AnalyticsProbes.h"
#include "base/Forward.h"
#include "base/PeriodicThread.h"
#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>

namespace lumo::backend {
class AnalyticsQueue;
}
namespace lumo::harness {
class AccountLookup;
class AgentProbes;
}  // namespace lumo::harness

namespace lumo::app {

// What the snapshot asks of the running application: what the analytics recorder asks (the
// voice, the microphone's mute and the audio devices' properties among it), and more.
class SnapshotProbes : public backend::AnalyticsProbes {
 public:
  // How many voice connections are open.
  virtual std::size_t voices_open() = 0;
  // The monitors the desktop lists; 0 when it lists none.
  virtual std::size_t display_count() = 0;
};

// What the snapshot reads; all must outlive it.
struct SnapshotInputs {
  const platform::DataFolder& data;
  backend::AnalyticsQueue& analytics;
  // Detects each agent (starting its program) and lists its accounts.
  const harness::AgentProbes& agents;
  const harness::AccountLookup& accounts;
  base::Clock& clock;
  base::Logger& log;
  SnapshotProbes& probes;
};

// Records "snapshot_settings", "snapshot_voice", "agents_detected" and "snapshot_counts", in that
// order: the body of the analytics schedule's daily snapshot job. Slow (every agent's program is
// started, every chat of every recent project read), so it runs on a thread of its own.
void run_analytics_snapshot(const SnapshotInputs& inputs);

// One round of the quiet-agent watch: each running turn that newly reached 5, 15 or 30 minutes
// without a sign of life is recorded as a "stall" {area "agent", what "quiet", after_ms its quiet
// time, recovered false}.
void report_quiet_agents(platform::TurnRegistry& turns, backend::AnalyticsQueue& analytics,
                         const base::Clock& clock);

// The quiet-agent watch: a round every 60 seconds, the first 60 seconds after its start, until
// this object goes.
class AgentQuietWatch {
 public:
  // All must outlive the watch.
  AgentQuietWatch(platform::TurnRegistry& turns, backend::AnalyticsQueue& analytics, base::Clock& clock,
                  base::Logger& log)
      : m_turns(turns), m_analytics(analytics), m_clock(clock), m_thread(clock, log) {}

  // Starts the watch's thread; nothing when it runs already.
  void agent_quiet_watch();

 private:
  platform::TurnRegistry& m_turns;
  backend::AnalyticsQueue& m_analytics;
  base::Clock& m_clock;
  base::PeriodicThread m_thread;
};

}  // namespace lumo::app
