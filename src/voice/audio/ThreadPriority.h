// Real-time scheduling for the audio threads, asked by each thread for itself.
#pragma once

namespace lumo::voice::audio {

class ThreadPriority {
 public:
  virtual ~ThreadPriority() = default;
  // Asks the platform to run the calling thread at real-time priority; true when granted.
  virtual bool raise_priority() = 0;
};

// Threads that stay at normal priority.
class NoThreadPriority final : public ThreadPriority {
 public:
  bool raise_priority() override { return false; }
};

}  // namespace lumo::voice::audio
