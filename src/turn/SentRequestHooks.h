// The hooks a sent request hangs on its turn: the watch of the agent's `clear` command, which
// notes in the chat when the agent really started a fresh session, the start hook that writes
// the request's transcript entry and asks for the chat's title, the start hook of a spoken
// request, and the fan-out of several start hooks.
#pragma once

#include "turn/TurnRunner.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::turn {

inline constexpr std::string_view kContextClearedText = "Context cleared — the agent starts fresh.";

// The name of the slash command a request is ("clear" for "/clear now"), or none.
std::optional<std::string> request_slash_command(std::string_view text);

// The chat's agent session id as the turn began: empty until the start hook took it.
struct AgentSessionSnapshot {
  std::mutex mutex;
  bool taken = false;
  std::optional<std::string> id;
};

// The start hook writing the request's transcript entry (when there is one, its raise of the
// chat's times left to the turn's synced "running" save) and asking for a title.
std::function<void(std::string_view sid)> append_entry_and_title(const TurnRunner& runner, std::string folder,
                                                                 std::optional<nlohmann::ordered_json> entry);

using StartHook = std::function<void(std::string_view sid)>;

// The voice log's name for a chat: the project folder's last component, the workspace label and
// the chat's title ("New session" while it has none), joined by " › ".
std::string spoken_request_target(const platform::DataFolder& data, std::string_view folder,
                                  const std::optional<records::Session>& chat);

// The start hook of a spoken request: the request as the chat's "user" entry, and as a "request"
// line of the voice log naming the chat (with a link to the entry when it was written), also
// sent to the windows as `lumo://voice-log`.
StartHook log_spoken_request(const TurnRunner& runner, std::string folder, std::string request);

// Calls each hook in order with the chat id; the hooks go with the call.
StartHook run_start_hooks(std::vector<StartHook> hooks);

// Wraps `inner` in the context-clear watch: the start hook keeps the chat's agent session id, the
// end hook appends the cleared note, and refreshes the context figures, when the id changed,
// appeared or went away during the turn.
void watch_context_clear(const TurnRunner& runner, std::string folder, TurnOptions& options);

}  // namespace lumo::turn
