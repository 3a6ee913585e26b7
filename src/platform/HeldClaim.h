// The claim a turn's code holds while it works in a chat. A turn that ends normally takes the
// claim out and finishes it itself; a claim dropped unfinished (the work was abandoned) is still
// finished, without taking the queue, and its follow-up gets the outcome on a thread of its own,
// which the owner of the follow-up's threads waits for.
#pragma once

#include "base/Log.h"
#include "base/Thread.h"
#include "platform/RunningTurn.h"
#include "platform/TurnClaims.h"

#include <functional>
#include <optional>

namespace lumo::platform {

class HeldClaim {
 public:
  using FollowUp = std::function<void(TurnEnd)>;

  // The claims and the log must outlive the held claim.
  HeldClaim(TurnClaims& claims, TurnClaim claim, base::Logger& log) : HeldClaim(claims, std::move(claim), log, nullptr, {}) {}
  // With a follow-up for abandoned work, run on one of `follow_ups`; what the follow-up reaches
  // must outlive those threads.
  HeldClaim(TurnClaims& claims, TurnClaim claim, base::Logger& log, base::WorkerThreads& follow_ups,
            FollowUp follow_up)
      : HeldClaim(claims, std::move(claim), log, &follow_ups, std::move(follow_up)) {}
  HeldClaim(HeldClaim&& other) noexcept;
  HeldClaim& operator=(HeldClaim&&) = delete;
  HeldClaim(const HeldClaim&) = delete;
  ~HeldClaim() { release_turn_claim(*this); }

  // Takes the claim out, for the turn's code to finish it; afterwards dropping does nothing.
  std::optional<TurnClaim> take() { return std::exchange(m_claim, std::nullopt); }
  const std::optional<TurnClaim>& claim() const { return m_claim; }

  // Finishes a claim still held with take-queue false; the follow-up, when there is one, runs
  // on a thread named "lumo-abandoned-turn" of the follow-ups' threads, which the caller does not
  // wait for.
  friend void release_turn_claim(HeldClaim& held);

 private:
  HeldClaim(TurnClaims& claims, TurnClaim claim, base::Logger& log, base::WorkerThreads* follow_ups,
            FollowUp follow_up)
      : m_claims(&claims),
        m_log(&log),
        m_follow_ups(follow_ups),
        m_claim(std::move(claim)),
        m_follow_up(std::move(follow_up)) {}

  TurnClaims* m_claims;
  base::Logger* m_log;
  base::WorkerThreads* m_follow_ups;
  std::optional<TurnClaim> m_claim;
  FollowUp m_follow_up;
};

}  // namespace lumo::platform
