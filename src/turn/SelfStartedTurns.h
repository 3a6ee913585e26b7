// The turns a chat's kept Claude Code process begins by itself (a background command it started
// has finished and the agent goes on): each is followed on a thread of its own, as a turn of the
// chat that is recorded, shown and ended like a sent request (on_agent_self_started_turn).
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace lumo::turn {

class TurnRunner;

class SelfStartedTurns {
 public:
  // The runner's agents' side tells whether a chat still has a kept process. The runner must
  // outlive this.
  explicit SelfStartedTurns(TurnRunner& runner) : m_runner(runner) {}
  // Waits for the turns still followed.
  ~SelfStartedTurns() { join(); }
  SelfStartedTurns(const SelfStartedTurns&) = delete;
  SelfStartedTurns& operator=(const SelfStartedTurns&) = delete;

  // Follows the turn the chat's kept process began, on a new thread; returns at once. Nothing
  // starts once join() has begun.
  void start(std::string folder, std::string sid);
  // Waits until every turn started so far has ended; later starts are refused.
  void join();

 private:
  struct Follower {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  TurnRunner& m_runner;
  std::mutex m_mutex;
  bool m_closed = false;
  std::list<Follower> m_followers;
};

}  // namespace lumo::turn
