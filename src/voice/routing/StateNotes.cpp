#include "voice/routing/StateNotes.h"

#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/PathText.h"
#include "platform/Settings.h"
#include "store/ChatStore.h"
#include "turn/ChatRelay.h"
#include "voice/routing/ChatLabels.h"
#include "voice/live/SpokenLanguage.h"
#include "voice/routing/TalkChat.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <utility>

namespace lumo::voice::routing {

namespace {

// The note for the voice's next turn. Where this lock and the talk chat's are both held, this one
// is taken first.
struct PendingNote {
  std::mutex lock;
  std::optional<std::string> note;
};

PendingNote& pending_note() {
  static PendingNote record;
  return record;
}

}  // namespace

void set_talk_chat(std::string_view project_folder, std::string_view session_id) {
  PendingNote& pending = pending_note();
  std::lock_guard guard(pending.lock);
  pending.note.reset();
  replace_talk_chat(TalkChat{std::string(project_folder), std::string(session_id)});
}

void muted_chat_note(const std::optional<std::string>& title) {
  if (!take_talk_chat()) return;
  std::string note =
      title ? "(Lumo state, not from the user: the user muted — their talk with the chat " + *title +
                  " has ended; what they say next may be for any chat.)"
            : std::string("(Lumo state, not from the user: the user muted — their talk with that chat has ended.)");
  PendingNote& pending = pending_note();
  std::lock_guard guard(pending.lock);
  pending.note = std::move(note);
}

std::optional<std::string> take_pending_state_note() {
  PendingNote& pending = pending_note();
  std::lock_guard guard(pending.lock);
  return std::exchange(pending.note, std::nullopt);
}

std::string viewing_state_note(const platform::DataFolder& data, const std::optional<std::string>& active_chat_id) {
  std::optional<std::string> viewing;
  if (active_chat_id) viewing = recent_chat_label(data, *active_chat_id);
  const std::optional<TalkChat> talk = viewed_chat();
  const std::string talking =
      talk ? chat_label_for_voice(data, talk->project_folder, talk->session_id) : std::string("none");
  return "(Lumo state, not from the user: viewing " + viewing.value_or("none") + " · talking to " + talking +
         ". Reply short; no closing offer or question.)";
}

std::string chat_speak_instruction(const platform::DataFolder& data, std::string_view project_folder,
                                   const std::optional<std::string>& session_id, std::uint64_t since_ms,
                                   std::string_view reply, const std::optional<std::string>& language) {
  std::optional<records::Session> chat;
  if (session_id) chat = store::load_session(data, project_folder, *session_id);
  std::optional<std::string> headline;
  if (chat && chat->say_at && *chat->say_at >= since_ms && chat->say) headline = chat->say;
  const std::string project = platform::path_last_component(project_folder);
  const std::string workspace = turn::chat_workspace_label(data, project_folder, chat);
  const std::string title = chat && !base::is_blank(chat->title) ? chat->title : std::string("New session");
  const std::string from = turn::relay_chat_prefix(project, workspace, title);
  if (headline && !base::is_blank(*headline)) {
    const std::string what = "what " + workspace + " did, from that headline, keeping its numbers and names";
    const std::optional<std::string_view> in = language ? std::optional<std::string_view>(*language) : std::nullopt;
    return from + "the agent finished. Its headline (in English): " + std::string(base::trim(*headline)) + " — " +
           speak_line(in, what) + " Its full reply, for when the user asks: " + std::string(reply);
  }
  return from + "The agent finished. Relay this to the user, briefly: " + std::string(reply);
}

void note_mute_to_voice(const platform::DataFolder& data) {
  const turn::CrossChatVoice modes = turn::CrossChatVoice::from_settings(platform::read_settings(data));
  if (!modes.mega && !modes.super_plus) return;
  std::optional<std::string> title;
  if (const std::optional<TalkChat> talk = viewed_chat())
    if (auto chat = store::load_session(data, talk->project_folder, talk->session_id))
      title = base::is_blank(chat->title) ? std::string("New session") : chat->title;
  muted_chat_note(title);
}

}  // namespace lumo::voice::routing
