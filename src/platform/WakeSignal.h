// A signal that wakes a thread blocked on a descriptor (a process's end, standard input, a pipe)
// so that its owner can join it: once raised, every wait on it ends at once, for good.
#pragma once

namespace lumo::platform {

// Raised by the owner as it ends; the waits that take it end at once from then on.
class WakeSignal {
 public:
  WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  ~WakeSignal();
  void raise();
  bool raised() const;
  // The descriptor that turns readable once raised; -1 where the system gave none.
  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

}  // namespace lumo::platform
