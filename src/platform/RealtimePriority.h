// Real-time scheduling for an audio thread: the calling thread asks once, and the answer says
// whether it was granted and how, so that the caller can log either way. A refused request leaves
// the thread at normal priority.
#pragma once

#include <string>

namespace lumo::platform {

struct RealtimeGrant {
  bool granted = false;
  // How it was granted ("SCHED_FIFO 10", "rtkit 10") or why not, for the caller's log line.
  std::string detail;
};

// Asks for SCHED_FIFO at a modest priority for the calling thread (reset in forked children), and
// when the system refuses that, asks rtkit (the desktop's real-time broker) over the system bus.
RealtimeGrant request_realtime_priority();

}  // namespace lumo::platform
