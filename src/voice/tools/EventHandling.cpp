#include "voice/tools/EventHandling.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Regex.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/TurnRegistry.h"
#include "platform/VoiceLog.h"
#include "store/ChatSetters.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "turn/ChatRelay.h"
#include "turn/ChatVoiceContext.h"
#include "turn/ReviewState.h"
#include "turn/TurnNeighbours.h"
#include "voice/logs/VoicePaceFile.h"
#include "voice/tools/SendCheckRules.h"
#include "voice/live/VoiceSessionState.h"
#include "voice/live/ToolAnswers.h"
#include "voice/tools/ToolDispatch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

// The voice's words that claim a request went to an agent; compiled once, on first use.
constexpr std::string_view kSendClaimPattern =
    R"re((?i)(sending|\bsent\b|i'll have|i'm having|asking (claude|the agent)|passing|passed (that|it) along|on it\b|working on|deploying|kar raha|kar rahi|kar diya|bhej|അയക്ക|അയച്ച|പറഞ്ഞിട്ടുണ്ട്|ചെയ്യിപ്പിക്ക|சொல்ல))re";

const base::Regex* send_claim_pattern() {
  static const std::optional<base::Regex> pattern = [] {
    auto compiled = base::Regex::compile(kSendClaimPattern);
    return compiled ? std::optional<base::Regex>(std::move(*compiled)) : std::nullopt;
  }();
  return pattern ? &*pattern : nullptr;
}

// The settings the handling decides by, read afresh for each message, once, when one of its events
// needs them.
struct VoiceModes {
  turn::CrossChatVoice cross;
  bool send_check = true;

  static VoiceModes read(const platform::DataFolder& data) {
    const platform::Settings settings = platform::read_settings(data);
    return VoiceModes{turn::CrossChatVoice::from_settings(settings), settings.voice_send_check};
  }
  // The one voice of several chats speaks for them all: its lines go to the voice log only.
  bool speaks_for_all() const { return cross.super_on() || cross.mega; }
  // A chat's own voice, with no cross-chat mode on.
  bool plain_chat_voice(const VoiceContext& context) const {
    return context.sid && !cross.mega && !cross.super_plus && !cross.super_on() && !cross.any();
  }
};

void emit_to_windows(const LiveEventParts& app, std::string_view event, const Json& payload) {
  app.windows.broadcast(event, base::compact_json(payload));
}

void log_voice_line(const LiveEventParts& app, std::string_view role, std::string_view text,
                    const std::optional<std::string>& target, const std::optional<Json>& link) {
  if (auto entry = platform::append_voice_log(app.data, role, text, target, link))
    emit_to_windows(app, kVoiceLogEvent, *entry);
}

// The settings of one message's handling, read at the first event that asks for them.
class MessageModes {
 public:
  explicit MessageModes(const platform::DataFolder& data) : m_data(data) {}
  const VoiceModes& get() {
    if (!m_modes) m_modes = VoiceModes::read(m_data);
    return *m_modes;
  }

 private:
  const platform::DataFolder& m_data;
  std::optional<VoiceModes> m_modes;
};

void on_chat_line(const LiveEventParts& app, const VoiceContext& context, const VoiceModes& modes,
                  std::string_view who, std::string text) {
  // A plain chat voice with the send check on is covered by the check after the turn.
  if (who == "agent" && !(modes.plain_chat_voice(context) && modes.send_check) && claims_send(text))
    context.cells->claimed_send.store(true);
  // Every line said is kept in the voice log, whichever voice said or heard it.
  log_voice_line(app, who == "agent" ? "lumo" : "user", text, std::nullopt, std::nullopt);
  // The one voice of several chats: its lines are the voice log's only.
  if (modes.speaks_for_all()) return;
  const std::optional<std::string> sid = context.sid ? context.sid : app.active_chat.active_chat_id();
  if (sid && app.turns.running_turn_with_attached(*sid, who, text)) {
    if (who == "user") store::note_session_last_sent(app.data, context.folder, *sid, app.clock.now_unix_ms());
    return;
  }
  Json entry = Json::object();
  entry["kind"] = std::string(who);
  entry["text"] = std::move(text);
  // A line that can't be written is the store's to log; the talk goes on.
  (void)store::append_transcript_entry(
      app.data, context.folder, sid ? store::ChatId(*sid) : store::ChatId(std::nullopt), std::move(entry));
  if (!sid) return;
  Json change = Json::object();
  change["folder"] = context.folder;
  change["sid"] = *sid;
  change["what"] = "transcript";
  emit_to_windows(app, kStoreChangedEvent, change);
}

void on_relay_done(const LiveEventParts& app, const VoiceContext& context, const VoiceModes& modes,
                   LiveEvent::RelayDone done) {
  if (!modes.speaks_for_all()) return;
  const std::string_view reply = base::trim(done.reply);
  const std::string_view user = base::trim(done.user_words);
  if (reply.empty() && user.empty()) return;
  const bool notes = modes.cross.super_plus || modes.cross.mega;
  std::optional<std::string> target;
  std::optional<Json> link;
  if (done.chat) {
    if (auto chat = turn::chat_context_for_voice(app.data, app.clock, done.chat->folder, done.chat->sid)) {
      target = std::move(chat->label);
      if (chat->link) {
        link = Json::object();
        (*link)["folder"] = chat->link->folder;
        (*link)["sid"] = chat->link->sid;
        (*link)["at"] = chat->link->at;
      }
    }
  }
  std::vector<std::string> note_lines;
  if (!reply.empty()) {
    log_voice_line(app, "lumo", reply, target, link);
    if (notes) note_lines.push_back("Lumo: " + std::string(reply));
  }
  if (!user.empty()) {
    log_voice_line(app, "user", user, std::nullopt, std::nullopt);
    if (notes) note_lines.push_back("User: " + std::string(user));
  }
  if (!done.user_words.empty()) {
    app.neighbours.record_conversation_line(context, kRoleUser, done.user_words);
    Json line = Json::object();
    line["role"] = "user";
    line["text"] = done.user_words;
    emit_to_windows(app, kVoiceTranscriptEvent, line);
  }
  if (note_lines.empty()) return;
  std::lock_guard lock(context.cells->voice_notes.lock);
  for (std::string& note : note_lines)
    context.cells->voice_notes.value.push_back(std::move(note));
}

void on_send_check(const LiveEventParts& app, const VoiceContext& context, const VoiceModes& modes,
                   LiveEvent::SendCheck check) {
  if (!modes.plain_chat_voice(context) || !modes.send_check) return;
  // While a request waits in the Review window the user is deciding it: nothing to check.
  if (app.review.instruction()) return;
  if (base::trim(check.reply).empty()) return;
  app.neighbours.run_send_check(context, context.cells->send_calls.load(), std::move(check.user_words),
                                std::move(check.reply));
}

void on_speak_again(const LiveEventParts& app, const VoiceContext& context, std::string text) {
  app.log.line(
      fmt::format("[voice] {}: answered its news with no sound — sending it once more", context.key));
  context.cells->reply_timing.start_over(app.clock.now_unix_ms());
  post_voice_message(context.link(), VoiceOutbound::text(std::move(text)));
}

void on_voice_line(const LiveEventParts& app, const VoiceContext& context, std::string_view kind,
                   std::string text) {
  bool multi = false;
  {
    std::lock_guard lock(app.session.voices.lock);
    multi = app.session.voices.value.size() >= 2;
  }
  Json line = Json::object();
  line["kind"] = std::string(kind);
  line["text"] = std::move(text);
  if (context.sid) {
    line["sid"] = *context.sid;
    line["chat"] = turn::chat_workspace_label(app.data, context.folder,
                                              store::load_session(app.data, context.folder, *context.sid));
  } else {
    line["sid"] = nullptr;
    line["chat"] = nullptr;
  }
  line["multi"] = multi;
  emit_to_windows(app, kVoiceLineEvent, line);
}

void on_backend(const LiveEventParts& app, const Json& value) {
  const Json* used = base::find_member(value, "used");
  const Json* talk = base::find_member(value, "talk_s");
  if (!used || !talk || !used->is_number() || !talk->is_number()) return;
  add_talk_pace(app.data, used->get<double>(), talk->get<double>());
}

}  // namespace

bool claims_send(std::string_view words) {
  const base::Regex* pattern = send_claim_pattern();
  return pattern && pattern->is_match(words);
}

std::pair<bool, std::uint64_t> handle_live_session_event(const LiveEventParts& app,
                                                         const VoiceContext& context, LiveEvents events) {
  std::pair<bool, std::uint64_t> go_away{false, 0};
  MessageModes modes(app.data);
  for (LiveEvent& event : events) {
    std::visit(
        [&](auto& kind) {
          using Kind = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<Kind, LiveEvent::VoiceState>) {
            emit_to_windows(app, kVoiceStateEvent, Json(std::string(kind.state)));
          } else if constexpr (std::is_same_v<Kind, LiveEvent::Transcript>) {
            Json line = Json::object();
            line["role"] = std::string(kind.role);
            line["text"] = std::move(kind.text);
            emit_to_windows(app, kVoiceTranscriptEvent, line);
          } else if constexpr (std::is_same_v<Kind, LiveEvent::ChatLine>) {
            on_chat_line(app, context, modes.get(), kind.who, std::move(kind.text));
          } else if constexpr (std::is_same_v<Kind, LiveEvent::RelayDone>) {
            on_relay_done(app, context, modes.get(), std::move(kind));
          } else if constexpr (std::is_same_v<Kind, LiveEvent::UsageReport>) {
            // The model's usage reports change nothing here.
          } else if constexpr (std::is_same_v<Kind, LiveEvent::ToolCall>) {
            if (kind.name == "send_claude") context.cells->send_claude_called.store(true);
            context.cells->tool_call_count.fetch_add(1);
            app.tools.dispatch_voice_tool_call(context, std::move(kind.name), std::move(kind.id),
                                               kind.args.get());
          } else if constexpr (std::is_same_v<Kind, LiveEvent::SendCheck>) {
            on_send_check(app, context, modes.get(), std::move(kind));
          } else if constexpr (std::is_same_v<Kind, LiveEvent::SpeakAgain>) {
            on_speak_again(app, context, std::move(kind.text));
          } else if constexpr (std::is_same_v<Kind, LiveEvent::VoiceLine>) {
            on_voice_line(app, context, kind.kind, std::move(kind.text));
          } else if constexpr (std::is_same_v<Kind, LiveEvent::ToolAnswerAgain>) {
            const Json message =
                tool_response_message(std::move(kind.id), std::move(kind.name), kind.answer.get());
            post_voice_message(context.link(), VoiceOutbound::json(base::compact_json(message), true));
          } else if constexpr (std::is_same_v<Kind, LiveEvent::Backend>) {
            on_backend(app, kind.value.get());
          } else if constexpr (std::is_same_v<Kind, LiveEvent::GoAway>) {
            go_away = {true, kind.time_left_ms};
          }
        },
        event.kind);
  }
  return go_away;
}

}  // namespace lumo::voice::live
