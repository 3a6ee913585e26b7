// The signal set-up of a child that starts in its parent's memory (a clone that shares it until
// the child runs its program, as the C library's spawn starts one): the child may make only system
// calls, on no state of the C library's, so these speak to the kernel directly. Header only, for
// the platform's process start and the tests' own runner of tools alike.
#pragma once

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace lumo::platform::detail {

// A signal's action as the kernel's rt_sigaction reads and sets it (all zero: the default). It
// has no constructor for the child's code to call.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};
constexpr unsigned long kKernelSigsetSize = (NSIG - 1) / 8;

// Puts every signal the parent handles back at its default action, so that no handler of the
// parent's runs in the child, and with `interrupts_too` also interrupts, terminations and broken
// pipes, which then act as usual whatever the parent did with them. Compiled without the
// sanitizers' checks, whose bookkeeping belongs to the parent's waiting thread.
[[gnu::no_sanitize("address", "undefined", "thread")]] inline void default_handled_signals_in_child(
    bool interrupts_too) {
  for (int sig = 1; sig < NSIG; ++sig) {
    KernelSigaction old{};
    if (::syscall(SYS_rt_sigaction, sig, nullptr, &old, kKernelSigsetSize) != 0) continue;
    const bool handled = (old.flags & SA_SIGINFO) || (old.handler != SIG_DFL && old.handler != SIG_IGN);
    if (handled || (interrupts_too && (sig == SIGINT || sig == SIGTERM || sig == SIGPIPE))) {
      KernelSigaction dfl{};
      ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, kKernelSigsetSize);
    }
  }
}

}  // namespace lumo::platform::detail
