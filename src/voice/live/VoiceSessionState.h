// The managed state of the live voices: the open voices, the news waiting to be spoken, the news
// turn in progress and the handles one voice session shares, made when its first voice starts.
#pragma once

#include "platform/DroppedSpeech.h"
#include "voice/live/SendCheckRecord.h"
#include "voice/live/SpokenRequests.h"
#include "voice/live/VoiceContext.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumo::voice::live {

using platform::RelayKind;

// News waiting to be spoken.
struct PendingRelay {
  std::optional<std::uint64_t> request_id;
  // The voice to speak it: a chat's session id, or kRouterKey.
  std::string key;
  // Trimmed, never empty.
  std::string text;
  // The chat the news is about.
  std::optional<ChatRef> about;
  // Unix ms: when it was queued plus the delay its producer asked for.
  std::uint64_t ready_at = 0;
  RelayKind kind = RelayKind::Reply;
};

// The news turn in progress: another chat's voice holds the microphone to tell its news.
struct NewsTurn {
  // The chat key of the voice that has the turn.
  std::string key;
  // The session id of the chat that was active when the turn began.
  std::string back_to;
  // The turn's chat's workspace label and its full label.
  std::string chat;
  std::string label;
  std::uint64_t last_activity_ms = 0;
  std::uint64_t started_ms = 0;
  // The user was heard at some tick of the turn.
  bool replied = false;
};

// One open voice: its context, its stop flag and the prebuilt voice it speaks with.
struct VoiceEntry {
  VoiceContext context;
  std::shared_ptr<std::atomic<bool>> stop;
  std::string voice_name;
};

// What one voice session shares, made when its first voice starts; present while it runs.
struct VoiceHandles {
  std::shared_ptr<std::atomic<bool>> voice_session_stop;
  MicRoute& mic_route;
  audio::ReplyAudio& reply_queue;
  // Set while the user is speaking into a voice (kept by the microphone side; the floor reads it).
  std::shared_ptr<std::atomic<bool>> user_speaking;
  std::shared_ptr<std::atomic<std::uint64_t>> last_speech_ms;
  std::shared_ptr<std::atomic<bool>> mic_switched;
};

struct GeminiSession {
  // The open voices, one per chat key; the number of entries is the number of open voices.
  LockedCell<std::vector<VoiceEntry>> voices;
  // News waiting to be spoken, in queue order.
  LockedCell<std::vector<PendingRelay>> pending_relays;
  // When a relay of a kind was last handed to a chat's voice (Unix ms); never pruned.
  LockedCell<std::map<std::pair<std::string, RelayKind>, std::uint64_t>> relay_spoken_at;
  LockedCell<std::optional<NewsTurn>> open_news_turn;
  LockedCell<std::optional<VoiceHandles>> handles;
  // The requests by voice handed to a chat whose turn has not ended yet.
  InflightVoiceRequests inflight_requests;
  // What each chat's voice talk said and sent in the last six hours, for the send check.
  delivery::SendCheckRecord send_check;
  // Set by a voice's lifecycle when the backend refuses a voice; taken by the next voice start.
  std::atomic<bool> voice_refused{false};
};

}  // namespace lumo::voice::live
