/*
 * Carries the microphone's gate events to whichever voice holds the microphone. The writer is
 * swapped and used under one lock, which deliver_activity keeps for its whole batch, so a
 * hand-over cannot split a batch between two voices. An open turn is recorded twice, in the
 * caller's hold flag and in the shared activity bit, and both change together here.
 */
#include "voice/audio/MicRoute.h"

#include "base/Base64.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/detail/GateEventView.h"

#include <string_view>

namespace lumo::voice::live {

namespace {

// A send that met a closed queue (the connection's writer has ended) counts as a drop.
bool queue_on(const OutboundSender& writer, VoiceOutbound message) {
  return writer->try_send(std::move(message)) == base::SendResult::Sent;
}

}  // namespace

// The two locks are taken in turn, never nested, so current_voice() can briefly name the new voice
// while messages still reach the old writer.
void MicRoute::set_writer(std::optional<std::string> voice_key, std::optional<OutboundSender> writer) {
  {
    std::lock_guard guard(m_voice_mutex);
    m_current_voice = std::move(voice_key);
  }
  std::lock_guard guard(m_writer_mutex);
  m_writer = std::move(writer);
}

std::optional<std::string> MicRoute::current_voice() const {
  std::lock_guard guard(m_voice_mutex);
  return m_current_voice;
}

void MicRoute::report_close(audio::TurnStats stats, std::string_view reason, std::uint8_t patience) const {
  if (m_report_close) m_report_close(std::move(stats), reason, patience);
}

std::string encode_voice_audio(const std::vector<std::uint8_t>& pcm) {
  return base::base64_encode(std::string_view(reinterpret_cast<const char*>(pcm.data()), pcm.size()));
}

void post_voice_message(MicRoute& route, VoiceOutbound message) {
  std::lock_guard guard(route.m_writer_mutex);
  if (!route.m_writer) return;
  // A closed queue means the connection is gone: the message is dropped without a word.
  (void)queue_on(*route.m_writer, std::move(message));
}

void deliver_activity(std::vector<audio::GateEvent> events, bool barge_in, MicRoute& route,
                      std::atomic<bool>& hold, audio::ReplyAudio& reply_audio, std::uint8_t patience) {
  if (events.empty()) return;
  VoiceActivityFlags& flags = route.m_flags;
  // Both reporters run under this lock: one that called set_writer or post_voice_message would
  // lock the same mutex twice.
  std::lock_guard guard(route.m_writer_mutex);
  if (!route.m_writer) {
    // Nobody hears the microphone: the batch goes, but an activity it ends is still closed.
    std::optional<audio::TurnStats> last_close;
    // With several ends in the batch, only the last one's statistics are kept.
    for (audio::GateEvent& event : events)
      if (audio::detail::is_activity_end(event)) last_close = std::move(event.stats);
    if (!last_close) return;
    // The exchange lets only the caller that finds the turn open report it, so a turn closed
    // elsewhere is not reported again.
    const bool was_open = hold.exchange(false);
    if (was_open) {
      flags.clear_bits(kActivityOpenAtVoice);
      route.report_close(std::move(*last_close), "no_writer", patience);
    }
    return;
  }
  const OutboundSender& writer = *route.m_writer;
  for (audio::GateEvent& event : events) {
    VoiceOutbound message;
    if (audio::detail::is_activity_start(event)) {
      hold.store(true);
      flags.set_bits(kActivityOpenAtVoice);
      if (barge_in) audio::empty_reply_audio(reply_audio);
      if (route.m_report_start) route.m_report_start(barge_in);
      message = VoiceOutbound::activity_start();
    } else if (audio::detail::is_activity_end(event)) {
      hold.store(false);
      flags.clear_bits(kActivityOpenAtVoice);
      route.report_close(std::move(event.stats), "pause", patience);
      message = VoiceOutbound::activity_end();
    } else {
      message = VoiceOutbound::audio(encode_voice_audio(event.pcm));
    }
    // A failed send does not stop the loop or undo the flags and reports above: start, audio and
    // end on a closed queue add 3.
    if (!queue_on(writer, std::move(message))) flags.gate_events_closed.fetch_add(1);
  }
}

}  // namespace lumo::voice::live
