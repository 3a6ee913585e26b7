// The voice's chain_control tool: the state of the chained task the voice means, or the user's
// action on it (move it on, or cancel it).
#pragma once

namespace lumo::voice::live {

struct VoiceToolParts;
class VoiceToolCall;

// The chain is the one of the voice's project that runs a step in the voice's chat, or the
// project's only running or paused one; the chains file is read afresh for every call. "status"
// (also for a missing or non-text action) is answered at once; any other action is applied on a
// blocking worker, since moving a chain on may open the next step's chat.
void chain_control_tool(const VoiceToolParts& parts, const VoiceToolCall& call);

}  // namespace lumo::voice::live
