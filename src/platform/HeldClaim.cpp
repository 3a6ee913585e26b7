#include "platform/HeldClaim.h"

#include "base/Thread.h"

#include <fmt/format.h>

#include <system_error>

namespace lumo::platform {

HeldClaim::HeldClaim(HeldClaim&& other) noexcept
    : m_claims(other.m_claims),
      m_log(other.m_log),
      m_claim(std::exchange(other.m_claim, std::nullopt)),
      m_follow_up(std::move(other.m_follow_up)) {}

void release_turn_claim(HeldClaim& held) {
  std::optional<TurnClaim> claim = held.take();
  if (!claim) return;
  TurnEnd end = held.m_claims->end_running_turn(std::move(*claim), TakeQueue::No);
  if (!held.m_follow_up) return;
  try {
    base::spawn_named(
        "lumo-abandoned-turn",
        [follow_up = std::move(held.m_follow_up), end = std::move(end)]() mutable { follow_up(std::move(end)); },
        *held.m_log)
        .detach();
  } catch (const std::system_error& error) {
    held.m_log->line(fmt::format("[lumo] no thread for an abandoned turn's follow-up: {}", error.what()));
  }
}

}  // namespace lumo::platform
