#include "platform/HeldClaim.h"

#include <memory>

namespace lumo::platform {

HeldClaim::HeldClaim(HeldClaim&& other) noexcept
    : m_claims(other.m_claims),
      m_log(other.m_log),
      m_follow_ups(other.m_follow_ups),
      m_claim(std::exchange(other.m_claim, std::nullopt)),
      m_follow_up(std::move(other.m_follow_up)) {}

void release_turn_claim(HeldClaim& held) {
  std::optional<TurnClaim> claim = held.take();
  if (!claim) return;
  TurnEnd end = held.m_claims->end_running_turn(std::move(*claim), TakeQueue::No);
  if (!held.m_follow_up || !held.m_follow_ups) return;
  // std::function needs a copyable body: the outcome is shared with it.
  auto outcome = std::make_shared<TurnEnd>(std::move(end));
  if (!held.m_follow_ups->start(
          "lumo-abandoned-turn",
          [follow_up = std::move(held.m_follow_up), outcome] { follow_up(std::move(*outcome)); }, *held.m_log))
    held.m_log->line("[lumo] no thread for an abandoned turn's follow-up");
}

}  // namespace lumo::platform
