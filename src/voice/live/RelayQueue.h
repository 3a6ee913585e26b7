// The producer side of the news the voices speak later: queueing a relay for a chat's voice (or
// the cross-chat voice), forgetting the relays of a stopped turn, dropping them all when the voice
// is switched off, and the two list routines the floor control uses on what it takes out.
#pragma once

#include "voice/live/VoiceSessionState.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {
class Clock;
}
namespace lumo::platform {
class DataFolder;
class TurnRegistry;
}  // namespace lumo::platform

namespace lumo::voice::live {

// Where a relay that will not be spoken is reported (its log line and analytics), with the
// reason word.
class SpeechDrops {
 public:
  virtual ~SpeechDrops() = default;
  virtual void report_speech_dropped(const PendingRelay& relay, std::uint64_t now_ms, std::string_view why) = 0;
};
class NoSpeechDrops final : public SpeechDrops {
 public:
  void report_speech_dropped(const PendingRelay&, std::uint64_t, std::string_view) override {}
};

// Brings up the voices that should be open (once, on a thread of its own, not waited for).
class VoiceReconciler {
 public:
  virtual ~VoiceReconciler() = default;
  virtual void spawn_reconcile_voices() = 0;
};
class NoVoiceReconciler final : public VoiceReconciler {
 public:
  void spawn_reconcile_voices() override {}
};

// All must outlive the relays.
struct RelayQueueParts {
  GeminiSession& session;
  // Whether a turn was stopped, so its late result is not spoken.
  const platform::TurnRegistry& turns;
  base::Clock& clock;
  SpeechDrops& drops;
  VoiceReconciler& voices;
};

class VoiceRelays {
 public:
  explicit VoiceRelays(RelayQueueParts parts) : m_parts(std::move(parts)) {}

  GeminiSession& session() const { return m_parts.session; }

  // Queues `text` (trimmed) for the voice of `key`; without a key, for the voice that holds the
  // microphone, else the cross-chat voice. A blank text is dropped silently; with no voice
  // session running the relay is reported dropped ("voice_off"); a relay of a stopped turn is
  // dropped silently. A relay for a chat that has no open voice brings the voices up.
  void queue_voice_relay(std::optional<std::string> key, RelayKind kind, std::string_view text,
                         std::uint64_t delay_ms, std::optional<ChatRef> about,
                         std::optional<std::uint64_t> request_id);
  // Removes every relay of that request (turn), keeping the others' order.
  void forget_voice_request(std::uint64_t request_id);
  // Takes every relay out, reporting each dropped ("voice_off").
  void stop_voice_for_chat();

 private:
  RelayQueueParts m_parts;
};

// The first relay with its text made of all the relays' texts, each trimmed, one a line. `relays`
// must hold at least one.
PendingRelay merge_relays(std::span<const PendingRelay> relays);

// The relays taken out of the list split by whether their chat is gone, in their order: a relay
// for the cross-chat voice, for an open voice's key, or for a chat the store still finds is kept.
struct SplitRelays {
  std::vector<PendingRelay> gone;
  std::vector<PendingRelay> kept;
};
SplitRelays split_gone_relays(std::vector<PendingRelay> relays, std::span<const std::string> voice_keys,
                              const platform::DataFolder& data);

}  // namespace lumo::voice::live
