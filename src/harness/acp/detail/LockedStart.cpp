/*
 * Recognises an agent start that failed on a locked database and makes the next attempt. The check
 * weighs which harness ran, whether it had said anything and what its error says. The restart
 * closes the ended connection, logs the reason, sits out a pause that a stop or a quit cuts short,
 * and opens a new connection. Neither function counts attempts, so the limit on starts is the
 * caller's to keep.
 */
#include "harness/acp/detail/LockedStart.h"

#include "base/QuitFlag.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>

namespace lumo::harness::acp::detail {

namespace {

// Waits `pause`; false, at once, when `stop` (when given) is given or Lumo quits meanwhile.
bool pause_unless_stopped(base::Clock& clock, StopFlag* stop, std::chrono::milliseconds pause) {
  struct Waker {
    std::mutex mutex;
    std::condition_variable woken;
  };
  // Shared with the wake: a stop given as the pause ends may still call it after the pause.
  auto waker = std::make_shared<Waker>();
  if (stop)
    stop->set_wake([waker] {
      // Taken so that a stop can't land between the loop's look at `stop` and its wait, where the
      // notification would be lost.
      std::lock_guard lock(waker->mutex);
      waker->woken.notify_all();
    });
  const base::MonoTime until = clock.mono_now() + pause;
  bool stopped = false;
  {
    std::unique_lock lock(waker->mutex);
    for (;;) {
      // A stop seen in the same look as the end of the pause wins, and the result is false.
      stopped = (stop && stop->pending()) || base::quitting();
      const base::MonoTime now = clock.mono_now();
      if (stopped || now >= until) break;
      // Looked at again at least as often as the quit is.
      (void)clock.wait_until(waker->woken, lock, std::min(until, now + base::kQuitLook));
    }
  }
  if (stop) stop->set_wake({});
  return !stopped;
}

}  // namespace

bool ended_on_a_locked_database(records::HarnessId harness, const Connection& connection,
                                const std::optional<AcpError>& error) {
  // `text()` joins the message and the data, so the phrase is found even when the message is just
  // "Internal error" and the detail sits in the data.
  return harness == records::HarnessId::OpenCode && error && !connection.heard_from_agent() &&
         error->text().find("database is locked") != std::string::npos;
}

std::shared_ptr<Connection> start_again_after_a_pause(Connection& ended, const AgentProcess& process,
                                                      Handlers& handlers, const AcpServices& services,
                                                      base::Runtime& runtime, records::HarnessId harness,
                                                      const platform::EnvPairs& env, StopFlag* stop) {
  ended.close();
  services.log.line(
      "[lumo] OpenCode ended at its start, its database locked by another OpenCode process: starting it "
      "again");
  if (!pause_unless_stopped(services.clock, stop, kLockedDatabasePause)) return nullptr;
  // Holds the plain `stop` pointer, so the flag must stay alive for as long as this can be called.
  const auto give_up = [stop] { return (stop && stop->pending()) || base::quitting(); };
  return Connection::open(process, handlers,
                          Connection::Options{.clock = services.clock,
                                              .log = services.log,
                                              .runtime = runtime,
                                              .held_until_first_message = hold_agent_start(
                                                  services.first_starts, harness, env, give_up)});
}

}  // namespace lumo::harness::acp::detail
