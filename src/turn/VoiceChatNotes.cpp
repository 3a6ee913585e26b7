/*
 * Builds short notes about the chat the user has turned to and hands them to the cross-chat voice
 * through tell_router. Settings are read afresh on each call, so a changed voice mode counts from
 * the next note on. A look at a chat is reported only to a voice already running; a press of talk
 * first records the talk chat, then sends its note at once or leaves it to a chain of runtime
 * timers. In modes without a talk chat, a press of talk is handled as a look.
 */
#include "turn/VoiceChatNotes.h"

#include "base/Runtime.h"
#include "base/Text.h"
#include "harness/ChatSwitchNote.h"
#include "platform/DataFolder.h"
#include "platform/PathText.h"
#include "platform/Settings.h"
#include "records/WorkingAgent.h"
#include "store/ChatStore.h"
#include "turn/ChatRelay.h"

#include <chrono>
#include <memory>

namespace lumo::turn {

namespace {

constexpr std::chrono::milliseconds kVoiceCheckEvery{250};
// The first check comes one interval after the press, so 40 checks of 250 ms end 10 seconds after
// it.
constexpr int kVoiceChecks = 40;

// A title that is empty or only blanks, such as "  ", gives "New session", so the note never
// quotes an empty name.
std::string shown_title(std::string_view title) {
  const std::string_view trimmed = base::trim(title);
  return std::string(trimmed.empty() ? "New session" : trimmed);
}

harness::ChatLabels labels_of(const platform::DataFolder& data, std::string_view folder, const records::Session& chat) {
  return {chat.title, platform::path_last_component(folder), chat_workspace_label(data, folder, chat)};
}

// Posts the talk note once a voice runs, while the chat is still the one talked to; gives up after
// the last check.
void post_talk_note_once_voice_runs(base::Runtime& runtime, ChatNoteVoices& voices, NotedChat chat, std::string note,
                                    int checks_left) {
  // Each timer owns its copies of the chat and note, as the caller's strings are gone by then; the
  // runtime and voices are held by reference.
  runtime.post_after(kVoiceCheckEvery, [&runtime, &voices, chat = std::move(chat), note = std::move(note), checks_left] {
    if (voices.voice_running()) {
      // The talk chat is compared only now: if the user pressed talk in another chat meanwhile,
      // this note is dropped and the chain ends.
      if (voices.talk_chat() == chat) voices.tell_router(note);
      return;
    }
    // A call with checks_left 1 makes its check and posts no further timer.
    if (checks_left > 1) post_talk_note_once_voice_runs(runtime, voices, chat, note, checks_left - 1);
  });
}

}  // namespace

void note_chat_switch_to_voice(const VoiceNoteParts& parts, std::string_view folder, const records::Session& chat) {
  ChatNoteVoices& voices = parts.voices;
  const CrossChatVoice modes = CrossChatVoice::from_settings(platform::read_settings(parts.data));
  if (!modes.any() || !voices.voice_running()) return;
  const harness::ChatLabels viewed = labels_of(parts.data, folder, chat);
  if (modes.super_plus || modes.mega) {
    const std::optional<NotedChat> talk = voices.talk_chat();
    // Looking at the talk chat itself falls through to the plain note below, as does a talk chat
    // that no longer loads.
    if (talk && talk->sid != chat.id) {
      const std::optional<records::Session> talked = store::load_session(parts.data, talk->folder, talk->sid);
      if (talked) {
        voices.tell_router(harness::viewing_chat_note(viewed, labels_of(parts.data, talk->folder, *talked)));
        return;
      }
    }
  }
  voices.tell_router("The user is looking at the chat \"" + shown_title(chat.title) + "\" (" + viewed.project + "/" +
                     viewed.workspace + ", agent " + records::agent_display_name(chat.harness) +
                     ") in the Hub. What they say next is probably about it \u2014 but they may mean another "
                     "session; route by what they say.");
}

void voice_chat_note(const VoiceNoteParts& parts, std::string_view folder, std::string_view sid) {
  const std::optional<records::Session> chat = store::load_session(parts.data, folder, sid);
  if (!chat) return;
  const CrossChatVoice modes = CrossChatVoice::from_settings(platform::read_settings(parts.data));
  if (!modes.mega && !modes.super_plus) {
    note_chat_switch_to_voice(parts, folder, *chat);
    return;
  }
  ChatNoteVoices& voices = parts.voices;
  // Set before the voice is looked at: the waiting note is sent only if talk_chat() still equals
  // this chat.
  voices.set_talk_chat(folder, sid);
  const harness::ChatLabels labels = labels_of(parts.data, folder, *chat);
  std::string note = "The user pressed talk in the chat \"" + shown_title(chat->title) + "\" (" + labels.project + "/" +
                     labels.workspace + ", agent " + records::agent_display_name(chat->harness) +
                     "). What they say now is for this chat unless they name another one.";
  if (voices.voice_running()) {
    voices.tell_router(note);
    return;
  }
  post_talk_note_once_voice_runs(parts.runtime, voices, NotedChat{std::string(folder), std::string(sid)},
                                 std::move(note), kVoiceChecks);
}

}  // namespace lumo::turn
