// The program's side of every live voice connection: each call a connection makes of the rest of
// the voice (the set-up and history messages, the writer, the reading of the model's messages and
// their handling, the records of the talk, the token, the reports) goes to the one function that
// does it, over the program's shared parts.
#pragma once

#include "records/JsonValue.h"
#include "voice/live/ConversationRecords.h"
#include "voice/tools/EventHandling.h"
#include "voice/live/ServerMessages.h"
#include "voice/live/VoiceConnection.h"

#include <atomic>
#include <memory>

namespace lumo::backend {
class AnalyticsQueue;
class ServerClient;
}  // namespace lumo::backend
namespace lumo::platform {
class DataFolder;
class RequestQueue;
class TurnRegistry;
}  // namespace lumo::platform
namespace lumo::store {
class EventSink;
}
namespace lumo::turn {
class ActiveChat;
class AskState;
class ReviewState;
}  // namespace lumo::turn
namespace lumo::voice {
class VoiceDiagnostics;
}
namespace lumo::voice::delivery {
class SendCheckRecord;
struct SendCheckParts;
}  // namespace lumo::voice::delivery
namespace lumo::workspace {
class SetupTable;
}
namespace lumo::voice::audio {
struct PlaybackStats;
}

namespace lumo::voice::live {

struct GeminiSession;
struct VoiceActivityFlags;
class OfflineVoice;
class ToolCallStarts;
class VoiceToolDispatch;

// What the connections share for the program's life.
struct VoiceNeighbourParts {
  const platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;
  GeminiSession& session;
  // The client of Lumo's server: the token and the "sendcheck" call.
  backend::ServerClient& server;
  backend::AnalyticsQueue& analytics;
  VoiceDiagnostics& diag;
  // The speaker's playback counters, and its mark while it cannot be opened.
  audio::PlaybackStats& playback;
  const std::atomic<bool>& speaker_failed;
  const VoiceActivityFlags& activity;
  OfflineVoice& offline;
  // When each tool call arrived; the tool answers take them out.
  ToolCallStarts& tool_call_started;
  store::EventSink& windows;
  platform::TurnRegistry& turns;
};

// The chats' side, made after the voice's parts: the windows' active chat, the question cards and
// the Review window, the runner of the model's tool calls, and the chats' queues and workspace
// set-ups (which the send check reports).
struct VoiceTurnSide {
  turn::ActiveChat& active_chat;
  const turn::ReviewState& review;
  const turn::AskState& cards;
  VoiceToolDispatch& tools;
  const platform::RequestQueue& queue;
  const workspace::SetupTable& setups;
};

class VoiceConnectionNeighbours final : public ConnectionAccount,
                                        public SessionMessages,
                                        public ConversationMemory,
                                        public PendingWork,
                                        public ConnectionReports,
                                        private LiveEventNeighbours {
 public:
  explicit VoiceConnectionNeighbours(VoiceNeighbourParts parts);
  ~VoiceConnectionNeighbours();

  // Every group a connection calls, all this object.
  ConnectionNeighbours connection_neighbours() { return {*this, *this, *this, *this, *this}; }

  // Connects the chats' side; the model's events are acted on once it is there (before, a voice
  // cannot have started: the commands that start one come after it). Call once.
  void attach_turns(const VoiceTurnSide& side);

  // Records a text the program itself sent the model (a context note, a news text) as the user's
  // line of the talk; the writer and the lifecycle of a parked voice call it.
  void note_sent_client_text(const VoiceContext& context, const VoiceOutbound& message);

  // ConnectionAccount.
  std::expected<std::string, backend::BackendError> get_access_token(bool force) override;

  // SessionMessages.
  nlohmann::ordered_json live_setup_message(std::string_view system_instruction, std::string_view voice_name,
                                            bool cross_chat, std::string_view modality,
                                            const nlohmann::ordered_json& resumption,
                                            const std::vector<std::string>& language_codes) override;
  void upgrade_setup_to_live_38(nlohmann::ordered_json& setup) override;
  void voice_writer_task(VoiceContext context, std::shared_ptr<LiveSocketWriter> socket, OutboundSender queue,
                         ReplyDeadline reply_deadline) override;
  LiveEvents parse_live_server_message(const VoiceContext& context, std::string_view bytes, std::string& user_words,
                                       std::string& reply_words) override;
  std::pair<bool, std::uint64_t> handle_live_session_event(const VoiceContext& context, LiveEvents events) override;
  void report_voice_offline_time() override;

  // ConversationMemory.
  bool voice_mega_on() override;
  std::string start_of_day_note() override;
  std::vector<ConversationLine> chat_memory_context(const VoiceContext& context) override;
  std::optional<nlohmann::ordered_json> conversation_so_far(const std::vector<ConversationLine>& lines,
                                                            std::size_t own_lines,
                                                            const std::vector<VoiceImage>& images) override;
  std::optional<VoiceImage> screenshot_image(const VoiceContext& context, const VoiceScreenshot& shot) override;
  std::optional<std::tuple<nlohmann::ordered_json, std::size_t, std::size_t>> history_as_client_content(
      nlohmann::ordered_json message, std::size_t budget, bool keep_images) override;
  LiveEvents flush_heard_words(const VoiceContext& context, std::string& user_words, std::uint64_t now_ms) override;
  void record_user_turn_end(const VoiceContext& context, std::string& user_words, std::string& reply_words,
                            LiveEvents& events) override;

  // PendingWork.
  bool relay_pending_for(std::string_view key) override;
  bool ask_or_review_pending() override;

  // ConnectionReports.
  void voice_diag_event(std::string_view name, const nlohmann::ordered_json& fields) override;
  std::uint64_t gate_events_closed() override;

 private:
  // The event handling's neighbours.
  void record_conversation_line(const VoiceContext& context, std::string_view role, std::string_view text) override;
  void run_send_check(VoiceContext context, std::uint64_t send_calls, std::string user_words,
                      std::string reply) override;
  // The server's "sendcheck" call, waited for: its answer, or none (skipped or failed).
  std::optional<records::JsonValue> send_check_call(records::JsonValue body);

  VoiceNeighbourParts m_parts;
  // The send check's notes, stamped with the clock's time.
  struct TimedSendCheckNotes final : SendCheckNotes {
    TimedSendCheckNotes(delivery::SendCheckRecord& record, base::Clock& clock) : record(record), clock(clock) {}
    void send_check_note(std::string_view sid, std::string_view kind, std::string_view text) override;
    delivery::SendCheckRecord& record;
    base::Clock& clock;
  } m_send_check_notes;
  RecordParts m_records;
  LiveReadParts m_read;
  std::unique_ptr<LiveEventParts> m_events;
  // The send check's server and voice sides (VoiceConnectionNeighbours.cpp).
  class SendCheckSides;
  std::unique_ptr<SendCheckSides> m_send_check_sides;
  std::unique_ptr<delivery::SendCheckParts> m_send_check;
  std::atomic<LiveEventParts*> m_events_ready{nullptr};
  std::atomic<const turn::AskState*> m_cards{nullptr};
  std::atomic<const turn::ReviewState*> m_review{nullptr};
};

}  // namespace lumo::voice::live
