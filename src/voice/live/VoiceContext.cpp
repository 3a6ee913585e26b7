#include "voice/live/VoiceContext.h"

namespace lumo::voice::live {

void post_voice_message(VoiceLink& link, VoiceOutbound message) {
  std::lock_guard lock(link.outbound.lock);
  if (!link.outbound.value) return;
  // A closed queue drops the message: its connection has ended.
  (void)(*link.outbound.value)->try_send(std::move(message));
}

}  // namespace lumo::voice::live
