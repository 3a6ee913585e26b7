// The voice's find_name tool: a name as the user said it, looked up in the project vocabulary of
// the folder the voice's chat works in; and that folder.
#pragma once

#include "platform/Forward.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumo::voice::live {

struct VoiceContext;
struct VoiceToolParts;
class VoiceToolCall;

// Where the agent of the voice's own chat works (its workspace's folder, or the project folder);
// for the cross-chat voice, where the active chat works when it belongs to the voice's project;
// the project folder when the chat does not load.
std::filesystem::path voice_chat_work_folder(const platform::DataFolder& data, const VoiceContext& context,
                                             const std::optional<std::string>& active_chat);

// Answers at once with at most five matches of the call's "query", best first, or with no
// matches and a note to keep the user's wording.
void find_name_tool(const VoiceToolParts& parts, const VoiceToolCall& call);

}  // namespace lumo::voice::live
