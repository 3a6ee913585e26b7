// The first thing the one voice for all chats reads when it starts afresh: when the user last
// talked to it, a digest of every chat, the end of their last talk, what the agents finished
// since without the voice telling the user, which chats the user stopped, and what waits on them.
#pragma once

#include "platform/Forward.h"
#include "voice/routing/VoiceListings.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumo::voice::routing {

struct StartOfDayParts {
  const platform::DataFolder& data;
  std::uint64_t now_ms = 0;
  // The chats, for the app's active chat and the talk chat.
  std::vector<live::RouterChat> candidates;
  // The voice log's rows of its last three days with rows, in log order.
  std::vector<nlohmann::ordered_json> voice_log_rows;
  // What waits on the user, one "• …" line each; empty when nothing does.
  std::string waiting;
};

// The note, in five sections. Never fails: a source that can't be read gives its empty form.
std::string start_of_day_note(const StartOfDayParts& parts);

// The agent's latest reply in the chat that carries a spoken line: its time and that line; none
// when the end of the chat's transcript holds no such reply.
struct SpokenReply {
  std::uint64_t ts = 0;
  std::string line;
};
std::optional<SpokenReply> last_spoken_reply(const platform::DataFolder& data, const live::RouterChat& chat);

// The rows of the voice log's newest `days` day files, oldest day first, each in file order; lines
// that are not JSON objects are passed over.
std::vector<nlohmann::ordered_json> recent_voice_log_rows(const platform::DataFolder& data, std::size_t days);

}  // namespace lumo::voice::routing
