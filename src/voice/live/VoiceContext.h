// The records one live voice shares with the rest of the program: its context (the four texts that
// never change during the voice's life, and the cells every copy shares), its link (how others
// reach the voice's current connection) and the small records the context's cells hold.
#pragma once

#include "records/JsonValue.h"
#include "voice/audio/VoiceOutbound.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::voice::audio {
struct ReplyAudio;
}

namespace lumo::voice::live {

class MicRoute;
class VoiceHistoryLog;

// A value and the lock that guards it; each shared cell of a voice has its own.
template <class T>
struct LockedCell {
  mutable std::mutex lock;
  T value{};
};

// One line of a voice's conversation: "model" is what the voice itself said, "user" the user's
// words and the program's own notes. The role is one of the two static texts; the text is trimmed
// and never empty.
struct ConversationLine {
  std::string_view role;  // kRoleUser or kRoleModel
  std::string text;

  bool operator==(const ConversationLine&) const = default;
};
inline constexpr std::string_view kRoleUser = "user";
inline constexpr std::string_view kRoleModel = "model";

// One remembered function call of a connection: the socket it arrived on and, once answered on
// that socket, a copy of its answer (a repeated call gets it again).
struct ToolCallRecord {
  std::string id;
  std::uint64_t socket_generation = 0;
  std::optional<records::JsonValue> answer;
};
inline constexpr std::size_t kMaxToolCallRecords = 32;
inline constexpr std::size_t kMaxRecentScreenshots = 3;

// Microphone samples sent, reply samples received, completed turns.
struct VoiceUsageCounters {
  std::atomic<std::uint64_t> mic_samples{0};
  std::atomic<std::uint64_t> reply_samples{0};
  std::atomic<std::uint64_t> turns{0};
};

// The reply measurement: started (start set, the others cleared) when the model is handed a turn
// to answer; times in Unix ms, 0 = not yet.
struct ReplyTiming {
  std::atomic<std::uint64_t> start_ms{0};  // 0: not measuring
  std::atomic<std::uint64_t> first_audio_ms{0};
  std::atomic<std::uint64_t> last_audio_ms{0};
  std::atomic<std::uint64_t> audio_bytes{0};
  std::atomic<std::uint64_t> turns_on_socket{0};
  std::atomic<bool> tool_called{false};

  // Starts the measurement over at `now_ms`: the counters and the flag are cleared first, so a
  // reader that sees the new start never sees the old reply's figures.
  void start_over(std::uint64_t now_ms) {
    first_audio_ms.store(0);
    last_audio_ms.store(0);
    audio_bytes.store(0);
    tool_called.store(false);
    start_ms.store(now_ms);
  }
};

// How much of the user's words buffer is already recorded, and when the latest words arrived
// (0: none pending).
struct HeardState {
  std::size_t taken = 0;
  std::uint64_t last_heard_ms = 0;
};

// The news being relayed, as it was sent to the model, and whether it was sent once more after a
// silent reply.
struct RelayText {
  std::string text;
  bool sent_again = false;
};

// A chat by its project folder and session id.
struct ChatRef {
  std::string folder;
  std::string sid;

  bool operator==(const ChatRef&) const = default;
};

// A screenshot taken during the talk: its position among the conversation lines and its file.
struct VoiceScreenshot {
  std::uint64_t position = 0;
  std::filesystem::path path;
};

// How others reach a voice's current connection. The outbound slot holds the sending end of the
// current connection's queue, or of the lifecycle's park or refresh queue, or nothing while a
// connection is being set up or between one connection's end and the next queue.
struct VoiceLink {
  explicit VoiceLink(audio::ReplyAudio& replies) : reply_queue(replies) {}

  LockedCell<std::optional<OutboundSender>> outbound;
  // Reply audio for the speaker (24 kHz mono floats): the one ring the speaker drains.
  audio::ReplyAudio& reply_queue;
  // The newest session resumption handle.
  LockedCell<std::optional<std::string>> resume_handle;
};

// Queues the message on the link's current queue; dropped when the slot is empty or its queue has
// closed. Never waits.
void post_voice_message(VoiceLink& link, VoiceOutbound message);

// The cells of one voice, shared by every copy of its context: each is an atomic or has its own
// lock, held only for the read or update at hand.
struct VoiceCells {
  VoiceCells(audio::ReplyAudio& replies, MicRoute& route, std::shared_ptr<std::atomic<std::uint64_t>> speech_ms,
             std::shared_ptr<std::atomic<bool>> switched)
      : link(replies), mic_route(route), last_speech_ms(std::move(speech_ms)), mic_switched(std::move(switched)) {}

  VoiceLink link;
  // Note lines of the talk ("Lumo: ...", "User: ...").
  LockedCell<std::vector<std::string>> voice_notes;
  // A list kept for the voice, made empty when the voice opens; nothing reads it yet.
  LockedCell<std::vector<std::string>> kept;
  // The voice is speaking an agent's news; a new chat connection takes and clears it.
  std::atomic<bool> relaying{false};
  // The chat whose news is being relayed.
  LockedCell<std::optional<ChatRef>> relay_chat;
  // Which voice holds the microphone, and the microphone's outbound slot (one for the program).
  MicRoute& mic_route;
  // The live model's function calls of this voice, oldest first, at most kMaxToolCallRecords.
  LockedCell<std::deque<ToolCallRecord>> tool_calls;
  // A chat voice's tool calls of the current user turn ("<name> <arguments as JSON>"), so the
  // same call is refused twice in one turn; emptied when the writer sends an activity start.
  LockedCell<std::vector<std::string>> turn_calls;
  // The user starts a new turn: every call may be made again.
  void new_user_turn() {
    std::lock_guard guard(turn_calls.lock);
    turn_calls.value.clear();
  }
  // Raised for every socket that is set up.
  std::atomic<std::uint64_t> socket_generation{0};
  VoiceUsageCounters usage;
  // The voice's last traffic (Unix ms).
  std::atomic<std::uint64_t> last_activity_ms{0};
  // The voice's own lines, in order of speaking.
  LockedCell<std::vector<ConversationLine>> conversation_lines;
  // A project context waiting to be sent after the voice's next line.
  LockedCell<std::optional<std::string>> pending_context;
  // The voice's recent screenshots (at most kMaxRecentScreenshots, oldest first), saved with its
  // history.
  LockedCell<std::vector<VoiceScreenshot>> screenshots;
  // The writer of a chat voice's history file, made by its first save.
  LockedCell<std::shared_ptr<VoiceHistoryLog>> history_log;
  // Copies of the voice's screenshots for the agent, oldest first: the next request the voice
  // passes to the agent takes them along.
  LockedCell<std::vector<std::string>> pending_screenshots;
  // Shared by every voice of a session: the last time anybody talked or a relay was handed over
  // (Unix ms), and whether a lifecycle replaced a voice's queue after a refresh.
  std::shared_ptr<std::atomic<std::uint64_t>> last_speech_ms;
  std::shared_ptr<std::atomic<bool>> mic_switched;
  std::atomic<bool> claimed_send{false};
  std::atomic<bool> send_claude_called{false};
  std::atomic<std::uint64_t> tool_call_count{0};
  // The user's words were noted for the send check since the last turn end.
  std::atomic<bool> user_spoke{false};
  // A call that sends work to an agent arrived in this turn, and how many such calls arrived.
  std::atomic<bool> send_called{false};
  std::atomic<std::uint64_t> send_calls{0};
  // The voice's spoken text of the current turn.
  LockedCell<std::string> model_text;
  LockedCell<HeardState> heard;
  ReplyTiming reply_timing;
  LockedCell<std::optional<RelayText>> relay_text;
};

// The context every part of a live voice receives. A copy copies the four texts (which never change
// during the voice's life) and shares the cells, so a write through one copy is seen through all.
struct VoiceContext {
  // The chat key: the chat's session id, or kRouterKey for the cross-chat voice.
  std::string key;
  // The chat's project folder.
  std::string folder;
  // The live model's prebuilt voice.
  std::string voice_name;
  // The chat's session id; none for the cross-chat voice.
  std::optional<std::string> sid;
  std::shared_ptr<VoiceCells> cells;

  bool is_chat_voice() const { return sid.has_value(); }
  VoiceLink& link() const { return cells->link; }
};

inline constexpr std::string_view kRouterKey = "router";

}  // namespace lumo::voice::live
