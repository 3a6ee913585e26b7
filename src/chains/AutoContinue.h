// The automatic continuation of a chat once its agent's usage limit has reset: the waiting plans
// of "resume.json" (kept by the store), the thread that wakes every 15 seconds and continues the
// plans that have come due, each as an ordinary turn of the chat on a thread of its own, and the
// attempt number that a continued turn takes when it starts, so that a chat is continued at most
// three times in a row.
#pragma once

#include "base/Clock.h"
#include "base/Forward.h"
#include "base/PeriodicThread.h"
#include "base/Thread.h"
#include "chains/LoopScheduler.h"
#include "chains/LoopTurns.h"
#include "platform/Forward.h"
#include "records/AutoResumes.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {
class EventSink;
}

namespace lumo::chains {

inline constexpr std::chrono::seconds kAutoContinueTick{15};
inline constexpr std::uint64_t kPlanDueAfterMs = 60'000;      // a minute's grace past the reset
inline constexpr std::uint64_t kPlanStaleAfterMs = 43'200'000;  // 12 hours
inline constexpr std::uint64_t kAccountCooldownMs = 30'000;
inline constexpr std::uint32_t kAutoContinueMax = 3;
inline constexpr std::string_view kContinueRequest = "Your usage limit has reset — check where you got to and continue.";

// What the continuations reach; the events and analytics are optional.
using AutoContinueServices = LoopServices;

// {"kind": "limit_wait", "text", "at", "harness"}.
nlohmann::ordered_json limit_wait_event(std::string_view display_name, std::string_view agent, std::uint64_t at);
// {"kind": "resumed", "text"}.
nlohmann::ordered_json resumed_event(std::string_view display_name);

// The plans a pass works on, in order: due ones (a minute past the reset) oldest first, stale
// ones (more than 12 hours past) marked so; of one agent account only the first fresh plan, and
// none while the account's last continuation is under 30 seconds old.
struct PlanToHandle {
  records::Plan plan;
  bool stale = false;
  bool operator==(const PlanToHandle&) const = default;
};
std::vector<PlanToHandle> select_plans_to_handle(std::vector<records::Plan> plans, std::uint64_t now,
                                                 const std::map<std::string, std::uint64_t>& cooldown);

class AutoContinue {
 public:
  // Both must outlive this.
  AutoContinue(AutoContinueServices services, LoopTurns& turns)
      : m_services(services), m_turns(turns), m_passes(services.clock, services.log) {}
  AutoContinue(const AutoContinue&) = delete;
  AutoContinue& operator=(const AutoContinue&) = delete;
  ~AutoContinue() { stop(); }

  // Starts the thread; its first pass comes one tick after the start.
  void start();
  // Ends the thread at its next wake-up and waits for the continuations it started.
  void stop();

  // One pass of the thread.
  void auto_resume_pass();

  // Takes the chat's plan (anything sent to the chat cancels its continuation) and its attempt
  // number: n for the n-th automatic continuation in a row, 0 otherwise. The turn runner calls
  // it as every agent turn starts.
  std::uint32_t take_auto_continue_attempt(std::string_view sid);
  // The setting `auto_continue_limit`: on unless it holds false.
  bool auto_continue_limit_setting() const;
  // The plan a turn makes when it hit the limit with a known reset time (`tries` its attempt
  // number); none at or past the third continuation in a row. Gives the chat's "limit_wait" event
  // (compact JSON) when the plan was saved, none when it was not.
  std::optional<std::string> save_plan(records::Plan plan);
  // Continues the chat now on a thread of its own, as attempt `tries` + 1. Its callers check
  // that the chat is free.
  void launch_auto_continue(const records::Plan& plan);

 private:
  void auto_continue_turn(const records::Plan& plan);
  void take_plan(std::string_view sid);

  AutoContinueServices m_services;
  LoopTurns& m_turns;
  std::mutex m_attempts_mutex;
  std::map<std::string, std::uint32_t, std::less<>> m_attempts;
  // The thread's own: when each agent account ("<agent>:<account>") was last continued.
  std::map<std::string, std::uint64_t> m_cooldown;
  base::PeriodicThread m_passes;
  base::WorkerThreads m_workers;
};

}  // namespace lumo::chains
