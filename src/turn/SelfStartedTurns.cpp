/*
 * Runs each self-started turn on its own thread and keeps the thread with a flag that tells when
 * it ended. start() clears out ended threads, and join() closes the list for good before waiting.
 */
#include "turn/SelfStartedTurns.h"

#include "base/Thread.h"
#include "turn/ChatRelay.h"
#include "turn/TurnRunner.h"

namespace lumo::turn {

void SelfStartedTurns::start(std::string folder, std::string sid) {
  std::lock_guard guard(m_mutex);
  if (m_closed) return;
  // The turns that ended are joined here, so the list holds only those still running.
  for (auto it = m_followers.begin(); it != m_followers.end();) {
    // The flag is the thread's last step, so joining here hardly waits although the mutex is held.
    if (it->done->load()) {
      it->thread.join();
      it = m_followers.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread = base::spawn_named(
      "lumo-self-turn",
      [this, done, folder = std::move(folder), sid = std::move(sid)] {
        on_agent_self_started_turn(m_runner, folder, sid);
        done->store(true);
      },
      m_runner.services().log);
  m_followers.push_back(Follower{std::move(thread), std::move(done)});
}

void SelfStartedTurns::join() {
  std::list<Follower> followers;
  {
    std::lock_guard guard(m_mutex);
    m_closed = true;
    // Swapped out so the waiting happens without the mutex: a start() arriving meanwhile returns
    // at once.
    followers.swap(m_followers);
  }
  for (Follower& follower : followers)
    if (follower.thread.joinable()) follower.thread.join();
}

}  // namespace lumo::turn
