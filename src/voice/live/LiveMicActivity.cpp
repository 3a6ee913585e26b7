/*
 * Hands the microphone pipeline's calls on to the talk slot, the microphone's route and the turn's
 * statistics; the slot holds the finished turns that wait to be sent.
 */
#include "voice/live/LiveMicActivity.h"

#include "voice/audio/TalkSlot.h"
#include "voice/audio/GateRecords.h"
#include "voice/audio/MicRoute.h"

namespace lumo::voice::live {

bool LiveMicActivity::deliver_next_activity() {
  std::optional<TalkRelease> release = m_slot.take_release_to_flush();
  if (!release) return false;
  // The epoch is cleared before the events go out, and only once a release was taken; when none
  // waits it keeps its value.
  m_epoch.press_epoch.store(0);
  deliver_activity(std::move(release->events), false, m_route, m_hold, m_reply_audio, m_patience.load());
  return true;
}

void LiveMicActivity::post_activity_end() { post_voice_message(m_route, VoiceOutbound::activity_end()); }

void LiveMicActivity::close_gate_stats(std::string_view reason, std::uint8_t patience) {
  audio::close_gate_stats(*m_stats, reason, patience, m_records);
}

bool LiveMicActivity::activity_events_pending() { return m_slot.talk_release_pending(); }

bool LiveMicActivity::activity_queue_empty() { return !m_slot.has_pending_releases(); }

bool LiveMicActivity::talk_slot_empty() { return m_slot.state() == TalkSlotState::Idle; }

}  // namespace lumo::voice::live
