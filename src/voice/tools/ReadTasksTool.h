// The read_tasks voice tool: the task list of the chat the voice is about, with the spoken
// requests of this voice that still wait for their result put first, so the voice model never
// takes older finished work for their answer.
#pragma once

#include "voice/live/VoiceContext.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace lumo::voice::live {

struct VoiceToolParts;

// The answer for the voice: in the one-voice mode (a voice without a chat, "voice_mega" the
// boolean true) the routing's summary of the chats the user's latest words name, when they name
// any; else {"pending", "note", "tasks"} of the voice's chat (the active chat for a voice
// without one), "pending" and "note" only while requests are in flight.
nlohmann::ordered_json read_tasks_answer(const VoiceToolParts& parts, const VoiceContext& context);

// Starts the tool's task, which answers the call under "read_tasks".
void read_tasks_tool(const VoiceToolParts& parts, VoiceContext context, std::string id);

}  // namespace lumo::voice::live
