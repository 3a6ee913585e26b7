/*
 * Finds the active chat's place in the list of candidates, steps from it with wrap-around and
 * opens the chat it lands on. The voice side follows only after a successful opening and uses the
 * id and names that opening returned. A failed opening is logged, and the microphone is not
 * switched.
 */
#include "commands/HotkeyChatCycle.h"

#include "backend/VoiceModes.h"
#include "base/Log.h"
#include "commands/ChatCommands.h"
#include "turn/ChatOperations.h"
#include "voice/routing/NamedChatOpen.h"
#include "commands/CommandContext.h"
#include "platform/DataFolder.h"
#include "snapshot/RouteCandidates.h"
#include "turn/ChatRelay.h"
#include "voice/live/VoiceContext.h"
#include "voice/live/VoiceRegistry.h"
#include "voice/VoiceStart.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace lumo::commands {

void cycle_session_by_hotkey(CommandContext& context, int step) {
  const std::optional<std::string> active_sid = turn::active_chat_id(context.turn);
  const snapshot::RouteCandidates candidates = snapshot::route_candidates(context.data, active_sid);
  // These are pointers to candidates, so `candidates` has to stay alive while they are used.
  const std::vector<const snapshot::RouteCandidate*> chats = snapshot::all_route_candidates(candidates);
  if (chats.empty()) return;
  const auto count = static_cast<long>(chats.size());
  const auto active = std::find_if(chats.begin(), chats.end(), [&](const snapshot::RouteCandidate* chat) {
    return active_sid && chat->sid == *active_sid;
  });
  long target = 0;
  // In C++ the remainder of a negative number is not positive, hence the added count and second
  // remainder. With 4 chats, -1 from place 0 gives -1, then 3, the last; +1 from place 3 gives 0.
  if (active != chats.end()) target = (((active - chats.begin()) + step) % count + count) % count;

  const Result<snapshot::RouteCandidate> opened = voice::routing::open_named_chat(context.turn, &context.voice.vocabulary, chats[std::size_t(target)]->sid);
  if (!opened) {
    context.log.line(fmt::format("[lumo] session_cycle: {}", opened.error().message()));
    return;
  }
  voice::live::VoiceRegistry& voices = context.voice.live.registry();
  const bool one_voice = backend::cross_chat_voice_on(context.data);
  if (!one_voice) voices.switch_mic_to_chat(opened->sid);
  // The label the voice knows the chat by is "<project>/<workspace>"; the voice says its last part.
  const std::string label = opened->project + "/" + opened->workspace;
  // A workspace may hold slashes itself: "shop/fix/login" gives "login".
  const std::string name = label.substr(label.rfind('/') + 1);
  voices.post_to_voice(
      one_voice ? std::string(voice::live::kRouterKey) : opened->sid,
      voice::live::VoiceOutbound::text(fmt::format(
          "(The user switched to you with a hotkey. Say just your session name, \"{}\", and nothing else.)", name)));
}

}  // namespace lumo::commands
