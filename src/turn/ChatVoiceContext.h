// What the voice is told about a chat around its own lines: the label of the chat a spoken line
// is about, with a link to where in the chat's transcript it was said, and another installed
// agent to suggest when a chat's agent could not run a request.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"
#include "records/HarnessId.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::turn {

// Where a line of the chat's transcript begins: `at` is a byte offset into "transcript.jsonl".
struct TranscriptLink {
  std::string folder;
  std::string sid;
  std::uint64_t at = 0;
  bool operator==(const TranscriptLink&) const = default;
};

struct VoiceLineContext {
  std::string label;  // "<project> › <workspace> › <title>"
  std::optional<TranscriptLink> link;
  bool operator==(const VoiceLineContext&) const = default;
};

// The chat's label and the start of its transcript's last line (no link when the transcript is
// missing or only white space); none when the chat's record can't be loaded. A blank title reads
// "New session".
std::optional<VoiceLineContext> chat_context_for_voice(const platform::DataFolder& data, base::Clock& clock,
                                                       std::string_view folder, std::string_view sid);

// An agent to suggest instead of `avoid`: the newest agent the project's chats use that is
// installed, else Claude Code when installed, else the first installed one; never `avoid`.
// `installed` lists the installed agents in the statuses' order.
std::optional<records::HarnessId> other_installed_agent(const platform::DataFolder& data, std::string_view folder,
                                                        records::HarnessId avoid,
                                                        const std::vector<records::HarnessId>& installed);

}  // namespace lumo::turn
