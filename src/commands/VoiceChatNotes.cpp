/*
 * Tells a running cross-chat voice which chat the user looks at or talks to. A chat switch is
 * noted at once or not at all, while a press of talk first records the chat talked to and may then
 * wait for the voice to start. The notes all leave through one helper, which posts them under the
 * router's key. The settings are read anew for each note, so a changed voice mode counts from the
 * next one.
 */
#include "commands/VoiceChatNotes.h"

#include "base/Runtime.h"
#include "base/Text.h"
#include "commands/CommandContext.h"
#include "harness/ChatSwitchNote.h"
#include "platform/DataFolder.h"
#include "platform/PathText.h"
#include "platform/Settings.h"
#include "records/WorkingAgent.h"
#include "store/ChatStore.h"
#include "turn/ChatRelay.h"
#include "voice/live/ToolAnswers.h"
#include "voice/live/VoiceContext.h"
#include "voice/live/VoiceRegistry.h"
#include "voice/VoiceStart.h"
#include "voice/routing/StateNotes.h"
#include "voice/routing/TalkChat.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

namespace lumo::commands {

namespace {

constexpr std::chrono::milliseconds kVoiceCheckEvery{250};
// 40 checks, 250 ms apart, wait about 10 seconds for a voice to start.
constexpr int kVoiceChecks = 40;

// A title that is empty or only spaces is shown as "New session", so the note never quotes an
// empty name.
std::string shown_title(std::string_view title) {
  const std::string_view trimmed = base::trim(title);
  return std::string(trimmed.empty() ? "New session" : trimmed);
}

harness::ChatLabels labels_of(const platform::DataFolder& data, std::string_view folder, const records::Session& chat) {
  // The project is named by its folder's last part: /work/shop gives shop.
  return {chat.title, platform::path_last_component(folder), turn::chat_workspace_label(data, folder, chat)};
}

void post_to_router(voice::live::VoiceRegistry& voices, const std::string& note) {
  voices.post_to_voice(std::string(voice::live::kRouterKey),
                       voice::live::VoiceOutbound::json(voice::live::project_context_message(note).dump()));
}

// Posts the talk note once a voice runs, while the chat is still the one talked to; gives up after
// the last check.
void post_talk_note_once_voice_runs(base::Runtime& runtime, voice::live::VoiceRegistry& voices,
                                    voice::routing::TalkChat chat, std::string note, int checks_left) {
  // Each timer fires once and sets the next with one check fewer; the one that fires with 1 left
  // sets no more. The runtime and the registry are held by reference, so both must outlive a
  // waiting timer.
  runtime.post_after(kVoiceCheckEvery, [&runtime, &voices, chat = std::move(chat), note = std::move(note), checks_left] {
    if (voices.voice_running()) {
      // The user may have pressed talk in another chat during the wait; this note would then name
      // the wrong one, so it is dropped. The waiting ends either way.
      if (voice::routing::viewed_chat() == chat) post_to_router(voices, note);
      return;
    }
    if (checks_left > 1) post_talk_note_once_voice_runs(runtime, voices, chat, note, checks_left - 1);
  });
}

}  // namespace

VoiceNoteParts voice_note_parts(CommandContext& context) {
  return {context.data, context.runtime, &context.voice.live.registry()};
}

void note_chat_switch_to_voice(const VoiceNoteParts& parts, std::string_view folder, const records::Session& chat) {
  voice::live::VoiceRegistry* voices = parts.voices;
  const turn::CrossChatVoice modes = turn::CrossChatVoice::from_settings(platform::read_settings(parts.data));
  // Without a running voice the note is dropped, not kept for later.
  if (!voices || !modes.any() || !voices->voice_running()) return;
  const harness::ChatLabels viewed = labels_of(parts.data, folder, chat);
  if (modes.super_plus || modes.mega) {
    const std::optional<voice::routing::TalkChat> talk = voice::routing::viewed_chat();
    // In these modes the chat on screen can differ from the one talked to, and the note then names
    // both. If they are the same, or the chat talked to can no longer be loaded, the general note
    // below is posted instead.
    if (talk && talk->session_id != chat.id) {
      const std::optional<records::Session> talked =
          store::load_session(parts.data, talk->project_folder, talk->session_id);
      if (talked) {
        post_to_router(*voices, harness::viewing_chat_note(viewed, labels_of(parts.data, talk->project_folder, *talked)));
        return;
      }
    }
  }
  post_to_router(*voices, "The user is looking at the chat \"" + shown_title(chat.title) + "\" (" + viewed.project + "/" +
                            viewed.workspace + ", agent " + records::agent_display_name(chat.harness) +
                            ") in the Hub. What they say next is probably about it \u2014 but they may mean another "
                            "session; route by what they say.");
}

void voice_chat_note(const VoiceNoteParts& parts, std::string_view folder, std::string_view sid) {
  const std::optional<records::Session> chat = store::load_session(parts.data, folder, sid);
  if (!chat) return;
  const turn::CrossChatVoice modes = turn::CrossChatVoice::from_settings(platform::read_settings(parts.data));
  // The other modes keep no chat talked to, so the press is noted like a switch to the chat.
  if (!modes.mega && !modes.super_plus) {
    note_chat_switch_to_voice(parts, folder, *chat);
    return;
  }
  // Set before the voice is looked at: it holds even when no voice runs, and the delayed note is
  // posted only if this is still the chat talked to.
  voice::routing::set_talk_chat(folder, sid);
  voice::live::VoiceRegistry* voices = parts.voices;
  if (!voices) return;
  const harness::ChatLabels labels = labels_of(parts.data, folder, *chat);
  std::string note = "The user pressed talk in the chat \"" + shown_title(chat->title) + "\" (" + labels.project + "/" +
                     labels.workspace + ", agent " + records::agent_display_name(chat->harness) +
                     "). What they say now is for this chat unless they name another one.";
  if (voices->voice_running()) {
    post_to_router(*voices, note);
    return;
  }
  // The folder and id are copied into strings, as the views may be gone when the timer fires.
  post_talk_note_once_voice_runs(parts.runtime, *voices, voice::routing::TalkChat{std::string(folder), std::string(sid)},
                                 std::move(note), kVoiceChecks);
}

}  // namespace lumo::commands
